#pragma once
// No-fit polygon on 64-bit integers: both parts scaled into the integer range,
// B mirrored through the origin, the Minkowski sum of A and -B formed by the
// convolution of their outlines (convolution.hpp), then scaled back and
// shifted by B's first point. The result rings are positions of B's first
// point: inside, B overlaps A; on the boundary, B touches A. Holes take the
// positions out at which B stands inside a hole of A, or A inside a hole of B.
#include <span>

#include "convolution.hpp"
#include "types.hpp"

namespace nfp {

// The no-fit polygon of B moving around A. Empty when either outline is empty.
// Throws InvalidPolygon for a ring that crosses or touches itself, or has no
// area, once scaled.
PolygonSetResult computeNfpInteger(const PolygonInput& a, const PolygonInput& b);

// The scale computeNfpInteger uses: kPathRange / max(1, extent), truncating
// toward zero, extent taken from the box sums of A and B (each box grown to
// include the origin). Hole points count too, so that no point of the input
// leaves the integer range.
IntegerScale nfpScale(const PolygonInput& a, const PolygonInput& b);

// Each point scaled, negated after rounding when `mirror`.
Path scaledRing(std::span<const Point> ring, const IntegerScale& scale, bool mirror = false);

// scaledRing, refused with InvalidPolygon(polygon, hole) when it crosses or
// touches itself or has no area, then cleaned and turned counter-clockwise.
Path preparedRing(std::span<const Point> ring, const IntegerScale& scale, bool mirror, char polygon, int hole);

// What is wrong with a ring in sheet units (ringFault of it scaled by its own
// largest coordinate into the 64-bit range), for callers that take polygons
// without an integer core of their own.
RingFault sheetRingFault(std::span<const Point> ring);

// One polygon ready for the sums: its outline as it is and mirrored through
// the origin (both prepared), its first point scaled, and its holes prepared.
// `name` is 'A' or 'B' for the refusals; hole refusals keep the hole's index.
struct PreparedPolygon {
    Path outline;
    Path mirrored;
    ClipperLib::IntPoint first;
    std::vector<Path> holes;
};
// Holes that overlap or share an edge are one window: they are merged, unless
// `mergeHoles` is false (a bin's holes are obstacles, where overlaps change
// nothing); merged holes that would enclose part of the polygon are refused
// (InvalidPolygon, enclosing).
PreparedPolygon preparedPolygon(const PolygonInput& polygon, const IntegerScale& scale, char name,
                                bool mergeHoles = true);

// The no-fit region of B around A as Clipper paths (non-zero fill), in B's
// translations: the outlines' sum, less where B's outline fits in a hole of A
// or A's outline in a hole of B.
Paths noFitPaths(const PreparedPolygon& a, const PreparedPolygon& b);

// The regions of `paths` (non-zero fill) in sheet units: scale.toSheet(X, Y)
// moved by `shift`. Each ring starts at its vertex of largest x (then
// largest y) and repeats it at the end; outlines run counter-clockwise and
// holes clockwise, or the other way round with `clockwiseOutlines`. Islands in
// holes follow as regions of their own; holes no wider than the integer
// rounding (isSliver of 4 steps) are dropped.
// Clipper sweeps along y, holding every edge that crosses the current
// horizontal line: a ring with many edges across each such line (a comb whose
// teeth stand side by side along x) costs the square of them. True when the
// outlines are far cheaper to sweep turned a quarter turn.
bool cheaperTurned(const PointRing& a, const PointRing& b);

// Throws WorkLimit before any other work when the outlines' own edges pass
// kMaxSweepWork (each of their edges is at least one edge of their sum), so
// that even the checks of tangled rings stay bounded.
void requireSweepWithinLimits(const PointRing& a, const PointRing& b);
// The same over every ring of both polygons, holes included.
void requireSweepWithinLimits(const PolygonInput& a, const PolygonInput& b);

// The polygon turned a quarter turn counter-clockwise about the origin,
// (x, y) -> (-y, x), exactly; turnedBack undoes it on a result and starts
// each ring again at its vertex of largest x (then largest y).
PolygonInput quarterTurned(const PolygonInput& polygon);
void turnBack(PolygonSetResult& result);

PolygonSetResult regionsOf(const Paths& paths, const IntegerScale& scale, Point shift, bool clockwiseOutlines = false);

}  // namespace nfp
