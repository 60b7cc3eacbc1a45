#include "integer_polygon.hpp"

#include <algorithm>
#include <string>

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

namespace {

// The closed ring without points that lie on the segment between their
// neighbours (exactly, in integers); the first point is repeated at the end.
template <typename Iterator>
std::vector<IntPoint> withoutCollinear(Iterator begin, Iterator end) {
    std::vector<IntPoint> ring(begin, end);
    if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    bool changed = true;
    while (changed && ring.size() > 3) {
        changed = false;
        std::vector<IntPoint> kept;
        kept.reserve(ring.size());
        const std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            const IntPoint& a = kept.empty() ? ring[(i + n - 1) % n] : kept.back();
            const IntPoint& b = ring[i];
            const IntPoint& c = ring[(i + 1) % n];
            const int64_t cross = (int64_t(b.x()) - a.x()) * (int64_t(c.y()) - a.y()) -
                                  (int64_t(b.y()) - a.y()) * (int64_t(c.x()) - a.x());
            const int64_t dot = (int64_t(b.x()) - a.x()) * (int64_t(c.x()) - b.x()) +
                                (int64_t(b.y()) - a.y()) * (int64_t(c.y()) - b.y());
            if ((cross == 0 && dot >= 0) || b == a) {
                changed = true;
                continue;
            }
            kept.push_back(b);
        }
        if (kept.size() < 3) break;
        ring.swap(kept);
    }
    if (!ring.empty()) ring.push_back(ring.front());
    return ring;
}

}  // namespace

std::vector<IntPolygonWithHoles> extractRegions(const IntPolygonSet& set) {
    std::vector<IntPolygon> trapezoids;
    set.get_trapezoids(trapezoids);
    IntPolygonSet rebuilt;
    for (const IntPolygon& t : trapezoids) rebuilt.insert(t);
    std::vector<IntPolygonWithHoles> regions;
    rebuilt.get(regions);
    for (IntPolygonWithHoles& region : regions) {
        const std::vector<IntPoint> outline = withoutCollinear(region.begin(), region.end());
        std::vector<IntPolygon> holes;
        for (auto h = region.begin_holes(); h != region.end_holes(); ++h) {
            const std::vector<IntPoint> ring = withoutCollinear(h->begin(), h->end());
            holes.emplace_back(ring.begin(), ring.end());
        }
        region.set(outline.begin(), outline.end());
        region.set_holes(holes.begin(), holes.end());
    }
    return regions;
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
    return std::fabs(twiceArea) <= 4.0 * step * perimeter;
}

void dropSlivers(PolygonSetResult& result, double step) {
    std::erase_if(result, [&](const ResultPolygon& p) { return isSliver(p.points, step); });
    for (ResultPolygon& p : result) {
        std::erase_if(p.children, [&](const PointRing& ring) { return isSliver(ring, step); });
    }
}

}  // namespace nfp
