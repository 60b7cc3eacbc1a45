#pragma once
// The placement geometry's SVG readers, from the geometry layer's one
// transform grammar.

#include "quorvane_tool/geometry/svg_transform.hpp"

namespace quorvane::creating_nest_pdf {

using geometry::Affine;
using geometry::Box;
using geometry::Point;

using geometry::bbox_of_polygon_points_with_transform;
using geometry::matrix_to_xyrot;
using geometry::parse_points_attr;
using geometry::parse_transform_to_matrix;
using geometry::XyRot;

}  // namespace quorvane::creating_nest_pdf
