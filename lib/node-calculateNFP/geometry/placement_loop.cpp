/*
 * Runs the placement of parts on one sheet around an engine that supplies the inner fits, the
 * candidate positions and the choice among them. runPlacement first refuses bad or oversized
 * input, then takes the parts in their given order: inner fit, no-fit polygons against the parts
 * already placed, free candidates, choice, and a last check against the sheet itself. Each placed
 * part joins the list and the bounds that later parts are fitted to, so a result depends on the
 * order of the input. The geometry helpers work in sheet units on doubles, except the sheet check,
 * which cuts scaled integers with Clipper.
 */
#include "placement_loop.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <polyclipping/clipper.hpp>

#include "integer_nfp.hpp"
#include "integer_polygon.hpp"
#include "integer_scale.hpp"

namespace nfp {

// Shoelace sum over each vertex and the one before it. With y upwards a counter-clockwise ring
// comes out negative: the unit square (0,0), (1,0), (1,1), (0,1) sums to -2 and gives -1. Callers
// that want a size take the absolute value. An empty ring gives 0.
double signedRingArea(const PointRing& ring) {
    const std::size_t n = ring.size();
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& p = ring[i];
        const Point& q = ring[(i + n - 1) % n];
        s += (p.x + q.x) * (q.y - p.y);
    }
    return s / 2.0;
}

