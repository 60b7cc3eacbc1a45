#pragma once
// Scaled 32-bit integer points of the greedy placer's free space (converted
// by integer_scale.hpp) and the sliver test of the integer cores' rounding.
#include <boost/polygon/polygon.hpp>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "convolution.hpp"
#include "integer_scale.hpp"
#include "types.hpp"

namespace nfp {

using IntPoint = boost::polygon::point_data<int32_t>;
using IntPolygon = boost::polygon::polygon_data<int32_t>;
using IntPolygonWithHoles = boost::polygon::polygon_with_holes_data<int32_t>;
using IntPolygonSet = boost::polygon::polygon_set_data<int32_t>;

// The ring's points scaled (and negated when `mirror`, after rounding).
std::vector<IntPoint> scaleRing(std::span<const Point> ring, const IntegerScale& scale, bool mirror = false);

// True when the ring is no wider on average (twice its area over its
// perimeter) than four integer steps of `step` sheet units: a crack or a
// splinter that the rounding of the integer cores leaves behind, not a region
// a part can stand in.
bool isSliver(const PointRing& ring, double step);

// Drops the regions whose outline is a sliver, and the sliver holes of the rest.
void dropSlivers(PolygonSetResult& result, double step);

}  // namespace nfp
