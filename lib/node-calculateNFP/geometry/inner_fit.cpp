#include "inner_fit.hpp"

#include <algorithm>
#include <cmath>
#include <polyclipping/clipper.hpp>

#include "integer_nfp.hpp"
#include "integer_polygon.hpp"

namespace nfp {

namespace {

// How far the part is shrunk to find its fits without clearance, in integer
// steps of the 2^50 scale (about 1.5e-14 of the size): the flat fits come out
// this wide.
constexpr double kFlatFitSteps = 16;

}  // namespace

PolygonSetResult computeInnerFitPolygon(const PolygonInput& bin, const PolygonInput& part) {
    if (bin.outline.empty() || part.outline.empty()) return {};
    if (cheaperTurned(bin.outline, part.outline)) {
        PolygonSetResult result = computeInnerFitPolygon(quarterTurned(bin), quarterTurned(part));
        turnBack(result);
        return result;
    }
    requireSweepWithinLimits(bin, part);

    double minX = bin.outline[0].x, maxX = minX, minY = bin.outline[0].y, maxY = minY;
    for (const Point& p : bin.outline) {
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
    }
    // The frame the outside of the bin is taken within, 1.1 times the bin's
    // box: its sums with the part set the scale, as do the bin's holes.
    const double w = maxX - minX;
    const double h = maxY - minY;
    const double x0 = minX - (1.1 * w - w) * 0.5;
    const double y0 = minY - (1.1 * h - h) * 0.5;
    PolygonInput frame{{{x0, y0}, {x0 + 1.1 * w, y0}, {x0 + 1.1 * w, y0 + 1.1 * h}, {x0, y0 + 1.1 * h}}, bin.holes};
    const IntegerScale scale = nfpScale(frame, part);
    const Point shift = part.outline.front();

    const PreparedPolygon sheet = preparedPolygon(bin, scale, 'A', false);
    // The part's holes matter only around the bin's holes (one may hold an
    // obstacle), but are refused alike when they cross themselves.
    const PreparedPolygon moving = preparedPolygon(part, scale, 'B');
    // Every sum below bounded first: the outside of the bin, and each hole,
    // against the part.
    Path outside = sheet.outline;
    ClipperLib::ReversePath(outside);
    requireSumWithinLimits(outside, moving.mirrored);
    for (const Path& hole : sheet.holes) requireSumWithinLimits(hole, moving.mirrored);

    // Where the part would overlap a hole of the bin: the outlines of their
    // no-fit polygon, filled (no part stands around a hole of the bin, even
    // one that its own hole could hold).
    auto blockedByHoles = [&](const PreparedPolygon& movingPart) {
        Paths blocked;
        for (const Path& hole : sheet.holes) {
            PreparedPolygon obstacle{hole, hole, hole[0], {}};
            for (ClipperLib::IntPoint& v : obstacle.mirrored) v = ClipperLib::IntPoint(-v.X, -v.Y);
            ClipperLib::Clipper clipper;
            clipper.AddPaths(noFitPaths(obstacle, movingPart), ClipperLib::ptSubject, true);
            ClipperLib::PolyTree tree;
            clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
            for (const ClipperLib::PolyNode* node = tree.GetFirst(); node; node = node->GetNext()) {
                if (!node->IsHole()) blocked.push_back(node->Contour);
            }
        }
        return blocked;
    };
    const Paths fit = fitRegion(moving.mirrored, moving.first, sheet.outline, blockedByHoles(moving));
    // Without holes in the bin the regions run clockwise, as the holes of a
    // no-fit polygon around the bin do.
    PolygonSetResult result = regionsOf(fit, scale, shift, bin.holes.empty());
    dropSlivers(result, scale.step());

    // A part that fits only with no clearance (as tall as the bin, a lane as
    // wide as the part) has a fit without area, which the difference above
    // cannot hold. The fit of the part shrunk by a few integer steps holds it
    // as a thin region. Looked for only when there is no fit with area: it
    // costs a second fit, and a part that has room is not refused anyway.
    if (!result.empty()) return result;
    const Path shrunk = shrunkRing(moving.outline, kFlatFitSteps);
    if (shrunk.empty()) return result;
    PreparedPolygon slim{shrunk, shrunk, shrunk.front(), {}};
    for (ClipperLib::IntPoint& v : slim.mirrored) v = ClipperLib::IntPoint(-v.X, -v.Y);
    const Paths flat = fitRegion(slim.mirrored, moving.first, sheet.outline, blockedByHoles(slim));
    result = regionsOf(flat, scale, shift, bin.holes.empty());
    for (ResultPolygon& region : result) {
        std::erase_if(region.children, [&](const PointRing& ring) { return isSliver(ring, scale.step()); });
    }
    return result;
}

}  // namespace nfp
