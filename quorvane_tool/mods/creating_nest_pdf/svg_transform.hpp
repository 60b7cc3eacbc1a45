#pragma once
// The SVG side of placement geometry: `transform` and `points` attributes
// read into affine matrices and point lists, and what a placement takes from
// a matrix (position, rotation, the box of a moved outline).

#include <string_view>
#include <vector>

#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::creating_nest_pdf {

using geometry::Affine;
using geometry::Box;
using geometry::Point;

// An element's own transform acts on a point before its parent's does: the
// element's matrix is own.then(parent).

// The matrix of an SVG transform list. Turns are computed, never snapped
// (rotate(90) has a = 6.123233995736766e-17), so positions read back as the
// host's own SVG arithmetic gives them. Items (matrix, translate, scale,
// rotate, skewX, skewY; exact case, white space allowed before the
// parenthesis) are found anywhere in the text and folded left to right, each
// acting before the ones already read (item.then(so_far)); everything else is
// ignored. A matrix item with
// fewer than six numbers has no effect; skewX()/skewY() skew by 0. Empty text
// gives the identity. Throws ValueError for translate, scale or rotate
// without a number.
Affine parse_transform_to_matrix(std::string_view t);

struct XyRot {
  double x = 0.0;
  double y = 0.0;
  double rot_deg = 0.0;  // atan2(b, a) in degrees, -180..180
};
// Position (e, f) and the direction of the moved x axis.
XyRot matrix_to_xyrot(const Affine& m);

// The box of `points` moved by `m`; (0, 0, 0, 0) for no points.
Box bbox_of_polygon_points_with_transform(const std::vector<Point>& points, const Affine& m);

// Every number of `s` paired in order; an odd last number is dropped.
std::vector<Point> parse_points_attr(std::string_view s);

}  // namespace quorvane::creating_nest_pdf
