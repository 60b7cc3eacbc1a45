#pragma once
// Operations on path data strings as text: scaling, moving, bounding boxes
// and areas.
//
// A path data string holds the commands M, L, C and Z with absolute numbers
// in page points (y down); numbers are the tokens of core/number_text. These
// work on the text without building segments, except the area, which
// flattens the path into polygons. All are pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::convert_pdf_svg {

// A box of path data is (min x, min y, max x, max y) over its coordinate
// pairs, control points included; points of the area flattening are in the
// units of the path data.
using AreaPolygon = std::vector<geometry::Point>;

// Every number token replaced in place by its value times `scale` with six
// decimals; everything between the numbers stays as it was.
std::string scale_path_d(std::string_view d, double scale);

// The tokens of `d` (numbers, single ASCII letters; everything else dropped)
// joined by single blanks, the 1st, 3rd, ... number of the whole string
// increased by `dx` and the 2nd, 4th, ... by `dy`, six decimals. Letters do
// not reset the alternation.
std::string translate_d(std::string_view d, double dx, double dy);

// The box of all numbers of the strings: within each string the numbers at
// even positions are x, at odd positions y (positions restart per string).
// nullopt when no x or no y was found.
std::optional<geometry::Box> bbox_from_d_strings(const std::vector<std::string>& d_list);
std::optional<geometry::Box> bbox_from_d_strings(std::string_view d);

// The point of the cubic Bezier curve at `t`.
geometry::Point bezier_cubic(geometry::Point p0, geometry::Point p1, geometry::Point p2,
                              geometry::Point p3, double t);

// Signed shoelace area without a wrap-around term (a closed polygon repeats
// its first point); 0 for fewer than three points.
double polygon_area(const AreaPolygon& points);

// The closed polygons of `d`, curves sampled at `steps_per_curve` points
// each. Only the upper-case M, L, C, Z are commands; other characters are
// skipped. A path whose first drawing command comes before any M starts at
// the point where its first subpath ends, as if drawn back to its start.
// Throws ValueError when a command runs out of numbers or meets a command
// letter where a number belongs.
std::vector<AreaPolygon> flatten_path_for_area(std::string_view d, int steps_per_curve = 24);

struct PathArea {
  double signed_pt2 = 0.0;  // sum of the polygons' signed areas
  double abs_pt2 = 0.0;     // sum of their absolute areas
};
// The areas of `d` in the units of its numbers squared; errors as above.
PathArea compute_path_area_pt2(std::string_view d, int steps_per_curve = 24);

}  // namespace quorvane::convert_pdf_svg
