#pragma once
// Row arrangement under an area limit: the first rough layout of the nesting
// input. Polygons go left to right in rows on a canvas of a given width, by
// their bounding boxes, never rotated; a polygon whose own area would take the
// placed sum past the cap is left out and reported.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/polygon_collection.hpp"

namespace quorvane::pre_nesting_svg {

// The tokens of an SVG points text: trimmed, commas read as blanks, split at
// runs of white space.
std::vector<std::string_view> point_tokens(std::string_view points);

// The (x, y) pairs of an SVG points text: trimmed, commas as blanks, tokens
// paired by position; a pair with a token that is no number is dropped, a
// trailing lone token ignored.
std::vector<std::pair<double, double>> read_point_pairs(std::string_view points);

// Bounding box of a points text; without any readable pair the extremes keep
// their start values and width and height are -inf.
struct PolygonBoundingBox {
  explicit PolygonBoundingBox(std::string points_text);

  std::string points;
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();

  double width() const { return max_x - min_x; }
  double height() const { return max_y - min_y; }
};

// Each readable pair moved by the offset, as "x,y" with six decimals joined
// by single blanks. ValueError when a moved point is not a finite number.
std::string translate_polygon(std::string_view points, double offset_x, double offset_y);

struct ArrangedPolygon {
  std::string points;  // translated
  std::string polygon_id;
  std::string origin_id;
  Attributes attributes;
  std::vector<std::pair<std::string, std::string>> namespaces;
};

struct Arrangement {
  std::vector<ArrangedPolygon> arranged_polygons;
  Json placement_info = Json::array();
  Json warnings = Json::array();
  Json area_stats = Json::object();
};

// The seven-line header block of a layout, as printed.
std::vector<std::string> arrangement_header(double canvas_width, double canvas_height,
                                            double area_limit_ratio);

Arrangement arrange_polygons_with_area_limit(const std::vector<CollectedPolygon>& polygons,
                                             double canvas_width, double canvas_height,
                                             double area_limit_ratio = 1.0, double padding = 1.0);

}  // namespace quorvane::pre_nesting_svg
