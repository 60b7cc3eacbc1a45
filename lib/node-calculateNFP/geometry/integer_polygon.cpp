#include "integer_polygon.hpp"

#include <algorithm>
#include <string>

namespace nfp {

namespace {

std::string invalidRingText(char polygon, int hole) {
    std::string name(1, polygon);
    if (hole < 0) return name + ": the outline crosses or touches itself";
    return name + ".children[" + std::to_string(hole) + "]: the hole crosses or touches itself";
}

}  // namespace

InvalidPolygon::InvalidPolygon(char polygonName, int holeIndex)
    : std::invalid_argument(invalidRingText(polygonName, holeIndex)), polygon(polygonName), hole(holeIndex) {}

const char* InvalidPolygon::reason() const {
    return hole < 0 ? "the outline crosses or touches itself" : "the hole crosses or touches itself";
}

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

std::vector<IntPoint> withoutStraightPoints(const std::vector<IntPoint>& ring) {
    std::vector<IntPoint> out = withoutCollinear(ring.begin(), ring.end());
    if (!out.empty()) out.pop_back();  // the closing repeat
    return out;
}

namespace {

int64_t orient(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
    return (int64_t(b.x()) - a.x()) * (int64_t(c.y()) - a.y()) -
           (int64_t(b.y()) - a.y()) * (int64_t(c.x()) - a.x());
}

int sign(int64_t v) { return (v > 0) - (v < 0); }

bool onSegment(const IntPoint& a, const IntPoint& b, const IntPoint& p) {
    return std::min(a.x(), b.x()) <= p.x() && p.x() <= std::max(a.x(), b.x()) &&
           std::min(a.y(), b.y()) <= p.y() && p.y() <= std::max(a.y(), b.y());
}

// Closed segments a-b and c-d share at least one point (exact).
bool segmentsMeet(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d) {
    const int o1 = sign(orient(a, b, c)), o2 = sign(orient(a, b, d));
    const int o3 = sign(orient(c, d, a)), o4 = sign(orient(c, d, b));
    if (o1 != o2 && o3 != o4) return true;
    return (o1 == 0 && onSegment(a, b, c)) || (o2 == 0 && onSegment(a, b, d)) ||
           (o3 == 0 && onSegment(c, d, a)) || (o4 == 0 && onSegment(c, d, b));
}

}  // namespace

bool ringTouchesItself(const std::vector<IntPoint>& input) {
    std::vector<IntPoint> ring;
    ring.reserve(input.size());
    for (const IntPoint& p : input) {
        if (ring.empty() || !(ring.back() == p)) ring.push_back(p);
    }
    while (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    const std::size_t n = ring.size();
    if (n < 3) return false;
    struct Box { int32_t x0, y0, x1, y1; };
    std::vector<Box> boxes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const IntPoint& a = ring[i];
        const IntPoint& b = ring[(i + 1) % n];
        boxes[i] = {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                    std::max(a.y(), b.y())};
    }
    for (std::size_t i = 0; i < n; ++i) {
        const IntPoint& a = ring[i];
        const IntPoint& b = ring[(i + 1) % n];
        const IntPoint& c = ring[(i + 2) % n];
        // Neighbours fold back: collinear and turning around at b.
        if (orient(a, b, c) == 0 &&
            (int64_t(b.x()) - a.x()) * (int64_t(c.x()) - b.x()) +
                    (int64_t(b.y()) - a.y()) * (int64_t(c.y()) - b.y()) < 0) {
            return true;
        }
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // neighbours across the closing point
            const Box& p = boxes[i];
            const Box& q = boxes[j];
            if (p.x1 < q.x0 || q.x1 < p.x0 || p.y1 < q.y0 || q.y1 < p.y0) continue;
            if (segmentsMeet(a, b, ring[j], ring[(j + 1) % n])) return true;
        }
    }
    return false;
}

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

PolygonSetResult unscaleSet(const IntPolygonSet& set, double scale, Point shift) {
    const std::vector<IntPolygonWithHoles> regions = extractRegions(set);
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
