#pragma once
// Polyline simplification and ring measures.
//
// Pure functions over point lists: they read only their arguments, keep no
// state and may run in many threads at once. None of them wraps around from
// the last point to the first: a closed ring is passed with its first point
// repeated at the end and is treated as an open polyline whose ends coincide.

#include <cstddef>
#include <functional>
#include <vector>

#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::geometry {

using Ring = std::vector<Point>;

// A point with the kind of segment that produced it: 'L' for the start of a
// subpath and the end of a straight segment, 'C' for a point of a flattened
// cubic. Only 'C' selects the curve tolerance.
struct TaggedPoint {
  double x = 0.0;
  double y = 0.0;
  char tag = 'L';
  friend bool operator==(const TaggedPoint&, const TaggedPoint&) = default;
};

// Distance of `p` from the infinite line through `a` and `b` (not the
// segment); where a and b coincide, the distance from p to a.
double dist_point_to_line(const Point& p, const Point& a, const Point& b);

// Ramer-Douglas-Peucker: keeps the ends and every point whose split distance
// is strictly greater than `eps`; of equally far points the first splits.
// Lists of fewer than 3 points come back as they are. Works with an explicit
// stack, so a long list cannot exhaust the call stack.
// `on_work`, when given, is called with the number of points each split
// measures, before it measures them (to cap or interrupt crafted inputs).
std::vector<Point> rdp(const std::vector<Point>& points, double eps,
                       const std::function<void(std::size_t)>& on_work = {});
// The indices of the points rdp keeps, in increasing order.
std::vector<std::size_t> rdp_kept(const std::vector<Point>& points, double eps,
                                  const std::function<void(std::size_t)>& on_work = {});

// One pass that drops each middle point lying within `eps` (inclusive) of
// the line from the last kept point to its input successor. The first and
// last points are never tested. Lists of 2 points or fewer come back as they are.
std::vector<Point> remove_colinear(const std::vector<Point>& points, double eps = 1e-9);

// Simplifies each run of equal tags with `rdp`, using `rdp_eps_curve` for
// 'C' runs and `rdp_eps_line` for the others. A run reaches through the first
// point of the next run; that boundary point keeps the earlier run's tag.
std::vector<TaggedPoint> rdp_by_segments(const std::vector<TaggedPoint>& tagged_pts,
                                          double rdp_eps_line, double rdp_eps_curve);

// Shoelace area without the closing edge (so exact for rings passed closed).
// Positive for counter-clockwise in a y-up frame, i.e. clockwise as drawn on
// the y-down SVG canvas.
double area_signed(const std::vector<Point>& poly);

// Distance of `p` from the segment from `a` to `b` (from `a` where they coincide).
double distance_to_segment(const Point& p, const Point& a, const Point& b);

// Even-odd crossing test of `p` against a ring that closes from its last point
// back to its first (unlike the functions above). Points on an edge may count
// either way: callers that care test the edges first.
bool inside_even_odd(const Point& p, const Ring& ring);

}  // namespace quorvane::geometry
