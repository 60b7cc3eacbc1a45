#pragma once
// Boost.Polygon integer types of the no-fit and inner-fit cores, and the
// conversions between sheet units and scaled 32-bit integers.
#include <boost/polygon/polygon.hpp>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "types.hpp"

namespace nfp {

using IntPoint = boost::polygon::point_data<int32_t>;
using IntPolygon = boost::polygon::polygon_data<int32_t>;
using IntPolygonWithHoles = boost::polygon::polygon_with_holes_data<int32_t>;
using IntPolygonSet = boost::polygon::polygon_set_data<int32_t>;

// trunc(scale * v) as a 32-bit integer. Callers choose the scale so that the
// product lies inside the 32-bit range.
inline int32_t scaleToInt(double v, double scale) {
    return static_cast<int32_t>(std::trunc(scale * v));
}

// The ring's points scaled (and negated when `mirror`, after truncation).
std::vector<IntPoint> scaleRing(std::span<const Point> ring, double scale, bool mirror = false);

// The integer ring back in sheet units: (ix / scale + shift.x, iy / scale + shift.y).
PointRing unscaleRing(const std::vector<IntPoint>& ring, double scale, Point shift = {});

// Regions of the set as polygons with holes, outlines and holes converted
// back; holes without points are dropped.
PolygonSetResult unscaleSet(const IntPolygonSet& set, double scale, Point shift = {});

}  // namespace nfp
