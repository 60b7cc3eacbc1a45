#pragma once
// No-fit polygon on 32-bit integers: both parts scaled into the integer range,
// B mirrored through the origin, the Minkowski sum of A and -B convolved edge
// by edge and united on Clipper paths, then scaled back and shifted by B's first
// point. The result rings are positions of B's first point: inside, B overlaps
// A; on the boundary, B touches A.
#include <array>
#include <vector>

#include "integer_polygon.hpp"
#include "types.hpp"

namespace nfp {

// The no-fit polygon of B moving around A. Empty when either outline is empty.
// Throws InvalidPolygon for a ring that crosses or touches itself once scaled.
PolygonSetResult computeNfpInteger(const PolygonInput& a, const PolygonInput& b);

// The scale computeNfpInteger uses: kIntegerRange / max(1, extent), extent taken
// from the box sums of A and B (each box grown to include the origin). Hole
// points count too, so that no point of the input leaves the integer range.
double nfpScale(const PolygonInput& a, const PolygonInput& b);

// The Minkowski sum of the sets a and b (each region's edges convolved with
// the other's, plus each region moved to the other's first point), united on
// Clipper's 64-bit paths; its regions scaled back by `scale` and moved by
// `shift`. Extracted rings repeat their first point, and the edge walk takes
// no closing edge.
PolygonSetResult convolveRegions(const IntPolygonSet& a, const IntPolygonSet& b, double scale, Point shift);

// The quadrilateral s1 + t2, s1 + t1, s2 + t1, s2 + t2.
std::array<IntPoint, 4> convolveSegments(IntPoint s1, IntPoint s2, IntPoint t1, IntPoint t2);

}  // namespace nfp
