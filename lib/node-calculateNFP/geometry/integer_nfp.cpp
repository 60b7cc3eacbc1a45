/*
 * Computes the positions at which one polygon overlaps another by carrying both into scaled
 * integers, summing outline A with the mirrored outline B, and carrying the regions back to sheet
 * units. A run picks one scale for both polygons, prepares their rings with it, and subtracts the
 * fits inside holes from the sum. The remaining paths are united into a tree whose levels
 * alternate between outlines and holes. Size limits are tested before the costly steps, and faulty
 * rings end the run with an exception. Layouts that are dear to sweep are turned a quarter turn
 * first and their result is turned back.
 */
#include "integer_nfp.hpp"

#include <algorithm>
#include <cmath>

#include "integer_polygon.hpp"

namespace nfp {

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

// The ring in sheet units: starting at its vertex of largest x (then largest
// y), the first point repeated at the end, turned as asked.
PointRing resultRing(const Path& input, bool counterClockwise, const IntegerScale& scale, Point shift) {
    // The input needs at least one vertex, since the start is read from it and the closing loop
    // takes remainders by its size.
    Path path = input;
    if (ClipperLib::Orientation(path) != counterClockwise) ClipperLib::ReversePath(path);
    std::size_t start = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i].X > path[start].X || (path[i].X == path[start].X && path[i].Y > path[start].Y)) start = i;
    }
    PointRing ring;
    ring.reserve(path.size() + 1);
    // Runs one step past the last vertex so the ring closes itself: four vertices with start 2
    // come out as 2, 3, 0, 1, 2.
    for (std::size_t k = 0; k <= path.size(); ++k) {
        ring.push_back(scale.toSheet(path[(start + k) % path.size()], shift));
    }
    return ring;
}

// Writes one outline with its direct holes as a single polygon, then calls itself for the islands
// inside those holes, so a region stands in the result ahead of the islands it surrounds.
void appendRegions(PolygonSetResult& result, const ClipperLib::PolyNode& outer, bool clockwiseOutlines,
                   const IntegerScale& scale, Point shift) {
    ResultPolygon polygon;
    polygon.points = resultRing(outer.Contour, !clockwiseOutlines, scale, shift);
    for (const ClipperLib::PolyNode* hole : outer.Childs) {
        if (hole->Contour.size() < 3) continue;
        PointRing ring = resultRing(hole->Contour, clockwiseOutlines, scale, shift);
        if (!isSliver(ring, scale.step())) polygon.children.push_back(std::move(ring));
    }
    result.push_back(std::move(polygon));
    // Goes through the holes again, including those dropped above as slivers, so an island is kept
    // even when the hole around it is not.
    for (const ClipperLib::PolyNode* hole : outer.Childs) {
        for (const ClipperLib::PolyNode* island : hole->Childs) {
            appendRegions(result, *island, clockwiseOutlines, scale, shift);
        }
    }
}

Path reversed(Path ring) {
    ClipperLib::ReversePath(ring);
    return ring;
}

// Negating both coordinates is a half turn, not a reflection, so each path keeps its winding
// direction.
Paths negated(Paths paths) {
    for (Path& path : paths) {
        for (ClipperLib::IntPoint& p : path) p = ClipperLib::IntPoint(-p.X, -p.Y);
    }
    return paths;
}

}  // namespace

IntegerScale nfpScale(const PolygonInput& a, const PolygonInput& b) {
    const OriginBox boxA = polygonBox(a);
    const OriginBox boxB = polygonBox(b);
    const double sumMaxX = boxA.maxX + boxB.maxX, sumMinX = boxA.minX + boxB.minX;
    const double sumMaxY = boxA.maxY + boxB.maxY, sumMinY = boxA.minY + boxB.minY;
    // The larger reach on either side of the origin counts. With A spanning x from -3 to 10 and B
    // from -20 to 2, the sums are -23 and 12, so extentX is 23. As each box includes the origin, a
    // sum reaches at least as far as either polygon alone.
    const double extentX = std::fabs(sumMinX) > sumMaxX ? std::fabs(sumMinX) : sumMaxX;
    const double extentY = std::fabs(sumMinY) > sumMaxY ? std::fabs(sumMinY) : sumMaxY;
    const double extent = extentY > extentX ? extentY : extentX;
    return IntegerScale::fitting(extent, kPathRange, Rounding::towardZero);
}

