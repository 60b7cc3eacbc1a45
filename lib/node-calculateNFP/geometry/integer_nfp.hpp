#pragma once
// No-fit polygon on 32-bit integers: both parts scaled into the integer range,
// B mirrored through the origin, the Minkowski sum of A and -B convolved edge
// by edge into a Boost.Polygon set, then scaled back and shifted by B's first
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

// Clears `out` and fills it with the Minkowski sum of the sets a and b.
void convolvePolygonSets(IntPolygonSet& out, const IntPolygonSet& a, const IntPolygonSet& b);

// The quadrilateral of every edge pair of P and Q, each sequence walked as
// stored (point k to k + 1, no closing edge: extracted rings repeat their
// first point). Appends one set per edge of P: the union of that edge's
// quadrilaterals (a band).
void convolvePointSequences(std::vector<IntPolygonSet>& bands, const std::vector<IntPoint>& p,
                            const std::vector<IntPoint>& q);

// The union of the sets, merged pairwise. A union is associative, and
// Boost.Polygon's scanline cost grows with the crossings among everything
// merged at once: n² overlapping quadrilaterals in one set take about ten
// times longer than the same pieces merged band by band.
IntPolygonSet unionAll(std::vector<IntPolygonSet> sets);

// The quadrilateral s1 + t2, s1 + t1, s2 + t1, s2 + t2.
std::array<IntPoint, 4> convolveSegments(IntPoint s1, IntPoint s2, IntPoint t1, IntPoint t2);

}  // namespace nfp
