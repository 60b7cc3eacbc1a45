#include "inner_fit.hpp"

#include <algorithm>
#include <cmath>

#include "integer_nfp.hpp"
#include "integer_polygon.hpp"

namespace nfp {

using namespace boost::polygon::operators;

namespace {

// Largest absolute coordinate of the rings, at least `start`.
double largestMagnitude(std::span<const Point> ring, double start) {
    double m = start;
    for (const Point& p : ring) m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
    return m;
}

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
    const double w = maxX - minX;
    const double h = maxY - minY;
    const double x0 = minX - (1.1 * w - w) * 0.5;
    const double x1 = x0 + 1.1 * w;
    const double y0 = minY - (1.1 * h - h) * 0.5;
    const double y1 = y0 + 1.1 * h;

    PolygonInput frame;
    frame.outline = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    frame.holes.push_back(bin.outline);
    // The bin is the frame's hole here: its refusal is the bin outline's.
    PolygonSetResult framed;
    try {
        framed = computeNfpInteger(frame, part);
    } catch (const InvalidPolygon& e) {
        if (e.polygon == 'A') throw InvalidPolygon('A', -1);
        throw;
    }

    // The holes of the frame's no-fit polygon are where the part fits.
    std::vector<const PointRing*> rings;
    for (const ResultPolygon& polygon : framed) {
        for (const PointRing& child : polygon.children) {
            if (child.size() >= 3) rings.push_back(&child);
        }
    }
    if (rings.empty()) return {};

    PolygonSetResult result;
    if (bin.holes.empty()) {
        for (const PointRing* ring : rings) result.push_back({*ring, {}});
        return result;
    }

    // Bin holes: subtract their no-fit polygons in a second integer set. The
    // holes' own points count towards the magnitude as well, so that none
    // leaves the integer range.
    double m = std::max({std::fabs(minX), std::fabs(maxX), std::fabs(minY), std::fabs(maxY)});
    m = largestMagnitude(part.outline, m);
    for (const PointRing& hole : bin.holes) m = largestMagnitude(hole, m);
    // Half the integer range: no-fit positions of a hole reach about 3 m.
    const double holeScale = kIntegerRange / (2.0 * std::max(1.0, m));

    IntPolygonSet free;
    for (const PointRing* ring : rings) {
        const std::vector<IntPoint> points = scaleRing(*ring, holeScale);
        free += IntPolygon(points.begin(), points.end());
    }
    for (std::size_t h = 0; h < bin.holes.size(); ++h) {
        PolygonSetResult blocked;
        try {
            blocked = computeNfpInteger(PolygonInput{bin.holes[h], {}}, part);
        } catch (const InvalidPolygon& e) {
            if (e.polygon == 'A') throw InvalidPolygon('A', static_cast<int>(h));
            throw;
        }
        if (blocked.empty()) continue;
        IntPolygonSet blockedSet;
        for (const ResultPolygon& polygon : blocked) {
            if (polygon.points.size() < 3) continue;
            const std::vector<IntPoint> points = scaleRing(polygon.points, holeScale);
            blockedSet += IntPolygon(points.begin(), points.end());
        }
        free -= blockedSet;
    }
    PolygonSetResult freeRegions = unscaleSet(free, holeScale);
    dropSlivers(freeRegions, 1.0 / holeScale);
    return freeRegions;
}

}  // namespace nfp