Path scaledRing(std::span<const Point> ring, const IntegerScale& scale, bool mirror) {
    Path out;
    out.reserve(ring.size());
    for (const Point& p : ring) {
        const ClipperLib::IntPoint v = scale.toInt(p);
        out.emplace_back(mirror ? -v.X : v.X, mirror ? -v.Y : v.Y);
    }
    return out;
}

// The fault test runs on the rounded ring before cleaning, so points that only meet through
// rounding count as well. The hole argument is the index reported in a refusal, with -1 standing
// for the outline.
Path preparedRing(std::span<const Point> ring, const IntegerScale& scale, bool mirror, char polygon, int hole) {
    const Path scaled = scaledRing(ring, scale, mirror);
    switch (ringFault(scaled)) {
        case RingFault::crosses: throw InvalidPolygon(polygon, hole, InvalidPolygon::Fault::crosses);
        case RingFault::noArea: throw InvalidPolygon(polygon, hole, InvalidPolygon::Fault::noArea);
        case RingFault::none: break;
    }
    Path clean = cleanRing(scaled);
    if (!counterClockwise(clean)) ClipperLib::ReversePath(clean);
    return clean;
}

RingFault sheetRingFault(std::span<const Point> ring) {
    // Starting at 1 keeps a tiny or all-zero ring from asking for an unbounded scale; a ring
    // reaching x = -250 and y = 40 gives 250.
    double m = 1.0;
    for (const Point& p : ring) m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
    return ringFault(scaledRing(ring, IntegerScale::fitting(m, kPathRange, Rounding::towardZero)));
}

PolygonSetResult regionsOf(const Paths& paths, const IntegerScale& scale, Point shift, bool clockwiseOutlines) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    ClipperLib::PolyTree tree;
    clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    PolygonSetResult result;
    for (const ClipperLib::PolyNode* outer : tree.Childs) {
        appendRegions(result, *outer, clockwiseOutlines, scale, shift);
    }
    return result;
}

