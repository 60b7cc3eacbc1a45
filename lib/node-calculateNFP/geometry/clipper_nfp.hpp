#pragma once
// No-fit polygon of two outlines (holes ignored) with Clipper on 64-bit
// integers at the fixed scale 1e6: every edge pair of A and the mirrored B
// gives a quadrilateral, copies of each outline at every vertex of the other
// fill the inside, and the non-zero union of all of them is the result.
#include "types.hpp"

namespace nfp {

// Outer rings with the holes whose first point lies inside them; empty when
// either outline has fewer than three points.
PolygonSetResult computeNfpClipper(const PointRing& a, const PointRing& b);

}  // namespace nfp
