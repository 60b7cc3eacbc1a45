/*
 * Converts rings of sheet coordinates into 32-bit integer points, and filters polygon results by
 * comparing each ring's area with its perimeter.
 */
#include "integer_polygon.hpp"

#include <algorithm>
#include <string>

namespace nfp {

std::vector<IntPoint> scaleRing(std::span<const Point> ring, const IntegerScale& scale, bool mirror) {
    std::vector<IntPoint> out;
    out.reserve(ring.size());
    for (const Point& p : ring) {
        const int32_t x = scale.toInt32(p.x);
        const int32_t y = scale.toInt32(p.y);
        out.emplace_back(mirror ? -x : x, mirror ? -y : y);
    }
    return out;
}

bool isSliver(const PointRing& ring, double step) {
    const std::size_t n = ring.size();
    if (n < 3) return true;
    double twiceArea = 0.0, perimeter = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& p = ring[i];
        const Point& q = ring[(i + 1) % n];
        twiceArea += p.x * q.y - q.x * p.y;
        perimeter += std::hypot(q.x - p.x, q.y - p.y);
    }
    // A long rectangle of length L and width w has twice-area 2Lw and a perimeter near 2L, so the
    // test reads w <= 4 * step. Taking the absolute value makes the winding irrelevant.
    return std::fabs(twiceArea) <= 4.0 * step * perimeter;
}

void dropSlivers(PolygonSetResult& result, double step) {
    std::erase_if(result, [&](const ResultPolygon& p) { return isSliver(p.points, step); });
    for (ResultPolygon& p : result) {
        std::erase_if(p.children, [&](const PointRing& ring) { return isSliver(ring, step); });
    }
}

}  // namespace nfp
