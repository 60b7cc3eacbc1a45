/*
 * Decides whether a part turned by one rotation may stand at a position, which names the minimum
 * corner of the rotated outline's box. RotatedPart turns the outline once; PositionTest then
 * shifts it for each position tried and runs from the cheapest check to the dearest: bin box,
 * obstacle boxes, obstacle outlines, bin shape. PositionTest keeps references to the part and
 * obstacle sets and a span over the bin, so all of these must outlive it. Tests built on one part
 * share its scratch buffer and must not run at the same time.
 */
#include "placement_query.hpp"

#include <cmath>

namespace nfp {

// Box i belongs to polygon i, and codeAt reads both by one index, so a later change to `polygons`
// needs the same change in `boxes`.
ObstacleSet::ObstacleSet(std::vector<PointRing> polys) : polygons(std::move(polys)) {
    boxes.reserve(polygons.size());
    for (const PointRing& p : polygons) boxes.push_back(computeBounds(p));
}

RotatedPart::RotatedPart(std::span<const Point> outline, int rotationDegrees)
    : rotation(rotationDegrees), points(outline.size()), scratch(outline.size()) {
    rotatePoints(outline, rotationDegrees, points);
    box = computeBounds(points);
    width = box.maxX - box.minX;
    height = box.maxY - box.minY;
}

// The next call overwrites the returned span. With box.minX = -3 and x = 10 the shift is 13, which
// puts the leftmost vertex at 10.
std::span<const Point> RotatedPart::placedAt(double x, double y) const {
    translatePoints(points, x - box.minX, y - box.minY, scratch);
    return scratch;
}

PositionTest::PositionTest(const RotatedPart& part, std::span<const Point> bin, const Bounds& binBox,
                           const ObstacleSet& exclusions, const ObstacleSet& placed,
                           double exclusionPadding, double placedPadding, BinShapeCheck check,
                           bool binIsRectangle)
    : part_(part),
      bin_(bin),
      binBox_(binBox),
      exclusions_(exclusions),
      placed_(placed),
      exclusionPadding_(exclusionPadding),
      placedPadding_(placedPadding),
      check_(check),
      binIsRectangle_(binIsRectangle) {}

bool boxesApart(const Bounds& a, const Bounds& b, double padding) {
    // A gap equal to the padding is not apart: with padding 2, boxes ending at 10 and starting at
    // 12 go on to the exact test.
    return a.minX > b.maxX + padding || b.minX > a.maxX + padding || a.minY > b.maxY + padding ||
           b.minY > a.maxY + padding;
}

Collision PositionTest::codeAt(double x, double y) const {
    const double w = part_.width;
    const double h = part_.height;
    // The 0.1 margin absorbs rounding at the bin's edge: in a bin from 0 to 100, a part 30 wide
    // passes up to x = 70.1.
    if (x < binBox_.minX - 0.1 || x + w > binBox_.maxX + 0.1 || y < binBox_.minY - 0.1 ||
        y + h > binBox_.maxY + 0.1) {
        return Collision::OutsideBinBox;
    }
    const std::span<const Point> placedOutline = part_.placedAt(x, y);
    const Bounds box{x, y, x + w, y + h};
    for (std::size_t i = 0; i < exclusions_.size(); ++i) {
        if (boxesApart(exclusions_.boxes[i], box, exclusionPadding_)) continue;
        if (polygonsOverlap(placedOutline, box, exclusions_.polygons[i], exclusions_.boxes[i],
                            exclusionPadding_)) {
            return Collision::Exclusion;
        }
    }
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        if (boxesApart(placed_.boxes[i], box, placedPadding_)) continue;
        if (polygonsOverlap(placedOutline, box, placed_.polygons[i], placed_.boxes[i], placedPadding_)) {
            return Collision::Placed;
        }
    }
    switch (check_) {
        case BinShapeCheck::CornersUnlessRectangle:
            // For a rectangle the box check above has already settled the answer.
            if (binIsRectangle_) return Collision::Free;
            [[fallthrough]];
        case BinShapeCheck::Corners:
            // The corners alone let a part straddle a slot or a notch of the
            // bin: the outline itself must lie inside as well.
            if (!pointInPolygon(x, y, bin_) || !pointInPolygon(x + w, y, bin_) ||
                !pointInPolygon(x, y + h, bin_) || !pointInPolygon(x + w, y + h, bin_) ||
                !polygonInsidePolygon(placedOutline, bin_)) {
                return Collision::OutsideBin;
            }
            return Collision::Free;
        case BinShapeCheck::Containment:
            return polygonInsidePolygon(placedOutline, bin_) ? Collision::Free : Collision::OutsideBin;
    }
    return Collision::Free;
}

double fineStep(double scanStep) { return scanStep > 0.0 ? scanStep : 0.2; }

double coarseStep(std::optional<double> coarse, double fine) {
    return coarse && *coarse > 0.0 ? *coarse : fine;
}

bool isAxisAlignedRectangle(std::span<const Point> points) {
    if (points.size() != 4) return false;
    const Bounds b = computeBounds(points);
    for (const Point& p : points) {
        // A diamond fails here: in a box from 0 to 10, its vertex (5, 0) matches a y side but no x
        // side.
        const bool onX = std::fabs(p.x - b.minX) < 0.1 || std::fabs(p.x - b.maxX) < 0.1;
        const bool onY = std::fabs(p.y - b.minY) < 0.1 || std::fabs(p.y - b.maxY) < 0.1;
        if (!onX || !onY) return false;
    }
    return true;
}

}  // namespace nfp
