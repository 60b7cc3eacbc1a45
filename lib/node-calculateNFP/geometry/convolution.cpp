/*
 * Computes Minkowski sums, differences and fit regions of integer rings, with exact turn tests of
 * its own and Clipper for the unions. Rings are expected to have passed ringFault and cleanRing
 * and to run counter-clockwise. minkowskiSum walks the convolution into closed cycles and keeps
 * what a positive-winding union covers; it turns to edge pairs when a walk does not close and to
 * convex pieces of one ring when the convolution grows long. requireSumWithinLimits counts the
 * same work beforehand and throws WorkLimit, and fitRegion applies the sum to the outside of a
 * container.
 */
#include "convolution.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace nfp {

using ClipperLib::cInt;
using ClipperLib::IntPoint;

namespace {

using Wide = __int128;

// A negative hole index means the outline, while the enclosing fault is tested first because its
// text always names a hole. Polygon 'A', hole 2 and noArea give "A.children[2]: the hole has no
// area".
std::string invalidRingText(char polygon, int hole, InvalidPolygon::Fault fault) {
    const bool crosses = fault == InvalidPolygon::Fault::crosses;
    std::string name(1, polygon);
    if (fault == InvalidPolygon::Fault::enclosing) {
        return name + ".children[" + std::to_string(hole) +
               "]: the hole overlaps other holes around part of the polygon; give their outline as one hole";
    }
    if (hole < 0) return name + (crosses ? ": the outline crosses or touches itself" : ": the outline has no area");
    return name + ".children[" + std::to_string(hole) + "]" +
           (crosses ? ": the hole crosses or touches itself" : ": the hole has no area");
}

struct Vec {
    cInt x, y;
};

Vec operator-(const IntPoint& a, const IntPoint& b) { return {a.X - b.X, a.Y - b.Y}; }

// The product of two 64-bit differences can need twice the bits, so one factor is widened before
// multiplying; a product that wrapped could flip the sign of a turn.
Wide cross(Vec a, Vec b) { return Wide(a.x) * b.y - Wide(a.y) * b.x; }
Wide dot(Vec a, Vec b) { return Wide(a.x) * b.x + Wide(a.y) * b.y; }
int sign(Wide v) { return (v > 0) - (v < 0); }

int orient(const IntPoint& a, const IntPoint& b, const IntPoint& c) { return sign(cross(b - a, c - a)); }

// Only a bounding-box test: it means "on the segment" just for a p already known to be collinear
// with a and b, as segmentsMeet makes sure.
bool onSegment(const IntPoint& a, const IntPoint& b, const IntPoint& p) {
    return std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
           p.Y <= std::max(a.Y, b.Y);
}

// Closed segments a-b and c-d share at least one point (exact).
bool segmentsMeet(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d) {
    const int o1 = orient(a, b, c), o2 = orient(a, b, d);
    const int o3 = orient(c, d, a), o4 = orient(c, d, b);
    // Each segment's ends differ in side against the other's line, which covers proper crossings
    // and an end touching from one side. Segments on one line have four zeros and are left to the
    // range tests below.
    if (o1 != o2 && o3 != o4) return true;
    return (o1 == 0 && onSegment(a, b, c)) || (o2 == 0 && onSegment(a, b, d)) || (o3 == 0 && onSegment(c, d, a)) ||
           (o4 == 0 && onSegment(c, d, b));
}

// Drops consecutive repeats and a closing point equal to the first: A, B, B, C, A becomes A, B, C.
// A point visited again later stays, so ringFault can still see that touch.
Path withoutRepeats(const Path& input) {
    Path ring;
    ring.reserve(input.size());
    for (const IntPoint& p : input) {
        if (ring.empty() || !(ring.back() == p)) ring.push_back(p);
    }
    while (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    return ring;
}

// d lies in the counter-clockwise sector from a to b (less than half a turn),
// strictly inside, or along a (closedAtA) or along b (otherwise).
bool inSector(Vec a, Vec b, Vec d, bool closedAtA) {
    const Wide ad = cross(a, d), db = cross(d, b);
    if (ad > 0 && db > 0) return true;
    // A zero cross product also fits the opposite direction, so the dot product has to be
    // positive. With a = (1, 0) and b = (0, 1), d = (2, 0) is in only when closed at a, (0, 3)
    // only when closed at b, and (-1, 0) in neither case.
    if (closedAtA) return ad == 0 && dot(a, d) > 0;
    return db == 0 && dot(d, b) > 0;
}

// Turned counter-clockwise so that overlapping rings add up in a positive-winding union instead of
// cancelling each other; rings without area are dropped.
void addPositive(Paths& out, Path path) {
    if (path.size() < 3) return;
    const double area = ClipperLib::Area(path);
    if (area == 0) return;
    if (area < 0) ClipperLib::ReversePath(path);
    out.push_back(std::move(path));
}

// Keeps the points whose winding number is above zero. The direction of each input path therefore
// matters: clockwise loops of a convolution take winding away.
Paths unitePositive(const Paths& paths) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    Paths out;
    clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftPositive, ClipperLib::pftPositive);
    return out;
}

