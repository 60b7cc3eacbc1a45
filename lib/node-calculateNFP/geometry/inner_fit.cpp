#include "inner_fit.hpp"

#include <cmath>

#include "integer_nfp.hpp"
#include "integer_polygon.hpp"

namespace nfp {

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
    Paths blocked;
    for (const Path& hole : sheet.holes) {
        PreparedPolygon obstacle{hole, hole, hole[0], {}};
        for (ClipperLib::IntPoint& v : obstacle.mirrored) v = ClipperLib::IntPoint(-v.X, -v.Y);
        ClipperLib::Clipper clipper;
        clipper.AddPaths(noFitPaths(obstacle, moving), ClipperLib::ptSubject, true);
        ClipperLib::PolyTree tree;
        clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        for (const ClipperLib::PolyNode* node = tree.GetFirst(); node; node = node->GetNext()) {
            if (!node->IsHole()) blocked.push_back(node->Contour);
        }
    }
    const Paths fit = fitRegion(moving.mirrored, moving.first, sheet.outline, blocked);
    // Without holes in the bin the regions run clockwise, as the holes of a
    // no-fit polygon around the bin do.
    PolygonSetResult result = regionsOf(fit, scale, shift, bin.holes.empty());
    dropSlivers(result, 1.0 / scale);
    return result;
}

}  // namespace nfp
