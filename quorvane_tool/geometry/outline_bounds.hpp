#pragma once
// The largest coordinate an outline from outside may carry. Real cut lines
// are a few thousand units at most (points, or SVG units of 10 points);
// coordinates near the top of the double range make GEOS's quadtree loop
// for ever, overflow areas and extents to infinity and Clipper's integers.
// Outlines beyond the bound are refused before any geometry library sees
// them. Bounded coordinates keep every extent within 2e9 and every area
// within 4e18, finite.

#include <cmath>
#include <optional>
#include <string>

#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::geometry {

inline constexpr double kMaxOutlineCoordinate = 1e9;

inline bool within_outline_bound(double v) { return std::fabs(v) <= kMaxOutlineCoordinate; }
inline bool within_outline_bound(const Point& p) { return within_outline_bound(p.x) && within_outline_bound(p.y); }

// The message for a refused outline, naming the value that is out of bounds.
std::string outline_bound_message(double offending);

}  // namespace quorvane::geometry