std::string tooManyEdges() {
    return "the convolution of the two outlines has more than " + std::to_string(kMaxConvolutionEdges) +
           " edges; give the outlines fewer points";
}

}  // namespace

InvalidPolygon::InvalidPolygon(char polygonName, int holeIndex, Fault f)
    : std::invalid_argument(invalidRingText(polygonName, holeIndex, f)), polygon(polygonName), hole(holeIndex),
      fault(f) {}

// Repeats the wording of invalidRingText without the polygon and hole prefix, so a change to one
// text belongs in both.
const char* InvalidPolygon::reason() const {
    if (fault == Fault::enclosing) {
        return "the hole overlaps other holes around part of the polygon; give their outline as one hole";
    }
    if (fault == Fault::noArea) return hole < 0 ? "the outline has no area" : "the hole has no area";
    return hole < 0 ? "the outline crosses or touches itself" : "the hole crosses or touches itself";
}

// Removes repeats and every point collinear with its neighbours, spikes included, and goes round
// again until nothing changes, as a removal can straighten a corner already passed. (0, 0), (2,
// 0), (4, 0), (4, 4) loses (2, 0). Returns an empty ring when fewer than three points are left.
Path cleanRing(const Path& input) {
    Path ring = withoutRepeats(input);
    bool changed = true;
    while (changed && ring.size() >= 3) {
        changed = false;
        Path kept;
        kept.reserve(ring.size());
        const std::size_t n = ring.size();
        for (std::size_t i = 0; i < n; ++i) {
            // Compared with the last kept point rather than the raw predecessor, so a straight run
            // is measured from its real corner. Only while nothing is kept yet does it look back
            // to the ring's last point.
            const IntPoint& a = kept.empty() ? ring[(i + n - 1) % n] : kept.back();
            const IntPoint& b = ring[i];
            const IntPoint& c = ring[(i + 1) % n];
            if (b == a || orient(a, b, c) == 0) {
                changed = true;
                continue;
            }
            kept.push_back(b);
        }
        ring.swap(kept);
        // The first point may now sit straight between the last and the second.
    }
    if (ring.size() < 3) return {};
    return ring;
}

