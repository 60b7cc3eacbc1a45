#include "integer_nfp.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace nfp {

namespace bp = boost::polygon;
using namespace boost::polygon::operators;

namespace {

// Box of the points grown to include the origin (all four start at 0).
struct OriginBox {
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    void add(std::span<const Point> ring) {
        for (const Point& p : ring) {
            if (p.x > maxX) maxX = p.x;
            if (p.x < minX) minX = p.x;
            if (p.y > maxY) maxY = p.y;
            if (p.y < minY) minY = p.y;
        }
    }
};

OriginBox polygonBox(const PolygonInput& polygon) {
    OriginBox box;
    box.add(polygon.outline);
    for (const PointRing& hole : polygon.holes) box.add(hole);
    return box;
}

std::vector<IntPoint> checkedRing(std::span<const Point> points, double scale, bool mirror, char polygon,
                                  int hole) {
    std::vector<IntPoint> ring = scaleRing(points, scale, mirror);
    if (ringTouchesItself(ring)) throw InvalidPolygon(polygon, hole);
    std::vector<IntPoint> simpler = withoutStraightPoints(ring);
    return simpler.size() >= 3 ? simpler : ring;
}

// A's outline minus its holes (or -B's, mirrored) as an integer set.
IntPolygonSet toSet(const PolygonInput& polygon, double scale, bool mirror) {
    const char name = mirror ? 'B' : 'A';
    IntPolygonSet set;
    const std::vector<IntPoint> outline = checkedRing(polygon.outline, scale, mirror, name, -1);
    set += IntPolygon(outline.begin(), outline.end());
    for (std::size_t h = 0; h < polygon.holes.size(); ++h) {
        const std::vector<IntPoint> ring = checkedRing(polygon.holes[h], scale, mirror, name, static_cast<int>(h));
        set -= IntPolygon(ring.begin(), ring.end());
    }
    return set;
}

std::vector<IntPoint> outlineOf(const IntPolygonWithHoles& polygon) {
    return std::vector<IntPoint>(polygon.begin(), polygon.end());
}

std::vector<std::vector<IntPoint>> holesOf(const IntPolygonWithHoles& polygon) {
    std::vector<std::vector<IntPoint>> holes;
    for (auto h = polygon.begin_holes(); h != polygon.end_holes(); ++h) {
        holes.emplace_back(h->begin(), h->end());
    }
    return holes;
}

}  // namespace

double nfpScale(const PolygonInput& a, const PolygonInput& b) {
    const OriginBox boxA = polygonBox(a);
    const OriginBox boxB = polygonBox(b);
    const double sumMaxX = boxA.maxX + boxB.maxX, sumMinX = boxA.minX + boxB.minX;
    const double sumMaxY = boxA.maxY + boxB.maxY, sumMinY = boxA.minY + boxB.minY;
    const double extentX = std::fabs(sumMinX) > sumMaxX ? std::fabs(sumMinX) : sumMaxX;
    const double extentY = std::fabs(sumMinY) > sumMaxY ? std::fabs(sumMinY) : sumMaxY;
    const double extent = extentY > extentX ? extentY : extentX;
    return kIntegerRange / std::max(1.0, extent);
}

std::array<IntPoint, 4> convolveSegments(IntPoint s1, IntPoint s2, IntPoint t1, IntPoint t2) {
    auto add = [](IntPoint u, IntPoint v) { return IntPoint(u.x() + v.x(), u.y() + v.y()); };
    return {add(s1, t2), add(s1, t1), add(s2, t1), add(s2, t2)};
}

