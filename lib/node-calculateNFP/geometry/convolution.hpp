#pragma once
// Minkowski sums and fits of simple polygons on Clipper's 64-bit paths, by the
// convolution of their boundaries. For two simple counter-clockwise rings P
// and Q the convolution is a closed chain of segments (an edge of one ring
// moved to a vertex of the other where the edge's direction lies in the
// vertex's turn, traversed backwards at reflex vertices); the points it winds
// around a positive number of times are exactly P + Q. Its size grows with
// the rings' edge counts and their reflex vertices, not with their product, so
// the union that follows is a small fraction of merging every edge pair.
#include <polyclipping/clipper.hpp>
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "integer_scale.hpp"

namespace nfp {

using ClipperLib::Path;
using ClipperLib::Paths;

// A ring the convolution cannot take: it crosses or touches itself, or it has
// no area. `polygon` is 'A' or 'B', `hole` the hole's index or -1 for the
// outline; what() names them the way the add-on's arguments do
// ("A.children[0]: the hole crosses or touches itself", "B: the outline has
// no area").
struct InvalidPolygon : std::invalid_argument {
    // enclosing: holes that overlap or share an edge, merged, would enclose
    // part of the polygon (`hole` is the first of them).
    enum class Fault { crosses, noArea, enclosing };
    InvalidPolygon(char polygon, int hole, Fault fault = Fault::crosses);
    char polygon;
    int hole;
    Fault fault;
    // The text after the ring's name.
    const char* reason() const;
};

// The work a call may take (each call answers within about a second):
// points in one polygon (all its rings), edge pairs of two polygons (the
// product of their point counts, which the convolution tests one by one), and
// edges of one convolution (what the union sweeps; tangled rings such as
// zigzag stars make the most, about 160000 for two of 400 points).
inline constexpr std::size_t kMaxPolygonPoints = 100000;
inline constexpr std::size_t kMaxEdgePairs = 25000000;
inline constexpr std::size_t kMaxConvolutionEdges = 150000;
// Convolution edges times the most edges of the two outlines across one
// horizontal line: what the union's sweep costs (rings whose edges stand
// side by side across every line, such as long combs and many-pointed
// stars, cost the square of their points).
inline constexpr double kMaxSweepWork = 1e8;

// A sum past kMaxConvolutionEdges; what() is the text after the arguments' names.
struct WorkLimit : std::length_error {
    using std::length_error::length_error;
};

// The ring without repeated points and without points on the straight line
// through their neighbours (exactly); empty when fewer than three are left.
Path cleanRing(const Path& ring);

// What is wrong with the ring, if anything: all points on one line (no area),
// or two edges that meet elsewhere than at their shared end (crosses).
// Repeated points are skipped. Sweeps the edges by x, so large rings are cheap.
enum class RingFault { none, crosses, noArea };
RingFault ringFault(const Path& ring);

// True when the ring runs counter-clockwise (positive area, y up).
bool counterClockwise(const Path& ring);

// The closed cycles of the convolution of two clean counter-clockwise simple
// rings. Appended to `out`; false when the chain did not close (never for
// valid input; callers then take the slow, always right union of edge pairs).
bool appendConvolution(const Path& p, const Path& q, Paths& out);

// Every edge pair's parallelogram and each ring moved to the other's first
// vertex: the general form of the Minkowski sum, for the fallback.
void appendEdgePairs(const Path& p, const Path& q, bool withCopies, Paths& out);

// Throws WorkLimit, before any of the work, when minkowskiSum(p, q) would
// pass the limits: more than kMaxConvolutionEdges convolution edges, or a
// ring to cut into convex pieces larger than the largest that is cut. Counts
// the edges in one pass over the edge pairs, stores nothing. A ring may run
// clockwise: it then stands for the outside of a hole (its reflex vertices
// are the outside's convex ones).
void requireSumWithinLimits(const Path& p, const Path& q);

// The text of a WorkLimit for sums past kMaxSweepWork.
std::string tangledText();

// The most edges of `ring` that one horizontal line crosses; `yOf` gives a
// point's y (integer rings and double rings alike).
template <class Ring, class YOf>
std::size_t edgesAcross(const Ring& ring, YOf yOf) {
    using Y = decltype(yOf(ring[0]));
    std::vector<std::pair<Y, int>> events;
    events.reserve(2 * ring.size());
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        const Y a = yOf(ring[i]), b = yOf(ring[(i + 1) % n]);
        if (a == b) continue;
        events.push_back({std::min(a, b), 1});
        events.push_back({std::max(a, b), -1});
    }
    std::sort(events.begin(), events.end());  // ends before starts at one y
    std::size_t most = 0;
    long now = 0;
    for (const auto& [y, step] : events) {
        now += step;
        most = std::max(most, static_cast<std::size_t>(std::max(now, 0L)));
    }
    return most;
}

// P + Q of two clean counter-clockwise simple rings, as Clipper paths
// (counter-clockwise outlines, clockwise holes).
Paths minkowskiSum(const Path& p, const Path& q);

// The subject (non-zero fill) less the clip (non-zero fill, or positive for
// convolution cycles).
Paths difference(const Paths& subject, const Paths& clip,
                 ClipperLib::PolyFillType clipFill = ClipperLib::pftNonZero);

// The translations t at which ring P + t lies inside the simple ring H
// (touching allowed): H moved by -P's first point, less every translation at
// which P meets the outside of H, less the regions that `extraBlocked` winds
// around (convolution cycles of obstacles inside H). The outside near H is cut
// in two simple pieces whose sums with -P are convolutions. `minusP` is -P
// (clean, counter-clockwise), `pFirst` P's first point. Empty when P is wider
// or taller than H.
Paths fitRegion(const Path& minusP, ClipperLib::IntPoint pFirst, const Path& h, const Paths& extraBlocked = {});

// The clean counter-clockwise ring moved inward by `delta` integer steps
// (mitred corners); empty when that leaves no single ring.
Path shrunkRing(const Path& ring, double delta);

}  // namespace nfp
