#pragma once
// What the offset of one part is made of: the placed parts of the nesting
// result, the outline of its flattened SVG on its page, and the offset itself.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_tool/geometry/point.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"
#include "quorvane_tool/svg/cutline_meta.hpp"

namespace quorvane::calculate_offset_pos {

struct NestedItem {
  std::string polygon_id;  // the polygon's full id
  double rotate = 0.0;     // degrees, the turn of the polygon's transforms
  friend bool operator==(const NestedItem&, const NestedItem&) = default;
};

struct NestedScan {
  std::vector<NestedItem> items;
  bool read = false;  // false: the file is missing or not well-formed XML
  // Why the result is refused: a part's group transform holds nan, inf or
  // a number beyond the double range. Empty when it is not.
  std::string refused;
};

// The parts of the nesting result placed by transforms, as the composition
// reads them: every polygon with an id and no data-uuid, in document order,
// its rotation the turn of its transforms and its ancestors' together (any
// form of the SVG transform grammar: lists, matrix, rotate about a point,
// numbers with exponents), unrotated ones included. A part placed with more
// than a turn and a move is passed over ("[Warning] Skipping <id>: placed
// with a mirror (...)"); the composition refuses such a result. Prints
// "[Error] Nested result file not found: <path>" or "[Error] Parsing
// nested_result.svg: <message>"; a transform that does not parse is reported
// the same way and its subtree passed over, the rest is still read.
NestedScan parse_nested_result(const std::filesystem::path& svg_path);

using geometry::Point;

// What the offset needs of a part's flattened SVG: the artwork page size
// (the metadata's pdf element), the first points attribute's vertices in the
// SVG's units, and the unit transform when the metadata has one.
struct FlattenedOutline {
  double pdf_w = 0.0;
  double pdf_h = 0.0;
  std::vector<Point> points;
  std::optional<svg::SvgUnitTransform> unit;
  // The metadata's contentBBox (points, the metadata's frame), when present.
  std::optional<geometry::Box> content_box;
};

// nullopt when the file is missing ("[Warning] Flattened SVG not found:
// <path>"), unreadable or holds a bad page size ("[Error] Reading flattened
// SVG: <message>"), or has no pdf element or points value (silently).
std::optional<FlattenedOutline> parse_flattened_svg(const std::filesystem::path& svg_path);

// SVG units per point assumed for a flattened SVG without unit transform.
inline constexpr double kFallbackUnitsPerPoint = 0.1;

// The outline's vertices in page points: by the file's unit transform, or
// at the fallback scale without translation.
std::vector<Point> outline_points_pt(const FlattenedOutline& outline);

// The boxes of the page the composition places for a part: the form box
// (crop box when present and non-empty, else media box) and the media box.
struct PlacedPage {
  pdf::PlacedBox placed;  // the page box and the media box it is seen from
  double media_w = 0.0, media_h = 0.0;  // the media box's size as written
};

// Page 0 of `pdf`; nullopt (with the reason) when it cannot be read.
std::optional<PlacedPage> read_placed_page(const std::filesystem::path& pdf, std::string* why);

// The outline in the frame of the placed page's box (origin at its top-left,
// y down) and that box's size. When the metadata describes that very page
// (same MediaBox size within 1 pt) the points move by the box's corner; when
// the page is the cut box with one even margin (a sticker page, whose
// metadata describes the traced image) the cut box's corner goes to the
// margin. Otherwise, or without a page, the metadata's own page is the box.
struct PageOutline {
  double box_w = 0.0, box_h = 0.0;
  std::vector<Point> points;
  std::string frame;  // "page", "sticker" or "metadata"
};
PageOutline outline_on_page(const FlattenedOutline& outline, const std::optional<PlacedPage>& page);

struct Offset {
  double x = 0.0;
  double y = 0.0;
};

// The top-left corner of the turned outline's box measured from the
// top-left corner of the turned artwork box (0, 0)-(pdf_w, pdf_h), both
// turned about the box's centre by `rotation_angle` degrees (clockwise on
// the y-down page). `points_pt` in page points. Throws ValueError for no
// points.
Offset calculate_offset(double pdf_w, double pdf_h, const std::vector<Point>& points_pt,
                        double rotation_angle);

}  // namespace quorvane::calculate_offset_pos
