#pragma once
// Which polygons of one file lie inside another.
//
// The point rule here is this subsystem's own: an even-odd ray cast towards
// +x in which points on a right or top edge count as inside and points on a
// left or bottom edge as outside (the nesting add-on's rule is the mirror
// image). Containment tests the inner polygon's edges as well as its
// vertices, so an outline that leaves a concave polygon between two inside
// vertices is not taken for nested.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::simplify_path {

using geometry::Point;

using Polygon = std::vector<Point>;

// The points of a `points` text, split at whitespace, each piece "x,y".
// ValueError for a piece without exactly one comma or a part that is no number.
Polygon parse_polygon_points(std::string_view points_str);

// Even-odd ray cast with right and top edges inside. An empty polygon is an
// IndexError.
bool point_in_polygon_right_top_inside(const Point& point, const Polygon& polygon_points);

// True when every vertex of `inner` is inside `outer` by that rule and no
// part of an inner edge runs outside `outer`. An empty `inner` is contained.
bool polygon_contains_polygon(const Polygon& outer, const Polygon& inner);

// Point-edge and edge-edge tests one file's removal may spend before it is
// refused as too costly (a hostile file must not hold the daemon).
inline constexpr std::size_t kMaxNestedTestWork = 2'000'000'000;

// The removals of the nested-polygon pass, in the order they are decided:
// (inner index, outer index). Outer polygons are taken in order, each
// removing every not yet removed polygon it contains; a removed polygon is
// neither tested again nor used as outer. Only polygons whose bounding box
// lies within the outer's are tested, found through a spatial index, so the
// pass stays near n log n for parts laid out side by side. ValueError when
// the tests would exceed kMaxNestedTestWork.
std::vector<std::pair<std::size_t, std::size_t>> find_nested_polygons(const std::vector<Polygon>& polygons);

}  // namespace quorvane::simplify_path
