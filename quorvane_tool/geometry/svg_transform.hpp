#pragma once
// The SVG transform grammar, the one reader of `transform` attributes in the
// program (the nesting result's reader and the offset calculator), and the
// SVG side of placement geometry: `transform` and `points` attributes
// read into affine matrices and point lists, and what a placement takes from
// a matrix (position, rotation, the box of a moved outline).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::geometry {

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

// How far a placing matrix's columns may be from a pure turn (unit length,
// at right angles, not mirrored) and still place a part unscaled: a host's
// matrix written with four decimals passes, and a 1000 pt part then lands
// within 0.1 pt of its outline.
inline constexpr double kTurnTol = 1e-4;

// Why a placing matrix is more than a turn and a move (a scale, a mirror or
// a skew, with the matrix's own figures), or none.
std::optional<std::string> turn_fault(const Affine& m);

// The turn of a placing matrix in degrees (atan2(b, a)), cleared of the last
// bits that trigonometry leaves (rotate(270) gives -90, rotate(360) 0).
double turn_degrees(const Affine& m);

// The angles of the rotate items of a transform list, as written, in order.
std::vector<double> rotate_angles(std::string_view t);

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

}  // namespace quorvane::geometry
