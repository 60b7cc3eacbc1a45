#pragma once
// Per-vertex polygon offset.
//
// Moves every vertex of a ring along the bisector of its two edge normals by
// the distance times a miter factor (1 / sin of half the enclosed angle,
// capped at 3.0). One output vertex per input vertex, in order; nothing is
// inserted, removed, rounded or repaired, so a large distance can make the
// result cross itself.

#include "quorvane_tool/geometry/polyline.hpp"

namespace quorvane::geometry {

// `poly` closed (last point equals the first exactly) or open (closing edge
// implied); the result has the same form. A positive `offset_dist` moves the
// outline outward whatever the winding, a negative one inward. Fewer than 3
// vertices or |offset_dist| < 1e-10 returns `poly` unchanged.
Ring offset_polygon(const Ring& poly, double offset_dist);

}  // namespace quorvane::geometry
