#pragma once
// Scaled 32-bit integer points of the greedy placer's free space, the
// conversions between sheet units and them, and the sliver test of the
// integer cores' rounding.
#include <boost/polygon/polygon.hpp>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "convolution.hpp"
#include "types.hpp"

namespace nfp {

using IntPoint = boost::polygon::point_data<int32_t>;
using IntPolygon = boost::polygon::polygon_data<int32_t>;
using IntPolygonWithHoles = boost::polygon::polygon_with_holes_data<int32_t>;
using IntPolygonSet = boost::polygon::polygon_set_data<int32_t>;

// Largest scaled coordinate magnitude of the 32-bit sets. Boost.Polygon's
// arbitrary-angle scanline is not reliable near the top of the 32-bit range:
// with coordinates up to ±2.1e8 it crashed, or split a convex no-fit polygon in
// two, for pairs of similar 128- and 200-gons (many parallel edges), while a
// quarter of that range and less gave the right regions. A tenth of it keeps a
// margin and still resolves 1/20000 of the extent.
inline constexpr double kIntegerRange = 214748367.9 / 10;

// trunc(scale * v) as a 32-bit integer. Callers choose the scale so that the
// product lies inside the 32-bit range.
inline int32_t scaleToInt(double v, double scale) {
    return static_cast<int32_t>(std::trunc(scale * v));
}

// The ring's points scaled (and negated when `mirror`, after truncation).
std::vector<IntPoint> scaleRing(std::span<const Point> ring, double scale, bool mirror = false);

// True when the ring is no wider on average (twice its area over its
// perimeter) than four integer steps of `step` sheet units: a crack or a
// splinter that the rounding of the integer cores leaves behind, not a region
// a part can stand in.
bool isSliver(const PointRing& ring, double step);

// Drops the regions whose outline is a sliver, and the sliver holes of the rest.
void dropSlivers(PolygonSetResult& result, double step);

}  // namespace nfp