RingFault ringFault(const Path& input) {
    Path ring = withoutRepeats(input);
    std::size_t n = ring.size();
    if (n < 3) return RingFault::noArea;
    bool flat = true;
    // The first two points differ, since repeats are gone, so they define a line; the ring is flat
    // when every other point lies on it.
    for (std::size_t k = 2; k < n && flat; ++k) flat = orient(ring[0], ring[1], ring[k]) == 0;
    if (flat) return RingFault::noArea;
    // Neighbours that fold back (collinear, turning around) cross; points
    // straight between their neighbours add nothing and are dropped, so that
    // long straight runs of points do not crowd the sweep.
    for (std::size_t i = 0; i < n; ++i) {
        const IntPoint& a = ring[i];
        const IntPoint& b = ring[(i + 1) % n];
        const IntPoint& c = ring[(i + 2) % n];
        if (orient(a, b, c) == 0 && dot(b - a, c - b) < 0) return RingFault::crosses;
    }
    ring = cleanRing(ring);
    n = ring.size();
    if (n < 3) return RingFault::noArea;
    // Swept along the axis that fewer edges span at once (a comb whose teeth
    // stand along y is swept along x, and the other way round).
    Wide spanX = 0, spanY = 0;
    cInt x0 = ring[0].X, x1 = x0, y0 = ring[0].Y, y1 = y0;
    // spanX / width is compared with spanY / height below by multiplying across, which keeps the
    // choice in integers; the floor of 1 keeps a zero extent from wiping out a product.
    for (std::size_t i = 0; i < n; ++i) {
        const IntPoint& a = ring[i];
        const IntPoint& b = ring[(i + 1) % n];
        spanX += a.X > b.X ? a.X - b.X : b.X - a.X;
        spanY += a.Y > b.Y ? a.Y - b.Y : b.Y - a.Y;
        x0 = std::min(x0, a.X), x1 = std::max(x1, a.X), y0 = std::min(y0, a.Y), y1 = std::max(y1, a.Y);
    }
    // Edges spanning a line across x, on average: spanX / width.
    const bool alongX = spanX * Wide(std::max<cInt>(1, y1 - y0)) <= spanY * Wide(std::max<cInt>(1, x1 - x0));
    struct Edge {
        cInt lo, hi, otherLo, otherHi;
        std::size_t index;
    };
    std::vector<Edge> edges(n);
    for (std::size_t i = 0; i < n; ++i) {
        const IntPoint& a = ring[i];
        const IntPoint& b = ring[(i + 1) % n];
        const cInt ax = alongX ? a.X : a.Y, bx = alongX ? b.X : b.Y;
        const cInt ay = alongX ? a.Y : a.X, by = alongX ? b.Y : b.X;
        edges[i] = {std::min(ax, bx), std::max(ax, bx), std::min(ay, by), std::max(ay, by), i};
    }
    // In order of lo, an edge that ends before the current one starts also ends before all later
    // ones and can leave the active list for good. The comparison for leaving is strict, so edges
    // that only touch are still tested.
    std::sort(edges.begin(), edges.end(), [](const Edge& p, const Edge& q) { return p.lo < q.lo; });
    std::vector<const Edge*> active;
    for (const Edge& e : edges) {
        std::erase_if(active, [&](const Edge* f) { return f->hi < e.lo; });
        for (const Edge* f : active) {
            if (f->otherHi < e.otherLo || e.otherHi < f->otherLo) continue;
            const std::size_t i = std::min(e.index, f->index), j = std::max(e.index, f->index);
            // i is below j, so neighbours are j = i + 1 or the closing pair 0 and n - 1. They
            // always meet at their common point and would be reported as a crossing.
            if (j == i + 1 || (i == 0 && j == n - 1)) continue;  // neighbours share their end
            if (segmentsMeet(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n])) return RingFault::crosses;
        }
        active.push_back(&e);
    }
    return RingFault::none;
}

// Sums twice the signed area exactly: the unit square (0, 0), (1, 0), (1, 1), (0, 1) gives 2. A
// ring without area answers false, like a clockwise one.
bool counterClockwise(const Path& ring) {
    Wide twice = 0;
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        const IntPoint& p = ring[i];
        const IntPoint& q = ring[(i + 1) % n];
        twice += Wide(p.X) * q.Y - Wide(q.X) * p.Y;
    }
    return twice > 0;
}

