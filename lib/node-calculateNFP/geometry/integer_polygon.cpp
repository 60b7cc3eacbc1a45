#include "integer_polygon.hpp"

namespace nfp {

std::vector<IntPoint> scaleRing(std::span<const Point> ring, double scale, bool mirror) {
    std::vector<IntPoint> out;
    out.reserve(ring.size());
    for (const Point& p : ring) {
        const int32_t x = scaleToInt(p.x, scale);
        const int32_t y = scaleToInt(p.y, scale);
        out.emplace_back(mirror ? -x : x, mirror ? -y : y);
    }
    return out;
}

PointRing unscaleRing(const std::vector<IntPoint>& ring, double scale, Point shift) {
    PointRing out;
    out.reserve(ring.size());
    for (const IntPoint& p : ring) {
        out.push_back({static_cast<double>(p.x()) / scale + shift.x,
                       static_cast<double>(p.y()) / scale + shift.y});
    }
    return out;
}

PolygonSetResult unscaleSet(const IntPolygonSet& set, double scale, Point shift) {
    std::vector<IntPolygonWithHoles> regions;
    set.get(regions);
    PolygonSetResult result;
    result.reserve(regions.size());
    for (const IntPolygonWithHoles& region : regions) {
        ResultPolygon polygon;
        polygon.points.reserve(region.size());
        for (const IntPoint& p : region) {
            polygon.points.push_back({static_cast<double>(p.x()) / scale + shift.x,
                                      static_cast<double>(p.y()) / scale + shift.y});
        }
        for (auto hole = region.begin_holes(); hole != region.end_holes(); ++hole) {
            if (hole->size() == 0) continue;
            std::vector<IntPoint> points(hole->begin(), hole->end());
            polygon.children.push_back(unscaleRing(points, scale, shift));
        }
        result.push_back(std::move(polygon));
    }
    return result;
}

}  // namespace nfp