namespace {

// The holes as one set of windows: united where they overlap or share an
// edge, each hole kept as it is otherwise.
std::vector<Path> mergedHoles(std::vector<Path> holes, const std::vector<int>& indices, char name) {
    if (holes.size() < 2) return holes;
    ClipperLib::Clipper clipper;
    clipper.AddPaths(holes, ClipperLib::ptSubject, true);
    ClipperLib::PolyTree tree;
    clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    double areas = 0.0, merged = 0.0;
    for (const Path& hole : holes) areas += std::fabs(ClipperLib::Area(hole));
    std::vector<Path> out;
    bool enclosing = false;
    for (const ClipperLib::PolyNode* node : tree.Childs) {
        merged += std::fabs(ClipperLib::Area(node->Contour));
        // A child of a top-level outline is a gap closed in by the united holes, meaning a piece
        // of the polygon cut off from the rest.
        enclosing = enclosing || !node->Childs.empty();
        out.push_back(node->Contour);
    }
    // Both tests are needed to tell that nothing was merged. Two 10 by 10 squares sharing an edge
    // keep their total area of 200 but become one outline; overlapping by a strip 2 wide, they
    // also shrink to 180. Returning the input keeps the holes as they were prepared.
    if (out.size() == holes.size() && merged == areas) return holes;
    if (enclosing) {
        // Name the first hole that meets another.
        for (std::size_t i = 0; i < holes.size(); ++i) {
            for (std::size_t j = 0; j < holes.size(); ++j) {
                if (i == j) continue;
                ClipperLib::Clipper pair;
                pair.AddPath(holes[i], ClipperLib::ptSubject, true);
                pair.AddPath(holes[j], ClipperLib::ptSubject, true);
                Paths both;
                pair.Execute(ClipperLib::ctUnion, both, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
                // Two separate holes stay two paths, so fewer than two means the pair has joined.
                if (both.size() < 2) throw InvalidPolygon(name, indices[i], InvalidPolygon::Fault::enclosing);
            }
        }
        // Reached when no pair joins into a single path, for instance two C shapes facing each
        // other, whose union is an outline plus a gap and so counts as two. The first hole is
        // named then.
        throw InvalidPolygon(name, indices.front(), InvalidPolygon::Fault::enclosing);
    }
    // The union makes new contours, so they are cleaned and turned counter-clockwise again to
    // match what preparedRing delivers.
    for (Path& hole : out) {
        hole = cleanRing(hole);
        if (!counterClockwise(hole)) ClipperLib::ReversePath(hole);
    }
    std::erase_if(out, [](const Path& hole) { return hole.size() < 3; });
    return out;
}

}  // namespace

PreparedPolygon preparedPolygon(const PolygonInput& polygon, const IntegerScale& scale, char name, bool mergeHoles) {
    PreparedPolygon p;
    p.outline = preparedRing(polygon.outline, scale, false, name, -1);
    p.mirrored = p.outline;
    for (ClipperLib::IntPoint& v : p.mirrored) v = ClipperLib::IntPoint(-v.X, -v.Y);
    // Taken from the raw outline, because the prepared one may have other vertices or another
    // order. The outline must not be empty.
    p.first = scale.toInt(polygon.outline.front());
    std::vector<int> indices;
    for (std::size_t h = 0; h < polygon.holes.size(); ++h) {
        if (polygon.holes[h].size() >= 3) {
            p.holes.push_back(preparedRing(polygon.holes[h], scale, false, name, static_cast<int>(h)));
            // Holes with fewer than three points are skipped, so the original index is stored
            // beside each kept one: if hole 1 of three is skipped, the list reads 0, 2 and
            // refusals still name the caller's hole.
            indices.push_back(static_cast<int>(h));
        }
    }
    if (mergeHoles) p.holes = mergedHoles(std::move(p.holes), indices, name);
    return p;
}

Paths noFitPaths(const PreparedPolygon& a, const PreparedPolygon& b) {
    const Paths sum = minkowskiSum(a.outline, b.mirrored);
    if (a.holes.empty() && b.holes.empty()) return sum;
    // B clear of A although their outlines overlap: B's outline inside a hole
    // of A, or A's outline inside a hole of B.
    Paths inHoles;
    for (const Path& hole : a.holes) {
        const Paths fit = fitRegion(b.mirrored, b.first, hole);
        inHoles.insert(inHoles.end(), fit.begin(), fit.end());
    }
    for (const Path& hole : b.holes) {
        // This fit gives movements of A with B standing still. B's movement around a fixed A is
        // the opposite one: A moved by (5, 2) into B's hole equals B moved by (-5, -2).
        const Paths fit = negated(fitRegion(a.mirrored, a.first, hole));
        inHoles.insert(inHoles.end(), fit.begin(), fit.end());
    }
    return difference(sum, inHoles);
}

bool cheaperTurned(const PointRing& a, const PointRing& b) {
    double spanX = 0.0, spanY = 0.0;
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    bool first = true;
    for (const PointRing* ring : {&a, &b}) {
        for (std::size_t i = 0, n = ring->size(); i < n; ++i) {
            const Point& p = (*ring)[i];
            const Point& q = (*ring)[(i + 1) % n];
            spanX += std::fabs(q.x - p.x);
            spanY += std::fabs(q.y - p.y);
            if (first) minX = maxX = p.x, minY = maxY = p.y, first = false;
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
    }
    // Written as negated comparisons so that a flat box, empty outlines or NaN bounds return false
    // before the divisions.
    if (!(maxX > minX) || !(maxY > minY)) return false;
    const double acrossHorizontal = spanY / (maxY - minY);  // edges crossing a horizontal line, on average
    const double acrossVertical = spanX / (maxX - minX);
    // A comb with 100 teeth 10 tall has about 200 upright edges, so spanY is 2000 and the
    // horizontal figure 200, against about 2 the other way: it is turned. A quarter turn swaps the
    // two figures, and both cannot exceed eight times the other, so the turned polygons are not
    // turned again.
    return acrossHorizontal > 64.0 && acrossHorizontal > 8.0 * acrossVertical;
}

namespace {

// A ring point's y, for edgesAcross.
double yOf(const Point& point) { return point.y; }

}  // namespace

void requireSweepWithinLimits(const PointRing& a, const PointRing& b) {
    const double edges = double(a.size() + b.size());
    // Estimates work as edges times edges across one line: 2000 edges with 250 across make 500000.
    // Doubles keep the product from overflowing an integer.
    if (edges * double(edgesAcross(a, yOf) + edgesAcross(b, yOf)) > kMaxSweepWork) throw WorkLimit(tangledText());
}

void requireSweepWithinLimits(const PolygonInput& a, const PolygonInput& b) {
    double edges = 0.0, across = 0.0;
    for (const PolygonInput* polygon : {&a, &b}) {
        edges += double(polygon->outline.size());
        across += double(edgesAcross(polygon->outline, yOf));
        for (const PointRing& hole : polygon->holes) {
            edges += double(hole.size());
            across += double(edgesAcross(hole, yOf));
        }
    }
    if (edges * across > kMaxSweepWork) throw WorkLimit(tangledText());
}

// Swapping and negating involves no rounding. Point order and hole order stay, so the first point
// remains the reference and refusals from the turned run name the right hole.
PolygonInput quarterTurned(const PolygonInput& polygon) {
    auto turned = [](const PointRing& ring) {
        PointRing out;
        out.reserve(ring.size());
        for (const Point& p : ring) out.push_back({-p.y, p.x});
        return out;
    };
    PolygonInput out{turned(polygon.outline), {}};
    for (const PointRing& hole : polygon.holes) out.holes.push_back(turned(hole));
    return out;
}

void turnBack(PolygonSetResult& result) {
    auto back = [](PointRing& ring) {
        // Inverse of quarterTurned: (3, 1) became (-1, 3) and returns to (3, 1).
        for (Point& p : ring) p = {p.y, -p.x};
        if (ring.size() < 2) return;
        // Must go before the rotation, or the duplicate would end up in the middle of the ring.
        ring.pop_back();  // the repeated first point
        std::size_t start = 0;
        for (std::size_t i = 1; i < ring.size(); ++i) {
            if (ring[i].x > ring[start].x || (ring[i].x == ring[start].x && ring[i].y > ring[start].y)) start = i;
        }
        std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(start), ring.end());
        ring.push_back(ring.front());
    };
    for (ResultPolygon& polygon : result) {
        back(polygon.points);
        for (PointRing& child : polygon.children) back(child);
    }
}

PolygonSetResult computeNfpInteger(const PolygonInput& a, const PolygonInput& b) {
    if (a.outline.empty() || b.outline.empty()) return {};
    if (cheaperTurned(a.outline, b.outline)) {
        PolygonSetResult result = computeNfpInteger(quarterTurned(a), quarterTurned(b));
        turnBack(result);
        return result;
    }
    requireSweepWithinLimits(a, b);
    const IntegerScale scale = nfpScale(a, b);
    const PreparedPolygon stationary = preparedPolygon(a, scale, 'A');
    const PreparedPolygon moving = preparedPolygon(b, scale, 'B');
    // These limits are tested for every sum ahead of noFitPaths, so an oversized case is refused
    // before any sum is built.
    requireSumWithinLimits(stationary.outline, moving.mirrored);
    // Fits in holes: the outside of each hole against the other outline.
    for (const Path& hole : stationary.holes) requireSumWithinLimits(reversed(hole), moving.mirrored);
    for (const Path& hole : moving.holes) requireSumWithinLimits(reversed(hole), stationary.mirrored);
    // The paths hold translations of B, so adding B's first point in sheet units turns them into
    // positions of that point.
    return regionsOf(noFitPaths(stationary, moving), scale, b.outline.front());
}

}  // namespace nfp