// Collects the edges of one ring that fit the corners of the other, then joins them into closed
// cycles. Returns false when a walk finds no unused edge to go on with, and true with nothing
// added when a ring has fewer than three points.
bool appendConvolution(const Path& p, const Path& q, Paths& out) {
    const std::size_t n = p.size(), m = q.size();
    if (n < 3 || m < 3) return true;
    std::vector<Vec> dp(n), dq(m);
    for (std::size_t i = 0; i < n; ++i) dp[i] = p[(i + 1) % n] - p[i];
    for (std::size_t j = 0; j < m; ++j) dq[j] = q[(j + 1) % m] - q[j];
    // Node (i, j) is the point p[i] + q[j].
    struct Edge {
        uint64_t from, to;
    };
    std::vector<Edge> edges;
    // Packs a pair into one sortable number, which point unpacks by division and remainder: with m
    // = 5, node (2, 3) is 13, and 13 / 5 = 2, 13 % 5 = 3.
    auto node = [m](std::size_t i, std::size_t j) { return uint64_t(i) * m + j; };
    // Edges of P moved to vertices of Q. Ties between parallel edges are broken
    // as if P were turned a hair counter-clockwise, so the chain stays closed.
    for (std::size_t j = 0; j < m; ++j) {
        // u enters vertex j and v leaves it. At a convex corner the edges of P pointing between u
        // and v are moved there; at a reflex corner the sector is taken from v to u and the edge
        // is entered backwards.
        const Vec u = dq[(j + m - 1) % m], v = dq[j];
        const bool convex = cross(u, v) > 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t i2 = (i + 1) % n;
            if (convex) {
                if (inSector(u, v, dp[i], true)) edges.push_back({node(i, j), node(i2, j)});
            } else if (inSector(v, u, dp[i], true)) {
                edges.push_back({node(i2, j), node(i, j)});
            }
        }
        if (edges.size() > kMaxConvolutionEdges) throw WorkLimit(tooManyEdges());
    }
    // Edges of Q moved to vertices of P.
    for (std::size_t i = 0; i < n; ++i) {
        const Vec u = dp[(i + n - 1) % n], v = dp[i];
        const bool convex = cross(u, v) > 0;
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t j2 = (j + 1) % m;
            if (convex) {
                // Closed at the other end than the loop above. For parallel edges i of P and j of
                // Q at convex corners, the chain runs (i, j), (i, j + 1), (i + 1, j + 1): Q's edge
                // first, then P's, each taken once. The same flag in both loops would break the
                // chain there.
                if (inSector(u, v, dq[j], false)) edges.push_back({node(i, j), node(i, j2)});
            } else if (inSector(v, u, dq[j], false)) {
                edges.push_back({node(i, j2), node(i, j)});
            }
        }
        if (edges.size() > kMaxConvolutionEdges) throw WorkLimit(tooManyEdges());
    }
    // Every node has as many edges in as out: walk closed cycles.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.from < b.from; });
    std::vector<bool> used(edges.size(), false);
    // The index of the first edge leaving the node; for a node without one it is where such an
    // edge would stand, so the caller has to check from again.
    auto firstFrom = [&](uint64_t id) {
        return std::lower_bound(edges.begin(), edges.end(), id, [](const Edge& e, uint64_t v) { return e.from < v; }) -
               edges.begin();
    };
    std::vector<std::size_t> cursor;  // per edge run: the next edge of its node to try
    cursor.resize(edges.size());
    // Only the entry at the first edge of a node's run is used. It moves forward and never back,
    // so a node passed many times does not have its used edges scanned anew.
    for (std::size_t k = 0; k < edges.size(); ++k) cursor[k] = k;
    auto point = [&](uint64_t id) {
        const IntPoint& a = p[id / m];
        const IntPoint& b = q[id % m];
        return IntPoint(a.X + b.X, a.Y + b.Y);
    };
    for (std::size_t start = 0; start < edges.size(); ++start) {
        if (used[start]) continue;
        Path cycle;
        const uint64_t origin = edges[start].from;
        cycle.push_back(point(origin));
        std::size_t e = start;
        for (std::size_t steps = 0;; ++steps) {
            if (steps > edges.size()) return false;
            used[e] = true;
            const uint64_t at = edges[e].to;
            // A walk ends at its first return to the origin; other unused edges leaving that node
            // begin cycles of their own later.
            if (at == origin) break;
            cycle.push_back(point(at));
            std::size_t k = static_cast<std::size_t>(firstFrom(at));
            std::size_t& c = cursor[k];
            while (c < edges.size() && edges[c].from == at && used[c]) ++c;
            if (c >= edges.size() || edges[c].from != at) return false;
            e = c;
        }
        if (cycle.size() >= 3) out.push_back(std::move(cycle));
    }
    return true;
}

// Each edge of p swept along each edge of q is a parallelogram, and together they cover the sums
// of boundary points. withCopies adds each ring moved by the other's first point, which fills the
// inside the parallelograms leave open. Two axis-parallel squares make 16 pairs, of which the 8
// parallel ones have no area and are dropped.
void appendEdgePairs(const Path& p, const Path& q, bool withCopies, Paths& out) {
    const std::size_t n = p.size(), m = q.size();
    if (n * m > kMaxConvolutionEdges) throw WorkLimit(tooManyEdges());
    for (std::size_t i = 0; i < n; ++i) {
        const IntPoint& a = p[i];
        const IntPoint& a2 = p[(i + 1) % n];
        for (std::size_t j = 0; j < m; ++j) {
            const IntPoint& b = q[j];
            const IntPoint& b2 = q[(j + 1) % m];
            addPositive(out, {IntPoint(a.X + b.X, a.Y + b.Y), IntPoint(a2.X + b.X, a2.Y + b.Y),
                              IntPoint(a2.X + b2.X, a2.Y + b2.Y), IntPoint(a.X + b2.X, a.Y + b2.Y)});
        }
    }
    if (!withCopies) return;
    Path moved;
    for (const IntPoint& a : p) moved.push_back(IntPoint(a.X + q[0].X, a.Y + q[0].Y));
    addPositive(out, std::move(moved));
    moved = {};
    for (const IntPoint& b : q) moved.push_back(IntPoint(b.X + p[0].X, b.Y + p[0].Y));
    addPositive(out, std::move(moved));
}

