#include "integer_nfp.hpp"

#include <algorithm>
#include <cmath>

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

// A's outline minus its holes (or -B's, mirrored) as an integer set.
IntPolygonSet toSet(const PolygonInput& polygon, double scale, bool mirror) {
    IntPolygonSet set;
    const std::vector<IntPoint> outline = scaleRing(polygon.outline, scale, mirror);
    set += IntPolygon(outline.begin(), outline.end());
    for (const PointRing& hole : polygon.holes) {
        const std::vector<IntPoint> ring = scaleRing(hole, scale, mirror);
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
    return 214748367.9 / std::max(1.0, extent);
}

std::array<IntPoint, 4> convolveSegments(IntPoint s1, IntPoint s2, IntPoint t1, IntPoint t2) {
    auto add = [](IntPoint u, IntPoint v) { return IntPoint(u.x() + v.x(), u.y() + v.y()); };
    return {add(s1, t2), add(s1, t1), add(s2, t1), add(s2, t2)};
}

void convolvePointSequences(IntPolygonSet& out, const std::vector<IntPoint>& p,
                            const std::vector<IntPoint>& q) {
    if (p.empty() || q.empty()) return;
    for (std::size_t k = 0; k + 1 < p.size(); ++k) {
        for (std::size_t m = 0; m + 1 < q.size(); ++m) {
            const std::array<IntPoint, 4> quad = convolveSegments(q[m], q[m + 1], p[k], p[k + 1]);
            out.insert(IntPolygon(quad.begin(), quad.end()));
        }
    }
}

void convolvePolygonSets(IntPolygonSet& out, const IntPolygonSet& a, const IntPolygonSet& b) {
    out.clear();
    std::vector<IntPolygonWithHoles> polygonsA;
    std::vector<IntPolygonWithHoles> polygonsB;
    a.get(polygonsA);
    b.get(polygonsB);
    for (const IntPolygonWithHoles& p : polygonsA) {
        const std::vector<IntPoint> outlineP = outlineOf(p);
        const std::vector<std::vector<IntPoint>> holesP = holesOf(p);
        for (const IntPolygonWithHoles& q : polygonsB) {
            convolvePointSequences(out, outlineP, outlineOf(q));
            for (const std::vector<IntPoint>& h : holesOf(q)) convolvePointSequences(out, outlineP, h);
        }
        for (const std::vector<IntPoint>& g : holesP) {
            for (const IntPolygonWithHoles& q : polygonsB) {
                convolvePointSequences(out, g, outlineOf(q));
                for (const std::vector<IntPoint>& h : holesOf(q)) convolvePointSequences(out, g, h);
            }
        }
        for (const IntPolygonWithHoles& q : polygonsB) {
            IntPolygonWithHoles movedP = p;
            bp::convolve(movedP, *q.begin());
            out.insert(movedP);
            IntPolygonWithHoles movedQ = q;
            bp::convolve(movedQ, *p.begin());
            out.insert(movedQ);
        }
    }
}

PolygonSetResult computeNfpInteger(const PolygonInput& a, const PolygonInput& b) {
    if (a.outline.empty() || b.outline.empty()) return {};
    const double scale = nfpScale(a, b);
    const Point shift = b.outline.front();
    const IntPolygonSet setA = toSet(a, scale, false);
    const IntPolygonSet setB = toSet(b, scale, true);
    IntPolygonSet sum;
    convolvePolygonSets(sum, setA, setB);
    return unscaleSet(sum, scale, shift);
}

}  // namespace nfp
