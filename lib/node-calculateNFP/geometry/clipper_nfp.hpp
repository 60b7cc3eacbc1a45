#pragma once
// No-fit polygon of two outlines (holes ignored) with Clipper on 64-bit
// integers at the fixed scale 1e6, rounded to nearest: the Minkowski sum of A
// and the mirrored B by the convolution of the two outlines (convolution.hpp).
#include "types.hpp"

namespace nfp {

// Outer rings with the holes whose first point lies inside them; empty when
// either outline has fewer than three points. Throws InvalidPolygon for an
// outline that crosses or touches itself or has no area.
PolygonSetResult computeNfpClipper(const PointRing& a, const PointRing& b);

}  // namespace nfp