namespace {

// Largest ring cut into convex pieces.
constexpr std::size_t kMaxSplitPoints = 4000;

// Counts right turns, which are the reflex corners only if the ring runs counter-clockwise.
std::size_t reflexCount(const Path& ring) {
    std::size_t count = 0;
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        if (orient(ring[(i + n - 1) % n], ring[i], ring[(i + 1) % n]) < 0) ++count;
    }
    return count;
}

}  // namespace

std::string tangledText() {
    return "the outlines are too tangled to merge in time (their convolution's edges times the most of them "
           "across one line pass " + std::to_string(static_cast<long long>(kMaxSweepWork)) + "); give the outlines fewer points";
}

// Counts the convolution's edges without storing them, so that input too large is refused by
// WorkLimit before any cycle is built or united. Rings with fewer than three points pass, as they
// add no edges.
void requireSumWithinLimits(const Path& p, const Path& q) {
    const std::size_t n = p.size(), m = q.size();
    if (n < 3 || m < 3) return;
    std::vector<Vec> dp(n), dq(m);
    for (std::size_t i = 0; i < n; ++i) dp[i] = p[(i + 1) % n] - p[i];
    for (std::size_t j = 0; j < m; ++j) dq[j] = q[(j + 1) % m] - q[j];
    // The same sector tests as appendConvolution, counted.
    std::size_t edges = 0;
    auto count = [&](const std::vector<Vec>& moved, const std::vector<Vec>& at, bool closedAtA) {
        const std::size_t k = at.size();
        for (std::size_t j = 0; j < k; ++j) {
            const Vec u = at[(j + k - 1) % k], v = at[j];
            const bool convex = cross(u, v) > 0;
            for (const Vec& d : moved) edges += convex ? inSector(u, v, d, closedAtA) : inSector(v, u, d, closedAtA);
            if (edges > kMaxConvolutionEdges) throw WorkLimit(tooManyEdges());
        }
    };
    // The flags have to match the two loops of appendConvolution, or the count would differ from
    // the edges built there on parallel sides.
    count(dp, dq, true);
    count(dq, dp, false);
    // Clipper sweeps along y holding every edge across the current line: its
    // union costs about the edges times the most of them across one line.
    const auto yOf = [](const IntPoint& point) { return point.Y; };
    const std::size_t across = edgesAcross(p, yOf) + edgesAcross(q, yOf);
    if (double(edges) * double(across) > kMaxSweepWork) throw WorkLimit(tangledText());
    // Mirrors the choice in minkowskiSum, threshold and split ring alike: two rings of 100 points
    // are split above 4 * 200 + 64 = 864 edges. The two places must change together.
    if (edges > 4 * (n + m) + 64 && (reflexCount(p) >= reflexCount(q) ? n : m) > kMaxSplitPoints) {
        throw WorkLimit(tooManyEdges());
    }
}

