/*
 * Turns two outlines into their no-fit polygon: both are scaled to integers, B is mirrored through
 * the origin, and the Minkowski sum of the two is taken. Each ring passes through checked first,
 * because the convolution needs clean counter-clockwise rings, and the limit checks run before the
 * costly merge. The merged paths are told apart by signed area into outlines and holes and scaled
 * back with B's first point as the shift.
 */
#include "clipper_nfp.hpp"

#include <cmath>
#include <polyclipping/clipper.hpp>

#include "convolution.hpp"
#include "integer_nfp.hpp"

namespace nfp {

namespace {

// The host's fixed scale of this engine, rounded to nearest.
constexpr IntegerScale kScale = IntegerScale::fixed(1e6, Rounding::halfAwayFromZero);

// The ring refused when it crosses or touches itself or has no area, else
// cleaned and turned counter-clockwise for the convolution.
ClipperLib::Path checked(const ClipperLib::Path& ring, char name) {
    // Tested before cleaning, since cleanRing drops collinear points and with them the fold-backs
    // that have to be reported. The index -1 names the outline itself, not a hole.
    switch (ringFault(ring)) {
        case RingFault::crosses: throw InvalidPolygon(name, -1, InvalidPolygon::Fault::crosses);
        case RingFault::noArea: throw InvalidPolygon(name, -1, InvalidPolygon::Fault::noArea);
        case RingFault::none: break;
    }
    ClipperLib::Path clean = cleanRing(ring);
    if (!counterClockwise(clean)) ClipperLib::ReversePath(clean);
    return clean;
}

PointRing toRing(const ClipperLib::Path& path, Point shift) {
    PointRing ring;
    ring.reserve(path.size());
    for (const ClipperLib::IntPoint& p : path) ring.push_back(kScale.toSheet(p, shift));
    return ring;
}

}  // namespace

PolygonSetResult computeNfpClipper(const PointRing& a, const PointRing& b) {
    if (a.size() < 3 || b.size() < 3) return {};
    // Calls itself with both rings turned, which ends only if cheaperTurned answers false for the
    // turned pair.
    if (cheaperTurned(a, b)) {
        // Swept a quarter turn round (exact: the scale rounds halves away
        // from zero alike on both sides), then turned back.
        PolygonSetResult result = computeNfpClipper(quarterTurned({a, {}}).outline, quarterTurned({b, {}}).outline);
        for (ResultPolygon& polygon : result) {
            // A clockwise quarter turn: (3, 4) turned counter-clockwise is (-4, 3), and this makes
            // it (3, 4) again.
            for (Point& p : polygon.points) p = {p.y, -p.x};
            for (PointRing& child : polygon.children) {
                for (Point& p : child) p = {p.y, -p.x};
            }
        }
        return result;
    }
    requireSweepWithinLimits(a, b);
    ClipperLib::Path intA, mirroredB;
    intA.reserve(a.size());
    mirroredB.reserve(b.size());
    for (const Point& p : a) intA.push_back(kScale.toInt(p));
    // Negating before scaling gives exactly the mirrored integers, since halves round away from
    // zero on both sides: 2.5 becomes 3 and -2.5 becomes -3.
    for (const Point& p : b) mirroredB.push_back(kScale.toInt({-p.x, -p.y}));
    const Point shift = b.front();
    const ClipperLib::Path cleanA = checked(intA, 'A');
    const ClipperLib::Path cleanB = checked(mirroredB, 'B');

    std::vector<const ClipperLib::Path*> outlines, holes;
    requireSumWithinLimits(cleanA, cleanB);
    const ClipperLib::Paths merged = minkowskiSum(cleanA, cleanB);
    for (const ClipperLib::Path& path : merged) {
        if (path.size() < 3) continue;
        (ClipperLib::Area(path) > 0 ? outlines : holes).push_back(&path);
    }
    // With no positively wound path, the others are taken as outlines; holes is empty after the
    // swap.
    if (outlines.empty()) outlines.swap(holes);

    PolygonSetResult result;
    result.reserve(outlines.size());
    for (const ClipperLib::Path* outline : outlines) {
        ResultPolygon polygon{toRing(*outline, shift), {}};
        for (const ClipperLib::Path* hole : holes) {
            // Clipper answers 1 for strictly inside, 0 for outside and -1 for on the edge, hence
            // the comparison with 1.
            if (ClipperLib::PointInPolygon(hole->front(), *outline) == 1) {
                polygon.children.push_back(toRing(*hole, shift));
            }
        }
        result.push_back(std::move(polygon));
    }
    return result;
}

}  // namespace nfp
