#include "integer_nfp.hpp"

#include <algorithm>
#include <polyclipping/clipper.hpp>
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

namespace {

using ClipperLib::Path;
using ClipperLib::Paths;

Path toPath(const std::vector<IntPoint>& ring, IntPoint by, bool positive) {
    Path path;
    path.reserve(ring.size());
    for (const IntPoint& p : ring) path.push_back({ClipperLib::cInt(p.x()) + by.x(), ClipperLib::cInt(p.y()) + by.y()});
    if (ClipperLib::Orientation(path) != positive) ClipperLib::ReversePath(path);
    return path;
}

// The union of paths that each add one to the winding inside them (outlines
// turned one way, their holes the other).
Paths unite(const Paths& paths) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    Paths out;
    clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return out;
}

// One band per edge of P: the union of that edge's quadrilaterals with every
// edge of Q. Parallel edges sweep no area and are left out.
void appendBands(std::vector<Paths>& bands, const std::vector<IntPoint>& p, const std::vector<IntPoint>& q) {
    if (p.empty() || q.empty()) return;
    for (std::size_t k = 0; k + 1 < p.size(); ++k) {
        Paths band;
        for (std::size_t m = 0; m + 1 < q.size(); ++m) {
            const int64_t cross = (int64_t(q[m + 1].x()) - q[m].x()) * (int64_t(p[k + 1].y()) - p[k].y()) -
                                  (int64_t(q[m + 1].y()) - q[m].y()) * (int64_t(p[k + 1].x()) - p[k].x());
            if (cross == 0) continue;
            const std::array<IntPoint, 4> quad = convolveSegments(q[m], q[m + 1], p[k], p[k + 1]);
            band.push_back(toPath(std::vector<IntPoint>(quad.begin(), quad.end()), IntPoint(0, 0), true));
        }
        if (!band.empty()) bands.push_back(unite(band));
    }
}

// Merged pairwise: the sweep's cost grows with the crossings among everything
// merged at once, so n² overlapping quadrilaterals go band by band.
Paths uniteAll(std::vector<Paths> sets) {
    while (sets.size() > 1) {
        std::vector<Paths> merged;
        merged.reserve((sets.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < sets.size(); i += 2) {
            Paths both = std::move(sets[i]);
            both.insert(both.end(), sets[i + 1].begin(), sets[i + 1].end());
            merged.push_back(unite(both));
        }
        if (sets.size() % 2 == 1) merged.push_back(std::move(sets.back()));
        sets.swap(merged);
    }
    return sets.empty() ? Paths() : std::move(sets.front());
}

// The region moved by `by`: its outline one way round, its holes the other.
void appendMoved(Paths& out, const IntPolygonWithHoles& region, IntPoint by) {
    out.push_back(toPath(outlineOf(region), by, true));
    for (const std::vector<IntPoint>& h : holesOf(region)) out.push_back(toPath(h, by, false));
}

// The ring in sheet units as the integer engine has always given it: starting
// at its vertex of largest x (then largest y), the first point repeated at the end.
PointRing resultRing(const Path& path, double scale, Point shift) {
    std::size_t start = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i].X > path[start].X || (path[i].X == path[start].X && path[i].Y > path[start].Y)) start = i;
    }
    PointRing ring;
    ring.reserve(path.size() + 1);
    for (std::size_t k = 0; k <= path.size(); ++k) {
        const ClipperLib::IntPoint& p = path[(start + k) % path.size()];
        ring.push_back({static_cast<double>(p.X) / scale + shift.x, static_cast<double>(p.Y) / scale + shift.y});
    }
    return ring;
}

void appendRegions(PolygonSetResult& result, const ClipperLib::PolyNode& outer, double scale, Point shift) {
    ResultPolygon polygon;
    polygon.points = resultRing(outer.Contour, scale, shift);
    for (const ClipperLib::PolyNode* hole : outer.Childs) {
        if (hole->Contour.size() >= 3) polygon.children.push_back(resultRing(hole->Contour, scale, shift));
    }
    result.push_back(std::move(polygon));
    for (const ClipperLib::PolyNode* hole : outer.Childs) {
        for (const ClipperLib::PolyNode* island : hole->Childs) appendRegions(result, *island, scale, shift);
    }
}

}  // namespace

PolygonSetResult convolveRegions(const IntPolygonSet& a, const IntPolygonSet& b, double scale, Point shift) {
    const std::vector<IntPolygonWithHoles> polygonsA = extractRegions(a);
    const std::vector<IntPolygonWithHoles> polygonsB = extractRegions(b);
    std::vector<Paths> pieces;
    for (const IntPolygonWithHoles& p : polygonsA) {
        const std::vector<IntPoint> outlineP = outlineOf(p);
        const std::vector<std::vector<IntPoint>> holesP = holesOf(p);
        for (const IntPolygonWithHoles& q : polygonsB) {
            appendBands(pieces, outlineP, outlineOf(q));
            for (const std::vector<IntPoint>& h : holesOf(q)) appendBands(pieces, outlineP, h);
        }
        for (const std::vector<IntPoint>& g : holesP) {
            for (const IntPolygonWithHoles& q : polygonsB) {
                appendBands(pieces, g, outlineOf(q));
                for (const std::vector<IntPoint>& h : holesOf(q)) appendBands(pieces, g, h);
            }
        }
        Paths copies;
        for (const IntPolygonWithHoles& q : polygonsB) {
            appendMoved(copies, p, *q.begin());
            appendMoved(copies, q, *p.begin());
        }
        pieces.push_back(unite(copies));
    }
    const Paths sum = uniteAll(std::move(pieces));
    // The regions and their holes come from Clipper's tree: Boost.Polygon's
    // own polygon formation crashed on sums of symmetric stars.
    ClipperLib::Clipper clipper;
    clipper.AddPaths(sum, ClipperLib::ptSubject, true);
    ClipperLib::PolyTree tree;
    clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    PolygonSetResult result;
    for (const ClipperLib::PolyNode* outer : tree.Childs) appendRegions(result, *outer, scale, shift);
    return result;
}

PolygonSetResult computeNfpInteger(const PolygonInput& a, const PolygonInput& b) {
    if (a.outline.empty() || b.outline.empty()) return {};
    const double scale = nfpScale(a, b);
    const Point shift = b.outline.front();
    const IntPolygonSet setA = toSet(a, scale, false);
    const IntPolygonSet setB = toSet(b, scale, true);
    PolygonSetResult result = convolveRegions(setA, setB, scale, shift);
    // The quadrilaterals' union leaves hair cracks where their rounded edges
    // do not quite meet; inside such a crack B would overlap A. A true hole
    // (where B stands free inside a pocket of A) is wider than the rounding.
    for (ResultPolygon& polygon : result) {
        std::erase_if(polygon.children, [&](const PointRing& ring) { return isSliver(ring, 1.0 / scale); });
    }
    return result;
}

}  // namespace nfp
