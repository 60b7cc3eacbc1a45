#pragma once
// What the host's placement queries share: the rotated-part model, the
// position test at a box corner (x, y), obstacles with their boxes, and the
// fine and coarse scan steps.
#include <optional>
#include <span>
#include <vector>

#include "primitives.hpp"
#include "types.hpp"

namespace nfp {

// Polygons to keep clear of, each with its box computed once.
struct ObstacleSet {
    std::vector<PointRing> polygons;
    std::vector<Bounds> boxes;

    ObstacleSet() = default;
    explicit ObstacleSet(std::vector<PointRing> polys);
    std::size_t size() const { return polygons.size(); }
};

// A part turned by one rotation: its rotated outline, that outline's box, and
// a scratch buffer for the outline placed at a position.
struct RotatedPart {
    RotatedPart(std::span<const Point> outline, int rotationDegrees);

    int rotation = 0;
    PointRing points;
    Bounds box;
    double width = 0.0;
    double height = 0.0;
    mutable PointRing scratch;

    // The outline with its box's minimum corner at (x, y), in `scratch`.
    std::span<const Point> placedAt(double x, double y) const;
};

// How a position is checked against the bin's shape.
enum class BinShapeCheck {
    Corners,                     // the four box corners inside the bin polygon
    CornersUnlessRectangle,      // the same, skipped for an axis-aligned rectangle bin
    Containment,                 // the placed outline inside the bin polygon
};

// Why a position is refused; Free when it is not.
enum class Collision { Free = 0, OutsideBinBox = 1, Exclusion = 2, Placed = 3, OutsideBin = 4 };

// The position test of one rotated part.
class PositionTest {
public:
    PositionTest(const RotatedPart& part, std::span<const Point> bin, const Bounds& binBox,
                 const ObstacleSet& exclusions, const ObstacleSet& placed, double exclusionPadding,
                 double placedPadding, BinShapeCheck check, bool binIsRectangle = false);

    Collision codeAt(double x, double y) const;
    bool collidesAt(double x, double y) const { return codeAt(x, y) != Collision::Free; }
    bool freeAt(double x, double y) const { return codeAt(x, y) == Collision::Free; }
    const RotatedPart& part() const { return part_; }

private:
    const RotatedPart& part_;
    std::span<const Point> bin_;
    Bounds binBox_;
    const ObstacleSet& exclusions_;
    const ObstacleSet& placed_;
    double exclusionPadding_;
    double placedPadding_;
    BinShapeCheck check_;
    bool binIsRectangle_;
};

// True when a polygon's box lies farther than `padding` from `box` on some side.
bool boxesApart(const Bounds& a, const Bounds& b, double padding);

// `scanStep` when above 0, else 0.2 (NaN included).
double fineStep(double scanStep);
// `coarse` when present and above 0, else the fine step.
double coarseStep(std::optional<double> coarse, double fine);

// Four points, each within 0.1 of a corner of their own box.
bool isAxisAlignedRectangle(std::span<const Point> points);

// A position search's answer: the box corner, rotation and whether it stands.
struct PlacementCandidate {
    double x = 0.0;
    double y = 0.0;
    int rotation = 0;
    bool valid = false;
};

}  // namespace nfp