namespace {

// The cycles whose positive winding is P + Q, by convolution, or by every
// edge pair when the chain does not close.
void appendSum(const Path& p, const Path& q, Paths& out) {
    // Gathered apart from out, so the cycles of a walk that failed halfway are left behind and
    // only the united edge pairs are passed on.
    Paths cycles;
    if (appendConvolution(p, q, cycles)) {
        out.insert(out.end(), cycles.begin(), cycles.end());
        return;
    }
    Paths pairs;
    appendEdgePairs(p, q, true, pairs);
    for (Path& path : unitePositive(pairs)) out.push_back(std::move(path));
}

// Convex pieces of a clean counter-clockwise simple ring: ear clipping, then
// every diagonal whose removal keeps both its ends convex is removed
// (Hertel and Mehlhorn). Empty when no ear is found (never for valid input).
Paths convexPieces(const Path& ring) {
    const std::size_t n = ring.size();
    std::vector<std::size_t> prev(n), next(n);
    for (std::size_t i = 0; i < n; ++i) prev[i] = (i + n - 1) % n, next[i] = (i + 1) % n;
    // Reads the current links, so a corner's turn can change each time a neighbour is cut off.
    auto turn = [&](std::size_t v) { return orient(ring[prev[v]], ring[v], ring[next[v]]); };
    std::vector<bool> gone(n, false);
    auto isEar = [&](std::size_t v) {
        if (turn(v) <= 0) return false;
        const IntPoint &a = ring[prev[v]], &b = ring[v], &c = ring[next[v]];
        for (std::size_t w = next[next[v]]; w != prev[v]; w = next[w]) {
            // Convex corners can be skipped: if any part of the ring reaches into the triangle, a
            // corner that is not convex lies in it. The tests below count the triangle's border as
            // inside, so a diagonal touching another corner is refused.
            if (turn(w) > 0) continue;
            const IntPoint& p = ring[w];
            if (orient(a, b, p) >= 0 && orient(b, c, p) >= 0 && orient(c, a, p) >= 0) return false;
        }
        return true;
    };
    std::vector<std::vector<std::size_t>> pieces;
    std::size_t left = n, v = 0, misses = 0;
    while (left > 3) {
        if (turn(v) == 0) {  // straight: drop it, it covers nothing
            gone[v] = true;
        } else if (isEar(v)) {
            pieces.push_back({prev[v], v, next[v]});
            gone[v] = true;
        } else {
            v = next[v];
            // A whole round without a cut means no ear is left; the empty result tells
            // minkowskiSum to unite the plain cycles instead.
            if (++misses > left) return {};
            continue;
        }
        misses = 0;
        next[prev[v]] = next[v];
        prev[next[v]] = prev[v];
        --left;
        // Steps back because the cut has changed the corner before it, which may be an ear or
        // straight now.
        v = prev[v];
    }
    if (turn(v) != 0) pieces.push_back({prev[v], v, next[v]});

    // Merge across shared diagonals while both ends stay convex.
    std::vector<std::size_t> owner(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) owner[k] = k;
    // Pieces merged away point to the piece that took them in; each lookup follows that chain and
    // shortens it.
    auto root = [&](std::size_t k) {
        while (owner[k] != k) k = owner[k] = owner[owner[k]];
        return k;
    };
    struct Side {
        std::size_t from, to, piece;
    };
    std::vector<Side> sides;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        for (std::size_t e = 0; e < 3; ++e) sides.push_back({pieces[k][e], pieces[k][(e + 1) % 3], k});
    }
    // Sorted for the binary search in find. A diagonal stands in one triangle as a to b and in its
    // neighbour as b to a, while an edge of the ring has no reverse and so is never merged across.
    std::sort(sides.begin(), sides.end(), [](const Side& a, const Side& b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
    auto find = [&](std::size_t from, std::size_t to) -> const Side* {
        auto it = std::lower_bound(sides.begin(), sides.end(), Side{from, to, 0}, [](const Side& a, const Side& b) {
            return a.from != b.from ? a.from < b.from : a.to < b.to;
        });
        return it != sides.end() && it->from == from && it->to == to ? &*it : nullptr;
    };
    // The piece's list turned to start at `first`.
    auto startAt = [](std::vector<std::size_t> list, std::size_t first) {
        std::rotate(list.begin(), std::find(list.begin(), list.end(), first), list.end());
        return list;
    };
    for (const Side& side : sides) {
        // Each diagonal turns up from both of its triangles; only the side running from the lower
        // to the higher index is handled.
        if (side.from > side.to) continue;
        const Side* other = find(side.to, side.from);
        if (!other) continue;
        const std::size_t x = root(side.piece), y = root(other->piece);
        if (x == y) continue;
        const std::size_t a = side.from, b = side.to;  // X holds a -> b, Y holds b -> a
        const std::vector<std::size_t> px = startAt(pieces[x], b), py = startAt(pieces[y], a);
        if (px.back() != a || py.back() != b) continue;
        // The corner the merged piece would have at a, from X's point before it to Y's point after
        // it, has to turn strictly left; the next line asks the same at b.
        if (orient(ring[px[px.size() - 2]], ring[a], ring[py[1]]) <= 0) continue;
        if (orient(ring[py[py.size() - 2]], ring[b], ring[px[1]]) <= 0) continue;
        std::vector<std::size_t> merged = px;
        // Y's first and last entries are a and b, which X already holds: b, x, a and a, y, b
        // become b, x, a, y.
        merged.insert(merged.end(), py.begin() + 1, py.end() - 1);
        pieces[x] = std::move(merged);
        pieces[y].clear();
        // The triangles keep their old numbers in sides, so later lookups reach the merged piece
        // through this link.
        owner[y] = x;
    }
    Paths out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (root(k) != k || pieces[k].size() < 3) continue;
        Path piece;
        for (std::size_t i : pieces[k]) piece.push_back(ring[i]);
        out.push_back(std::move(piece));
    }
    return out;
}

// Regions united pairwise: each union then sees two outlines, not all at once
// (Clipper's intersection search grows with the square of the edges it holds).
Paths uniteAll(std::vector<Paths> sets) {
    while (sets.size() > 1) {
        std::vector<Paths> merged;
        merged.reserve((sets.size() + 1) / 2);
        for (std::size_t i = 0; i + 1 < sets.size(); i += 2) {
            Paths both = std::move(sets[i]);
            both.insert(both.end(), sets[i + 1].begin(), sets[i + 1].end());
            merged.push_back(unitePositive(both));
        }
        // An odd set out waits for the next round: five sets become three, then two, then one.
        if (sets.size() % 2 == 1) merged.push_back(std::move(sets.back()));
        sets.swap(merged);
    }
    return sets.empty() ? Paths() : std::move(sets.front());
}

Path rectangle(cInt x0, cInt y0, cInt x1, cInt y1) {
    return {IntPoint(x0, y0), IntPoint(x1, y0), IntPoint(x1, y1), IntPoint(x0, y1)};
}

// The outside of H within a frame around it, as simple counter-clockwise
// pieces: the frame's two halves, cut at an x that no vertex of H has, less H.
// False when H is too narrow to cut or a piece is not simple.
bool outsidePieces(const Path& h, Paths& pieces) {
    cInt x0 = h[0].X, x1 = x0, y0 = h[0].Y, y1 = y0;
    std::vector<cInt> xs;
    xs.reserve(h.size());
    for (const IntPoint& p : h) {
        x0 = std::min(x0, p.X), x1 = std::max(x1, p.X), y0 = std::min(y0, p.Y), y1 = std::max(y1, p.Y);
        xs.push_back(p.X);
    }
    std::sort(xs.begin(), xs.end());
    // Starts in the middle and moves right past every vertex: for x from 0 to 10 with a vertex at
    // 5, the cut is at 6. Cutting through H keeps either half from holding all of H as a hole,
    // which a simple piece could not express.
    cInt cut = x0 + (x1 - x0) / 2;
    while (cut < x1 && std::binary_search(xs.begin(), xs.end(), cut)) ++cut;
    if (cut <= x0 || cut >= x1) return false;
    // A thin frame is enough: a part with its first point in H that leaves H has to pass through
    // the strip just outside. At least 1, so the strip never vanishes for a small H.
    const cInt margin = std::max<cInt>(1, std::max(x1 - x0, y1 - y0) / 16);
    for (const Path& half : {rectangle(x0 - margin, y0 - margin, cut, y1 + margin),
                             rectangle(cut, y0 - margin, x1 + margin, y1 + margin)}) {
        ClipperLib::Clipper clipper;
        clipper.AddPath(half, ClipperLib::ptSubject, true);
        clipper.AddPath(h, ClipperLib::ptClip, true);
        ClipperLib::PolyTree tree;
        clipper.Execute(ClipperLib::ctDifference, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        for (const ClipperLib::PolyNode* outer : tree.Childs) {
            // Rounded crossings at the cut could make a piece touch itself.
            if (!outer->Childs.empty() || ringFault(outer->Contour) != RingFault::none) return false;
            Path piece = cleanRing(outer->Contour);
            if (piece.empty()) continue;
            if (!counterClockwise(piece)) ClipperLib::ReversePath(piece);
            pieces.push_back(std::move(piece));
        }
    }
    return true;
}

}  // namespace

// Expects clean counter-clockwise rings. The cycles carry the sum as positive winding, so each way
// through here ends in a positive union.
Paths minkowskiSum(const Path& p, const Path& q) {
    Paths cycles;
    if (!appendConvolution(p, q, cycles)) {
        appendEdgePairs(p, q, true, cycles);
        return unitePositive(cycles);
    }
    std::size_t edges = 0;
    for (const Path& c : cycles) edges += c.size();
    // Two rings with many reflex vertices make a long, tangled convolution;
    // the sums of the convex pieces of one of them with the other are short.
    if (edges <= 4 * (p.size() + q.size()) + 64) return unitePositive(cycles);
    // The ring with more reflex corners is split, because its convex pieces have none and their
    // sums with the other ring tangle less.
    const bool splitP = reflexCount(p) >= reflexCount(q);
    // Ear clipping takes the square of the ring's size.
    if ((splitP ? p : q).size() > kMaxSplitPoints) throw WorkLimit(tooManyEdges());
    // The sum of a union is the union of the sums, so adding the other ring to each piece and
    // uniting the results gives the same region.
    const Paths pieces = convexPieces(splitP ? p : q);
    if (pieces.empty()) return unitePositive(cycles);
    std::vector<Paths> sums;
    sums.reserve(pieces.size());
    for (const Path& piece : pieces) {
        Paths pieceCycles;
        appendSum(cleanRing(piece), splitP ? q : p, pieceCycles);
        sums.push_back(unitePositive(pieceCycles));
    }
    return uniteAll(std::move(sums));
}

// The subject counts by non-zero winding, so its direction does not matter; the clip paths follow
// the rule the caller passes.
Paths difference(const Paths& subject, const Paths& clip, ClipperLib::PolyFillType clipFill) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(subject, ClipperLib::ptSubject, true);
    clipper.AddPaths(clip, ClipperLib::ptClip, true);
    Paths out;
    clipper.Execute(ClipperLib::ctDifference, out, ClipperLib::pftNonZero, clipFill);
    return out;
}

