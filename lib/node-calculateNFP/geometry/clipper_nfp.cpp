#include "clipper_nfp.hpp"

#include <cmath>
#include <polyclipping/clipper.hpp>

namespace nfp {

namespace {

constexpr double kScale = 1e6;

ClipperLib::IntPoint toInt(double x, double y) {
    return {static_cast<ClipperLib::cInt>(std::llround(x * kScale)),
            static_cast<ClipperLib::cInt>(std::llround(y * kScale))};
}

ClipperLib::IntPoint operator+(ClipperLib::IntPoint a, ClipperLib::IntPoint b) {
    return {a.X + b.X, a.Y + b.Y};
}

void addCounterClockwise(ClipperLib::Paths& paths, ClipperLib::Path path) {
    if (ClipperLib::Area(path) < 0) ClipperLib::ReversePath(path);
    paths.push_back(std::move(path));
}

PointRing toRing(const ClipperLib::Path& path, Point shift) {
    PointRing ring;
    ring.reserve(path.size());
    for (const ClipperLib::IntPoint& p : path) {
        ring.push_back({static_cast<double>(p.X) / kScale + shift.x,
                        static_cast<double>(p.Y) / kScale + shift.y});
    }
    return ring;
}

}  // namespace

PolygonSetResult computeNfpClipper(const PointRing& a, const PointRing& b) {
    if (a.size() < 3 || b.size() < 3) return {};
    const std::size_t nA = a.size();
    const std::size_t nB = b.size();
    ClipperLib::Path intA, mirroredB;
    intA.reserve(nA);
    mirroredB.reserve(nB);
    for (const Point& p : a) intA.push_back(toInt(p.x, p.y));
    for (const Point& p : b) mirroredB.push_back(toInt(-p.x, -p.y));
    const Point shift = b.front();

    ClipperLib::Paths paths;
    paths.reserve(nA + (nA + 1) * nB);
    for (std::size_t i = 0; i < nA; ++i) {
        const std::size_t i2 = (i + 1) % nA;
        for (std::size_t j = 0; j < nB; ++j) {
            const std::size_t j2 = (j + 1) % nB;
            addCounterClockwise(paths, {intA[i] + mirroredB[j], intA[i] + mirroredB[j2],
                                        intA[i2] + mirroredB[j2], intA[i2] + mirroredB[j]});
        }
    }
    for (std::size_t j = 0; j < nB; ++j) {
        ClipperLib::Path moved;
        moved.reserve(nA);
        for (const ClipperLib::IntPoint& p : intA) moved.push_back(p + mirroredB[j]);
        addCounterClockwise(paths, std::move(moved));
    }
    for (std::size_t i = 0; i < nA; ++i) {
        ClipperLib::Path moved;
        moved.reserve(nB);
        for (const ClipperLib::IntPoint& p : mirroredB) moved.push_back(p + intA[i]);
        addCounterClockwise(paths, std::move(moved));
    }

    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    ClipperLib::Paths merged;
    clipper.Execute(ClipperLib::ctUnion, merged, ClipperLib::pftNonZero, ClipperLib::pftNonZero);

    std::vector<const ClipperLib::Path*> outlines, holes;
    for (const ClipperLib::Path& path : merged) {
        if (path.size() < 3) continue;
        (ClipperLib::Area(path) > 0 ? outlines : holes).push_back(&path);
    }
    if (outlines.empty()) outlines.swap(holes);

    PolygonSetResult result;
    result.reserve(outlines.size());
    for (const ClipperLib::Path* outline : outlines) {
        ResultPolygon polygon{toRing(*outline, shift), {}};
        for (const ClipperLib::Path* hole : holes) {
            if (ClipperLib::PointInPolygon(hole->front(), *outline) == 1) {
                polygon.children.push_back(toRing(*hole, shift));
            }
        }
        result.push_back(std::move(polygon));
    }
    return result;
}

}  // namespace nfp
