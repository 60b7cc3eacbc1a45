#include "inner_fit.hpp"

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
    const double scale = nfpScale(frame, part);
    const Point shift = part.outline.front();

    const PreparedPolygon sheet = preparedPolygon(bin, scale, 'A');
    // The part's holes matter only around the bin's holes (one may hold an
    // obstacle), but are refused alike when they cross themselves.
    const PreparedPolygon moving = preparedPolygon(part, scale, 'B');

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
    dropSlivers(result, 1.0 / scale);

    // A part that fits only with no clearance (as tall as the bin, a lane as
    // wide as the part) has a fit without area, which the difference above
    // cannot hold. The fit of the part shrunk by a few integer steps holds it
    // as a thin region; what of that lies beyond the regions above (and their
    // rims, which the shrinking widens) is such a flat fit.
    const Path shrunk = shrunkRing(moving.outline, kFlatFitSteps);
    if (!shrunk.empty()) {
        PreparedPolygon slim{shrunk, shrunk, shrunk.front(), {}};
        for (ClipperLib::IntPoint& v : slim.mirrored) v = ClipperLib::IntPoint(-v.X, -v.Y);
        const Paths loose = fitRegion(slim.mirrored, moving.first, sheet.outline, blockedByHoles(slim));
        // Rounding slivers of the difference above are no regions: they do
        // not hide the flat fits along them.
        Paths regions;
        for (const Path& path : fit) {
            double perimeter = 0.0;
            for (std::size_t i = 0, n = path.size(); i < n; ++i) {
                const ClipperLib::IntPoint& a = path[i];
                const ClipperLib::IntPoint& b = path[(i + 1) % n];
                perimeter += std::hypot(double(b.X - a.X), double(b.Y - a.Y));
            }
            if (2.0 * std::fabs(ClipperLib::Area(path)) > 4.0 * perimeter) regions.push_back(path);
        }
        const Paths flat = regions.empty() ? loose : difference(loose, grownPaths(regions, 4 * kFlatFitSteps));
        if (!flat.empty()) {
            PolygonSetResult flatFits = regionsOf(flat, scale, shift, bin.holes.empty());
            for (ResultPolygon& region : flatFits) {
                std::erase_if(region.children, [&](const PointRing& ring) { return isSliver(ring, 1.0 / scale); });
                result.push_back(std::move(region));
            }
        }
    }
    return result;
}

}  // namespace nfp