// Finds the translations that keep a part inside h, given the part mirrored (minusP) and its
// unmirrored first point. It starts from all translations that put that point in h and takes away
// those at which the part meets the outside, plus extraBlocked.
Paths fitRegion(const Path& minusP, IntPoint pFirst, const Path& h, const Paths& extraBlocked) {
    if (minusP.size() < 3 || h.size() < 3) return {};
    auto extent = [](const Path& ring, bool xAxis) {
        cInt lo = xAxis ? ring[0].X : ring[0].Y, hi = lo;
        for (const IntPoint& p : ring) {
            const cInt v = xAxis ? p.X : p.Y;
            lo = std::min(lo, v), hi = std::max(hi, v);
        }
        return hi - lo;
    };
    // A part wider or higher than h cannot fit at any translation, so the sums are spared.
    if (extent(minusP, true) > extent(h, true) || extent(minusP, false) > extent(h, false)) return {};

    Path base;
    base.reserve(h.size());
    // Turns positions of the first point into translations: with pFirst (2, 1), the corner (10, 5)
    // of h becomes (8, 4).
    for (const IntPoint& v : h) base.push_back(IntPoint(v.X - pFirst.X, v.Y - pFirst.Y));

    Paths blocked;
    Paths pieces;
    // On false, pieces may already hold the first half's parts; the other branch does not read
    // them.
    if (outsidePieces(h, pieces)) {
        for (const Path& piece : pieces) {
            const Paths sum = minkowskiSum(piece, minusP);
            blocked.insert(blocked.end(), sum.begin(), sum.end());
        }
    } else {
        // Every translation at which the two boundaries meet.
        appendEdgePairs(h, minusP, false, blocked);
    }
    blocked.insert(blocked.end(), extraBlocked.begin(), extraBlocked.end());

    // Holes in the sums run the other way round, so a spot in one counts 1 - 1 = 0 and stays free,
    // unless another blocked ring covers it and brings it back to 1. The positive rule reads this
    // overlap correctly.
    return difference({base}, blocked, ClipperLib::pftPositive);
}

// Moves the outline inwards by delta. An empty result means the ring vanished, fell into several
// parts or came out unfit for a convolution, so the caller has to test for it; any other result is
// clean, simple and counter-clockwise.
Path shrunkRing(const Path& ring, double delta) {
    ClipperLib::ClipperOffset offset(2.0, 0.25);
    offset.AddPath(ring, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
    Paths out;
    offset.Execute(out, -delta);
    if (out.size() != 1) return {};
    Path clean = cleanRing(out.front());
    if (clean.size() < 3 || ringFault(clean) != RingFault::none) return {};
    if (!counterClockwise(clean)) ClipperLib::ReversePath(clean);
    return clean;
}

}  // namespace nfp