void convolvePointSequences(std::vector<IntPolygonSet>& bands, const std::vector<IntPoint>& p,
                            const std::vector<IntPoint>& q) {
    if (p.empty() || q.empty()) return;
    for (std::size_t k = 0; k + 1 < p.size(); ++k) {
        IntPolygonSet band;
        for (std::size_t m = 0; m + 1 < q.size(); ++m) {
            // Parallel edges sweep no area: their flat quadrilateral adds
            // nothing to the union, and Boost.Polygon's scanline crashed on
            // sums full of them (symmetric stars turned half a turn).
            const int64_t cross = (int64_t(q[m + 1].x()) - q[m].x()) * (int64_t(p[k + 1].y()) - p[k].y()) -
                                  (int64_t(q[m + 1].y()) - q[m].y()) * (int64_t(p[k + 1].x()) - p[k].x());
            if (cross == 0) continue;
            const std::array<IntPoint, 4> quad = convolveSegments(q[m], q[m + 1], p[k], p[k + 1]);
            band.insert(IntPolygon(quad.begin(), quad.end()));
        }
        band.clean();
        bands.push_back(std::move(band));
    }
}

IntPolygonSet unionAll(std::vector<IntPolygonSet> sets) {
    while (sets.size() > 1) {
        std::vector<IntPolygonSet> merged;
        merged.reserve((sets.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < sets.size(); i += 2) {
            IntPolygonSet both = std::move(sets[i]);
            both.insert(sets[i + 1].begin(), sets[i + 1].end());
            both.clean();
            merged.push_back(std::move(both));
        }
        if (sets.size() % 2 == 1) merged.push_back(std::move(sets.back()));
        sets.swap(merged);
    }
    return sets.empty() ? IntPolygonSet() : std::move(sets.front());
}

void convolvePolygonSets(IntPolygonSet& out, const IntPolygonSet& a, const IntPolygonSet& b) {
    out.clear();
    const std::vector<IntPolygonWithHoles> polygonsA = extractRegions(a);
    const std::vector<IntPolygonWithHoles> polygonsB = extractRegions(b);
    std::vector<IntPolygonSet> pieces;
    for (const IntPolygonWithHoles& p : polygonsA) {
        const std::vector<IntPoint> outlineP = outlineOf(p);
        const std::vector<std::vector<IntPoint>> holesP = holesOf(p);
        for (const IntPolygonWithHoles& q : polygonsB) {
            convolvePointSequences(pieces, outlineP, outlineOf(q));
            for (const std::vector<IntPoint>& h : holesOf(q)) convolvePointSequences(pieces, outlineP, h);
        }
        for (const std::vector<IntPoint>& g : holesP) {
            for (const IntPolygonWithHoles& q : polygonsB) {
                convolvePointSequences(pieces, g, outlineOf(q));
                for (const std::vector<IntPoint>& h : holesOf(q)) convolvePointSequences(pieces, g, h);
            }
        }
        IntPolygonSet copies;
        for (const IntPolygonWithHoles& q : polygonsB) {
            IntPolygonWithHoles movedP = p;
            bp::convolve(movedP, *q.begin());
            copies.insert(movedP);
            IntPolygonWithHoles movedQ = q;
            bp::convolve(movedQ, *p.begin());
            copies.insert(movedQ);
        }
        copies.clean();
        pieces.push_back(std::move(copies));
    }
    out = unionAll(std::move(pieces));
}

PolygonSetResult computeNfpInteger(const PolygonInput& a, const PolygonInput& b) {
    if (a.outline.empty() || b.outline.empty()) return {};
    const double scale = nfpScale(a, b);
    const Point shift = b.outline.front();
    const IntPolygonSet setA = toSet(a, scale, false);
    const IntPolygonSet setB = toSet(b, scale, true);
    IntPolygonSet sum;
    convolvePolygonSets(sum, setA, setB);
    PolygonSetResult result = unscaleSet(sum, scale, shift);
    // The quadrilaterals' union leaves hair cracks where their rounded edges
    // do not quite meet; inside such a crack B would overlap A. A true hole
    // (where B stands free inside a pocket of A) is wider than the rounding.
    for (ResultPolygon& polygon : result) {
        std::erase_if(polygon.children, [&](const PointRing& ring) { return isSliver(ring, 1.0 / scale); });
    }
    return result;
}

}  // namespace nfp
