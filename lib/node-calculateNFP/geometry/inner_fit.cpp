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

    const Path outline = preparedRing(bin.outline, scale, false, 'A', -1);
    const Path minusPart = preparedRing(part.outline, scale, true, 'B', -1);
    const ClipperLib::IntPoint firstPart = scaledRing(std::span(part.outline).first(1), scale)[0];

    // Where the part would overlap a hole of the bin (around it, when the
    // part has holes of its own).
    Paths blocked;
    for (std::size_t k = 0; k < bin.holes.size(); ++k) {
        if (bin.holes[k].size() < 3) continue;
        const Path hole = preparedRing(bin.holes[k], scale, false, 'A', static_cast<int>(k));
        if (part.holes.empty()) {
            const Paths sum = minkowskiSum(hole, minusPart);
            blocked.insert(blocked.end(), sum.begin(), sum.end());
            continue;
        }
        std::vector<Path> partHoles;
        for (std::size_t g = 0; g < part.holes.size(); ++g) {
            if (part.holes[g].size() >= 3) partHoles.push_back(preparedRing(part.holes[g], scale, false, 'B', static_cast<int>(g)));
        }
        Paths sum = minkowskiSum(hole, minusPart);
        Paths around;
        const Path minusHole = preparedRing(bin.holes[k], scale, true, 'A', static_cast<int>(k));
        const ClipperLib::IntPoint firstHole = scaledRing(std::span(bin.holes[k]).first(1), scale)[0];
        for (const Path& g : partHoles) {
            for (Path& path : fitRegion(minusHole, firstHole, g)) {
                for (ClipperLib::IntPoint& p : path) p = ClipperLib::IntPoint(-p.X, -p.Y);
                around.push_back(std::move(path));
            }
        }
        ClipperLib::Clipper clipper;
        clipper.AddPaths(sum, ClipperLib::ptSubject, true);
        clipper.AddPaths(around, ClipperLib::ptClip, true);
        Paths rest;
        clipper.Execute(ClipperLib::ctDifference, rest, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        blocked.insert(blocked.end(), rest.begin(), rest.end());
    }
    const Paths fit = fitRegion(minusPart, firstPart, outline, blocked);
    // Without holes in the bin the regions run clockwise, as the holes of a
    // no-fit polygon around the bin do.
    PolygonSetResult result = regionsOf(fit, scale, shift, bin.holes.empty());
    dropSlivers(result, 1.0 / scale);
    return result;
}

}  // namespace nfp