namespace placement {

// The map points into the cache entries and copies no rings, so the cache must outlive it
// unchanged. Of two entries with the same pair and rotations the later one replaces the earlier,
// and the stored index names that later entry in the refusal message.
NfpMap buildNfpMap(const std::vector<NfpCacheEntry>& cache) {
    NfpMap map;
    map.reserve(cache.size());
    for (std::size_t i = 0; i < cache.size(); ++i) {
        const NfpCacheEntry& e = cache[i];
        bool usable = false;
        // One ring with area is enough. The test is for exactly zero, so a very thin ring still
        // counts as usable here and is left to blocksNothing later.
        for (const PointRing& ring : e.rings()) usable = usable || (ring.size() >= 3 && signedRingArea(ring) != 0.0);
        map[{e.A, e.B, e.Arotation, e.Brotation}] = {&e.rings(), i, usable};
    }
    return map;
}

// Widens the box by the polygon moved by t. The first point ever added sets all four sides, since
// the box has no meaningful limits until `any` is true; an empty polygon leaves it untouched.
void PlacedBounds::add(const PointRing& polygon, Point t) {
    for (const Point& p : polygon) {
        const double x = p.x + t.x, y = p.y + t.y;
        if (!any) {
            minX = maxX = x;
            minY = maxY = y;
            any = true;
            continue;
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
}

// Offsets of the part's box from its first vertex, the point that a candidate position stands for.
// A box from (10,10) to (14,12) with first vertex (10,10) gives 0, 4, 0, 2, so a candidate at
// (30,5) means a box from (30,5) to (34,7).
PartOffsets pointBounds(const PointRing& polygon) {
    const Bounds b = computeBounds(polygon);
    const Point ref = polygon.empty() ? Point{} : polygon.front();
    return {b.minX - ref.x, b.maxX - ref.x, b.minY - ref.y, b.maxY - ref.y};
}

namespace {

// Takes the maximum so far and returns it raised by this ring, so that calls can be chained over
// several rings.
double largestMagnitude(const PointRing& ring, double m) {
    for (const Point& p : ring) m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
    return m;
}

}  // namespace

// Cuts the usable sheet out of the moved part and measures what is left over. The part counts as
// inside when that remainder is no more than rounding along its outline could produce, so a part
// lying exactly on the sheet's edge passes.
bool placedInsideBin(const PointRing& polygon, Point t, const PointRing& bin, const std::vector<PointRing>& holes) {
    if (polygon.size() < 3 || bin.size() < 3) return false;
    // Starting at 1 keeps the scale and the allowance below well defined for tiny sheets or ones
    // with all coordinates zero.
    double m = largestMagnitude(bin, 1.0);
    for (const PointRing& hole : holes) m = largestMagnitude(hole, m);
    // An upper bound for every moved vertex without moving them: a part reaching 50 from the
    // origin and shifted by at most 30 on an axis stays within 80.
    m = std::max(m, largestMagnitude(polygon, 0.0) + std::max(std::fabs(t.x), std::fabs(t.y)));
    // 64-bit Clipper coordinates: far below its range even at 1e10 sheet units.
    const IntegerScale scale = IntegerScale::fitting(m, 1e17, Rounding::halfAwayFromZero, 1e7);
    auto path = [&](const PointRing& ring, Point shift) {
        ClipperLib::Path out;
        out.reserve(ring.size());
        for (const Point& p : ring) out.push_back(scale.toInt(p, shift));
        return out;
    };
    ClipperLib::Clipper clipper;
    clipper.AddPath(path(polygon, t), ClipperLib::ptSubject, true);
    // The bin less its holes is the clip; the part less that is what sticks out.
    ClipperLib::Paths sheet{path(bin, {})};
    for (const PointRing& hole : holes) {
        // A hole with fewer than three points encloses nothing and is left out.
        if (hole.size() >= 3) sheet.push_back(path(hole, {}));
    }
    ClipperLib::Clipper sheetClipper;
    sheetClipper.AddPath(sheet.front(), ClipperLib::ptSubject, true);
    for (std::size_t k = 1; k < sheet.size(); ++k) sheetClipper.AddPath(sheet[k], ClipperLib::ptClip, true);
    ClipperLib::Paths usable;
    // Without holes the outline itself is the usable sheet. Non-zero filling makes the turning
    // direction of the bin, the holes and the part irrelevant, so none of them has to be reversed
    // first.
    if (sheet.size() > 1) {
        sheetClipper.Execute(ClipperLib::ctDifference, usable, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    } else {
        usable = sheet;
    }
    clipper.AddPaths(usable, ClipperLib::ptClip, true);
    ClipperLib::Paths outside;
    clipper.Execute(ClipperLib::ctDifference, outside, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    double area = 0.0;
    // Clipper returns outer rings and holes with opposite signs, so the plain sum already takes
    // the holes off. Dividing by the factor twice brings the area back to sheet units.
    for (const ClipperLib::Path& p : outside) area += ClipperLib::Area(p);
    area = std::fabs(area) / (scale.factor() * scale.factor());
    double perimeter = 0.0;
    for (std::size_t i = 0, n = polygon.size(); i < n; ++i) {
        const Point& a = polygon[i];
        const Point& b = polygon[(i + 1) % n];
        perimeter += std::hypot(b.x - a.x, b.y - a.y);
    }
    // The allowance is a strip along the part's outline, eight rounding steps wide. With a step of
    // 0.000001 and a perimeter of 400 it comes to 0.0032 square units. It grows with the
    // coordinates, because the no-fit and inner-fit vertices are rounded more coarsely on larger
    // ones.
    const double roundingStep = m / kIntegerRange;
    return area <= 8.0 * roundingStep * perimeter;
}

// The stable sort keeps vertices with equal x in ring order, so the same input tries its first
// positions in the same order on every run.
std::vector<Point> verticesByX(const std::vector<PointRing>& rings) {
    std::vector<Point> out;
    for (const PointRing& ring : rings) out.insert(out.end(), ring.begin(), ring.end());
    std::stable_sort(out.begin(), out.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    return out;
}

// Limits the candidates to at most 201 while keeping both ends of the sorted list. 450 candidates
// give a step of 3: indices 0 to 447 make 150, and the last one is added for 151. Lists of 200 or
// fewer keep their order and all their points.
void thinCandidates(std::vector<Point>& candidates) {
    const std::size_t count = candidates.size();
    if (count <= 200) return;
    // Sorting first spreads the sample from left to right over the sheet; taken in the engine's
    // order, the steps could miss a whole region.
    std::sort(candidates.begin(), candidates.end(),
              [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    const std::size_t step = (count + 199) / 200;
    std::vector<Point> kept;
    kept.reserve(count / step + 2);
    for (std::size_t i = 0; i < count; i += step) kept.push_back(candidates[i]);
    const Point& last = candidates.back();
    // Compared by coordinates and not by index, so a duplicate of the last point that was already
    // kept is not added again.
    if (kept.back().x != last.x || kept.back().y != last.y) kept.push_back(last);
    candidates.swap(kept);
}

namespace {

// An edge with its bounding box worked out once, because the same edges are tested against many
// points and walked edges.
struct BlockedEdge {
    Point a, b;
    double minX, maxX, minY, maxY;
};

// Inside some region of the even-odd rings, and farther than `tolerance`
// from every edge.
bool strictlyBlocked(Point p, std::span<const BlockedEdge> edges, double tolerance) {
    bool inside = false;
    for (const BlockedEdge& e : edges) {
        // The box test spares the distance computation for far edges. One edge within the
        // tolerance settles the answer: a point on the boundary means two parts that touch, which
        // is allowed, whatever the crossings counted so far.
        if (p.x >= e.minX - tolerance && p.x <= e.maxX + tolerance && p.y >= e.minY - tolerance &&
            p.y <= e.maxY + tolerance && pointSegmentDistance(p.x, p.y, e.a.x, e.a.y, e.b.x, e.b.y) <= tolerance) {
            return false;
        }
        // Counts the edges crossed by a ray to the right. The half-open comparison of y counts a
        // vertex on the ray once for the two edges passing through it, and leaves out horizontal
        // edges, so the division cannot be by zero.
        if ((e.a.y > p.y) != (e.b.y > p.y) && p.x < (e.b.x - e.a.x) * (p.y - e.a.y) / (e.b.y - e.a.y) + e.a.x) {
            inside = !inside;
        }
    }
    return inside;
}

}  // namespace

// Treats all the blocked rings as one region, in which a ring inside another opens a free hole.
// Rings that must each block on their own belong in separate regions of the other overload.
std::vector<Point> freeEdgePoints(const std::vector<PointRing>& rings, const std::vector<PointRing>& blocked,
                                  double tolerance, const std::vector<PointRing>& closed) {
    return freeEdgePoints(rings, std::vector<std::vector<PointRing>>{blocked}, tolerance, closed);
}

// Free stretches of an edge can only begin or end where a blocked outline meets it. So each edge
// is split at its crossings with the blocked edges, and the split points and the edge's ends are
// kept if no region strictly contains them and they are off the closed rings.
std::vector<Point> freeEdgePoints(const std::vector<PointRing>& rings,
                                  const std::vector<std::vector<PointRing>>& blockedEach, double tolerance,
                                  const std::vector<PointRing>& closed) {
    auto appendEdges = [](std::vector<BlockedEdge>& edges, const std::vector<PointRing>& list) {
        for (const PointRing& ring : list) {
            for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
                const Point& a = ring[i];
                const Point& b = ring[(i + 1) % n];
                edges.push_back({a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
            }
        }
    };
    // Every region's edges in one list, each region a range of it.
    std::vector<BlockedEdge> edges;
    // Holds the end index of each region. Regions of 4 and 3 edges give 4 and 7, and the second
    // region is read as the range from 4 up to 7.
    std::vector<std::size_t> regionEnds;
    for (const std::vector<PointRing>& region : blockedEach) {
        appendEdges(edges, region);
        regionEnds.push_back(edges.size());
    }
    auto blockedAt = [&](Point p) {
        std::size_t begin = 0;
        // Each region is tested apart from the others, so its crossings cannot cancel those of an
        // overlapping one, as they would in a single even-odd count.
        for (const std::size_t end : regionEnds) {
            if (strictlyBlocked(p, std::span<const BlockedEdge>(edges.data() + begin, end - begin), tolerance)) {
                return true;
            }
            begin = end;
        }
        return false;
    };
    std::vector<BlockedEdge> closedEdges;
    appendEdges(closedEdges, closed);
    auto insideOrOnClosed = [&](Point p) {
        if (closedEdges.empty()) return false;
        // Blocked unless strictly outside: off every edge, and outside.
        bool inside = false;
        // Here nearness to an edge blocks the point, the reverse of strictlyBlocked, where it
        // frees it.
        for (const BlockedEdge& e : closedEdges) {
            if (pointSegmentDistance(p.x, p.y, e.a.x, e.a.y, e.b.x, e.b.y) <= tolerance) return true;
            if ((e.a.y > p.y) != (e.b.y > p.y) && p.x < (e.b.x - e.a.x) * (p.y - e.a.y) / (e.b.y - e.a.y) + e.a.x) {
                inside = !inside;
            }
        }
        return inside;
    };
    std::vector<Point> out;
    std::vector<double> ts;
    for (const PointRing& ring : rings) {
        for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
            const Point& a = ring[i];
            const Point& b = ring[(i + 1) % n];
            const Point d{b.x - a.x, b.y - a.y};
            const double length2 = d.x * d.x + d.y * d.y;
            // Both ends are tried for every edge, even one of zero length. A ring's vertex can
            // therefore come out more than once, from the two edges that meet there; the list is
            // not freed of duplicates.
            ts.assign({0.0, 1.0});
            if (length2 > 0.0) {
                const double lo = std::min(a.x, b.x) - tolerance, hi = std::max(a.x, b.x) + tolerance;
                const double loY = std::min(a.y, b.y) - tolerance, hiY = std::max(a.y, b.y) + tolerance;
                for (const BlockedEdge& e : edges) {
                    if (e.maxX < lo || e.minX > hi || e.maxY < loY || e.minY > hiY) continue;
                    const Point s{e.b.x - e.a.x, e.b.y - e.a.y};
                    const double denominator = d.x * s.y - d.y * s.x;
                    const Point w{e.a.x - a.x, e.a.y - a.y};
                    // The cross product is compared with the product of both lengths, so the limit
                    // is on the sine of the angle and does not depend on the edges' size. A
                    // blocked edge of zero length also lands here, which keeps the division below
                    // from being by zero.
                    if (std::fabs(denominator) <= 1e-12 * std::sqrt(length2 * (s.x * s.x + s.y * s.y))) {
                        // Parallel: where the blocked edge's ends fall along this one.
                        for (const Point& q : {e.a, e.b}) {
                            // Projects the end onto this edge. From (0,0) to (10,0), an end at
                            // (4,0) gives 40 / 100 = 0.4. An end slightly off the line adds a
                            // split point too, which does no harm because every point is tested
                            // before it is kept.
                            const double t = ((q.x - a.x) * d.x + (q.y - a.y) * d.y) / length2;
                            if (t > 0.0 && t < 1.0) ts.push_back(t);
                        }
                        continue;
                    }
                    // Solves a + t*d = e.a + u*s with cross products. For the edge (0,0) to (10,0)
                    // and a blocked edge (4,-1) to (4,1) the denominator is 20, t is 8 / 20 = 0.4
                    // and u is 10 / 20 = 0.5, so they meet at (4,0).
                    const double t = (w.x * s.y - w.y * s.x) / denominator;
                    const double u = (w.x * d.y - w.y * d.x) / denominator;
                    // The slack on u keeps a crossing right at a blocked corner from being lost to
                    // rounding. t needs none, since both ends are in the list already.
                    if (t > 0.0 && t < 1.0 && u >= -1e-12 && u <= 1.0 + 1e-12) ts.push_back(t);
                }
            }
            std::sort(ts.begin(), ts.end());
            for (std::size_t k = 0; k < ts.size(); ++k) {
                if (k > 0 && ts[k] == ts[k - 1]) continue;
                const Point p{a.x + ts[k] * d.x, a.y + ts[k] * d.y};
                if (!blockedAt(p) && !insideOrOnClosed(p)) out.push_back(p);
            }
        }
    }
    return out;
}

// True for a ring that is both small in area and a sliver. `area` and `minArea` must share one
// unit, scaled or sheet, while `ring` and `step` are in sheet units. The negated comparison sends
// an area that is not a number on to the sliver test.
bool blocksNothing(const PointRing& ring, double area, double minArea, double step) {
    return !(std::fabs(area) > minArea) && isSliver(ring, step);
}

// Gives the no-fit rings of the placed parts, moved into place, each as its own region. nfps[j]
// must belong to placed[j]. Returns nothing when testing them would take too much work, and the
// caller must then block with something else, such as the union; an empty list, by contrast, means
// that nothing blocks the walked edges.
std::optional<std::vector<std::vector<PointRing>>> placedNfpRegions(const std::vector<PlacedPart>& placed,
                                                     const std::vector<const std::vector<PointRing>*>& nfps,
                                                     const std::vector<const std::vector<PointRing>*>& walked,
                                                     double tolerance, double minArea, double step) {
    struct Box {
        double minX, minY, maxX, maxY;
    };
    std::vector<Box> walkedEdges;
    for (const std::vector<PointRing>* rings : walked) {
        for (const PointRing& ring : *rings) {
            for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
                const Point& a = ring[i];
                const Point& b = ring[(i + 1) % n];
                walkedEdges.push_back({std::min(a.x, b.x) - tolerance, std::min(a.y, b.y) - tolerance,
                                       std::max(a.x, b.x) + tolerance, std::max(a.y, b.y) + tolerance});
            }
        }
    }
    std::vector<std::vector<PointRing>> each;
    std::size_t edges = 0;
    for (std::size_t j = 0; j < placed.size(); ++j) {
        const Point t = placed[j].translation;
        std::vector<PointRing> rings;
        // An inside-out box: the first point sets every side, and if all rings are skipped it
        // meets no edge.
        Box box{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const PointRing& ring : *nfps[j]) {
            if (ring.size() < 3 || blocksNothing(ring, signedRingArea(ring), minArea, step)) continue;
            PointRing moved;
            moved.reserve(ring.size());
            for (const Point& v : ring) {
                moved.push_back({v.x + t.x, v.y + t.y});
                box = {std::min(box.minX, moved.back().x), std::min(box.minY, moved.back().y),
                       std::max(box.maxX, moved.back().x), std::max(box.maxY, moved.back().y)};
            }
            rings.push_back(std::move(moved));
        }
        // A part whose no-fit box meets no walked edge blocks none of its points.
        const bool near = std::any_of(walkedEdges.begin(), walkedEdges.end(), [&](const Box& e) {
            return e.minX <= box.maxX && e.maxX >= box.minX && e.minY <= box.maxY && e.maxY >= box.minY;
        });
        if (rings.empty() || !near) continue;
        for (const PointRing& ring : rings) edges += ring.size();
        // Checked after each part that is near, so the work stops as soon as the limit is passed
        // instead of after collecting everything. Parts skipped above add nothing to the count.
        if (walkedEdges.size() * (edges + 1) > kMaxEdgeWork) return std::nullopt;
        // Every ring a region of its own, filled, as in the union: no ring
        // of a no-fit polygon opens a hole in another.
        for (PointRing& ring : rings) each.push_back({std::move(ring)});
    }
    return each;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Uses to_chars so that the decimal point does not change with the locale. A value whose digits do
// not fit the buffer is written as "nan" too.
std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "nan";
    return std::string(buffer, r.ptr);
}

// The whole line goes out in one write and is flushed at once, so a reader of the output can
// follow a run while it is still placing.
void logLine(const std::string& tag, const std::string& text) {
    const std::string line = tag + " " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

namespace {

// Why a part found no place. All reasons count alike towards the early exit; they differ in the
// message logged there.
enum class Failure { none, noInnerFit, missingNfps, noCandidates };

std::string str(std::size_t v) { return std::to_string(v); }

}  // namespace

// Throws before any inner fit is computed. The point limits come first and keep the products below
// small. A bin of 100 points with two shapes of 50 and 30 points makes 5000 + 3000 = 8000 edge
// pairs.
void requireWorkWithinLimits(const NfpPlacementInput& input) {
    std::size_t binPoints = input.bin.size();
    for (const PointRing& hole : input.binHoles) binPoints += hole.size();
    if (binPoints > kMaxPolygonPoints) {
        throw PlacementRefusal("binPolygon: " + str(binPoints) + " points (its holes included), more than the " +
                               str(kMaxPolygonPoints) + " taken");
    }
    // Each shape's inner fit sums the bin with the part.
    std::unordered_map<ShapeKey, std::size_t, ShapeKeyHash> shapes;
    for (std::size_t i = 0; i < input.parts.size(); ++i) {
        const std::size_t n = input.parts[i].polygon.size();
        if (n > kMaxPolygonPoints) {
            throw PlacementRefusal("paths[" + str(i) + "].polygon: " + str(n) + " points, more than the " +
                                   str(kMaxPolygonPoints) + " taken");
        }
        // Copies with the same source and rotation share one key and are counted once; a repeated
        // key leaves the first entry as it is.
        shapes.emplace(ShapeKey{input.parts[i].source, input.parts[i].rotation}, n);
    }
    std::size_t pairs = 0;
    for (const auto& [key, n] : shapes) pairs += binPoints * n;
    if (pairs > kMaxEdgePairs) {
        throw PlacementRefusal("binPolygon, paths: the inner fits of " + str(shapes.size()) + " shapes make " +
                               str(pairs) + " edge pairs with the bin, more than the " + str(kMaxEdgePairs) +
                               " taken");
    }
}

NfpPlacementResult runPlacement(const NfpPlacementInput& input, Engine& engine) {
    const Clock::time_point start = Clock::now();
    const std::vector<NfpPart>& parts = input.parts;
    const std::size_t count = parts.size();
    NfpPlacementResult result;
    result.placements.reserve(count);
    // Set before the early returns below, so that a sheet without area still reports every part as
    // unplaced.
    result.numUnplaced = static_cast<int32_t>(count);
    if (count == 0) return result;

    const NfpMap nfpMap = buildNfpMap(input.nfpCache);
    // A bin that crosses itself, or a flat one, is refused before its area
    // (zero for a symmetric bow-tie) could pass for an empty sheet.
    if (input.bin.size() >= 3) {
        switch (sheetRingFault(input.bin)) {
            case RingFault::crosses: throw PlacementRefusal("binPolygon: the outline crosses or touches itself");
            case RingFault::noArea: throw PlacementRefusal("binPolygon: the outline has no area");
            case RingFault::none: break;
        }
    }
    const double binArea = std::fabs(signedRingArea(input.bin));
    // Written as a negated comparison so that an area that is not a number returns here too. A bin
    // with fewer than three points has area 0 and also ends here, with no placements and no
    // exception.
    if (!(binArea >= 0.001)) return result;
    requireWorkWithinLimits(input);

    engine.setup(binArea);
    const NfpPlacerSettings& s = input.settings;
    // Settings below 1 count as not given and take the defaults, 10 failures and 30000 ms.
    const int32_t maxFailures = s.maxConsecutiveFailures >= 1 ? s.maxConsecutiveFailures : 10;
    const int32_t timeoutMs = s.timeoutMs >= 1 ? s.timeoutMs : 30000;
    result.fitness = 1.0;
    const std::string& tag = engine.tag();
    logLine(tag, "Starting: " + str(count) + " paths, spacing=" + fixed(s.spacing, 4) +
                     ", timeout=" + std::to_string(timeoutMs) + "ms");

    std::vector<PlacedPart> placed;
    placed.reserve(count);
    PlacedBounds bounds;
    int32_t failures = 0;
    std::vector<const std::vector<PointRing>*> nfps;
    for (std::size_t i = 0; i < count; ++i) {
        engine.beginPart();
        // The clock is read before parts 5, 10, 15 and so on. The first five parts are tried
        // whatever the timeout, and a run can go over it by the time of up to five parts. What has
        // been placed by then is still returned.
        if (i > 0 && i % 5 == 0) {
            const double elapsed = millisecondsSince(start);
            if (elapsed > timeoutMs) {
                logLine(tag, "Timeout after " + fixed(elapsed, 1) + "ms at part " + str(i) + "/" +
                                 str(count) + ", placed=" + str(placed.size()));
                break;
            }
        }
        const NfpPart& part = parts[i];
        const ShapeKey key{part.source, part.rotation};
        const Point ref = part.polygon.empty() ? Point{} : part.polygon.front();
        // A part without area, or one whose outline crosses itself, cannot be
        // placed: it stays unplaced and does not count as a failure of the bin.
        if (part.polygon.size() < 3 || !(std::fabs(signedRingArea(part.polygon)) > 0.0)) {
            logLine(tag, "Part " + str(i) + " (id " + std::to_string(part.id) + ") skipped: fewer than 3 points or no area");
            continue;
        }
        bool fits = false;
        try {
            fits = engine.innerFit(i, part, key);
        } catch (const InvalidPolygon& e) {
            // A fault in polygon A is the sheet's own and would return with every part, so the
            // whole run is refused. A fault in the part skips that part alone, without counting as
            // a failure.
            if (e.polygon == 'A') {
                throw PlacementRefusal((e.hole < 0 ? std::string("binPolygon") : "binChildren[" + str(e.hole) + "]") +
                                       ": " + e.reason());
            }
            logLine(tag, "Part " + str(i) + " (id " + std::to_string(part.id) + ") skipped: " + e.reason());
            continue;
        } catch (const WorkLimit& e) {
            throw PlacementRefusal("binPolygon, paths[" + str(i) + "].polygon: " + e.what());
        }
        Failure failure = Failure::none;
        Point t{};
        if (!fits) {
            failure = Failure::noInnerFit;
        } else if (placed.empty()) {
            // The leftmost inner-fit vertex, unless the part would leave the
            // bin there; then the next one to the right.
            failure = Failure::noCandidates;
            for (const Point& v : engine.firstVertices(key)) {
                // Candidates say where the part's first vertex goes, while placements are
                // translations: a vertex at (5,5) with a reference point at (2,1) becomes a shift
                // of (3,4).
                const Point at{v.x - ref.x, v.y - ref.y};
                if (placedInsideBin(part.polygon, at, input.bin, input.binHoles)) {
                    t = at;
                    failure = Failure::none;
                    break;
                }
            }
        } else {
            nfps.clear();
            // The placed part is A and the new one is B, and the key depends on that order. One
            // missing pair fails the part even if all others are there, since nothing would keep
            // it off that one neighbour.
            for (const PlacedPart& p : placed) {
                const auto found = nfpMap.find({p.part->id, part.id, p.part->rotation, part.rotation});
                if (found == nfpMap.end()) {
                    failure = Failure::missingNfps;
                    break;
                }
                if (!found->second.usable) {
                    throw PlacementRefusal("nfpCache[" + str(found->second.index) + "] (A " + std::to_string(p.part->id) +
                                           ", B " + std::to_string(part.id) + ", Arotation " +
                                           std::to_string(p.part->rotation) + ", Brotation " +
                                           std::to_string(part.rotation) +
                                           "): the no-fit polygon is empty; the two parts would be placed blind");
                }
                nfps.push_back(found->second.nfp);
            }
            if (failure == Failure::none) {
                std::vector<Point> candidates = engine.freeCandidates(key, placed, nfps);
                if (candidates.empty()) {
                    failure = Failure::noCandidates;
                } else {
                    thinCandidates(candidates);
                    const std::size_t offered = candidates.size();
                    // The chosen position is checked against the bin; one that
                    // leaves it gives way to the next best.
                    failure = Failure::noCandidates;
                    // Ends in any case: each pass finds a position, removes at least one
                    // candidate, or breaks off. The failure set above stands unless a position
                    // passes.
                    while (!candidates.empty()) {
                        t = engine.choose(candidates, ref, bounds, pointBounds(part.polygon));
                        if (placedInsideBin(part.polygon, t, input.bin, input.binHoles)) {
                            failure = Failure::none;
                            break;
                        }
                        // The exact comparison works because the shift is computed by the same
                        // subtraction as in the choice. Duplicates of the rejected position go
                        // with it and are not checked again.
                        const std::size_t dropped = std::erase_if(
                            candidates, [&](const Point& c) { return c.x - ref.x == t.x && c.y - ref.y == t.y; });
                        if (dropped == 0) break;  // a score that names no candidate: nothing more to try
                    }
                    if (failure == Failure::none) engine.placedByScore(i, count, offered);
                }
            }
        }
        if (failure == Failure::none) {
            result.placements.push_back({t.x, t.y, part.id, part.rotation});
            // Keeps a pointer into input.parts, which must stay unchanged during the run. The
            // order of this list is the order of `nfps` for later parts, and an engine may rely on
            // it growing only at the end.
            placed.push_back({&part, t});
            bounds.add(part.polygon, t);
            // Failures count in a row: one placed part starts the count again. Below the limit a
            // failed part is passed over, and the next one is tried on the same sheet.
            failures = 0;
            continue;
        }
        if (++failures >= maxFailures) {
            switch (failure) {
                case Failure::noInnerFit:
                    logLine(tag, "Early exit: " + std::to_string(failures) + " consecutive failures at part " + str(i));
                    break;
                case Failure::missingNfps:
                    logLine(tag, "Early exit: missing NFPs at part " + str(i));
                    break;
                default:
                    logLine(tag, "Early exit: no candidates at part " + str(i) + "/" + str(count) +
                                     ", placed=" + str(placed.size()));
                    break;
            }
            break;
        }
    }

    result.numPlaced = static_cast<int32_t>(placed.size());
    // Covers failed and skipped parts as well as those not reached after a timeout or early exit.
    result.numUnplaced = static_cast<int32_t>(count - placed.size());
    // Each unplaced part adds 2, and the width used adds its share of the bin's area. With 3 parts
    // unplaced, a width of 50 and an area of 5000 the result is 1 + 6 + 0.01 = 7.01. Without any
    // placement there is no width to add.
    result.fitness = 1.0 + 2.0 * result.numUnplaced;
    if (bounds.any) result.fitness += (bounds.maxX - bounds.minX) / binArea;
    result.durationMs = millisecondsSince(start);
    logLine(tag, "Complete: " + std::to_string(result.numPlaced) + " placed, " +
                     std::to_string(result.numUnplaced) + " unplaced, fitness=" + fixed(result.fitness, 4) +
                     ", time=" + fixed(result.durationMs, 1) + "ms");
    return result;
}

}  // namespace placement
}  // namespace nfp
