// The position test shared by the placement queries, and the settings the
// searches refuse.
#include <gtest/gtest.h>

#include "geometry/grid_placement.hpp"
#include "geometry/placement_queries.hpp"

namespace nfp {
namespace {

// The four corners run counter-clockwise and the first is not repeated at the end, the open form
// isAxisAlignedRectangle accepts below.
PointRing rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

TEST(PositionTest, BinBoxToleranceObstaclesAndBinShape) {
    const PointRing bin = rect(0, 0, 100, 50);
    const RotatedPart part(rect(0, 0, 10, 10), 0);
    const ObstacleSet none;
    const ObstacleSet obstacle(std::vector<PointRing>{rect(30, 0, 40, 10)});
    const Bounds box = computeBounds(bin);
    // The gap the obstacle must keep is 1 here. At x = 19 the part ends at 29 and the obstacle
    // starts at 30, which is just enough; at 19.5 the gap is only 0.5.
    const PositionTest corners(part, bin, box, obstacle, none, 1.0, 1.0, BinShapeCheck::Corners);
    // The flag is worked out by the caller and handed in. With it set, a part at (90, 40) that
    // ends exactly on the right and top edges is accepted, while the plain corner check refuses
    // one ending on the right edge.
    const PositionTest shortcut(part, bin, box, none, none, 1.0, 1.0, BinShapeCheck::CornersUnlessRectangle,
                                isAxisAlignedRectangle(bin));
    struct Case {
        const PositionTest* test;
        double x, y;
        Collision expected;
    } cases[] = {
        {&corners, 0, 0, Collision::Free},
        {&corners, 90.05, 0, Collision::OutsideBin},       // inside the 0.1 tolerance, corner outside
        {&corners, 90.15, 0, Collision::OutsideBinBox},
        {&corners, 19, 0, Collision::Free},                // exactly the padding away
        {&corners, 19.5, 0, Collision::Exclusion},         // closer than the padding
        {&corners, 90, 0, Collision::OutsideBin},          // box ends on the right edge
        {&shortcut, 90, 40, Collision::Free},              // the rectangle shortcut accepts it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(c.test->codeAt(c.x, c.y), c.expected);
    }
    EXPECT_TRUE(isAxisAlignedRectangle(rect(0, 0, 5, 5)));
    // Repeating the first point makes five points, and such a ring does not qualify for the
    // shortcut.
    PointRing closed = rect(0, 0, 5, 5);
    closed.push_back(closed.front());
    EXPECT_FALSE(isAxisAlignedRectangle(closed));
    // A step of zero or below falls back to the default, since a scan using it would never move
    // forward.
    EXPECT_EQ(fineStep(0), 0.2);
    EXPECT_EQ(fineStep(-3), 0.2);
    EXPECT_EQ(coarseStep(std::nullopt, 0.5), 0.5);
    EXPECT_EQ(coarseStep(-1.0, 0.5), 0.5);
}

TEST(PositionTest, ContainmentRefusesADegenerateBin) {
    const PointRing bin{{0, 0}, {100, 0}};
    const RotatedPart part(rect(0, 0, 1, 1), 0);
    const ObstacleSet none;
    // The box is given by hand as 100 x 50, so the part at (5, 5) passes the box check and the
    // refusal has to come from the two-point bin.
    const PositionTest test(part, bin, Bounds{0, 0, 100, 50}, none, none, 0, 0, BinShapeCheck::Containment);
    EXPECT_EQ(test.codeAt(5, 5), Collision::OutsideBin);
}

TEST(ScanRowWindow, CoarseHitRefinedWithinOneCell) {
    const PointRing bin = rect(0, 0, 100, 50);
    const RotatedPart part(rect(0, 0, 10, 10), 0);
    const ObstacleSet obstacle(std::vector<PointRing>{rect(0, 0, 23.3, 50)});
    const ObstacleSet none;
    const PositionTest test(part, bin, computeBounds(bin), obstacle, none, 0.0, 0.0, BinShapeCheck::Containment);
    // Coarse steps of 5 are blocked up to 20 and free at 25. Going through that cell in steps of
    // 0.5, the first position past the obstacle's edge at 23.3 is 23.5.
    const auto hit = scanRowWindow(test, 0, 0, 90, 0, 0.5, 5);
    ASSERT_TRUE(hit);
    EXPECT_DOUBLE_EQ(hit->x, 23.5);
    EXPECT_DOUBLE_EQ(hit->y, 0);
    // The window starts at 10 and ends at 5, so there is nothing to scan and no hit.
    EXPECT_FALSE(scanRowWindow(test, 0, 10, 5, 0, 0.5, 5));
}

TEST(Refusals, StepsAndDirectionsThatNeverAdvance) {
    const std::vector<PointRing> parts{rect(0, 0, 5, 5)};
    EXPECT_THROW(runGridPlacement(parts, rect(0, 0, 50, 50), {}, GridConfig{0.0, 1.0, {0}}), RangeError);
    EXPECT_THROW(runGridPlacement(parts, rect(0, 0, 50, 50), {}, GridConfig{1.0, 1.0, {}}), RangeError);
    QueryShapes q{rect(0, 0, 5, 5), rect(0, 0, 50, 50), {}, {}};
    XFixedSettings s;
    s.scanStep = 1;
    s.rotations = {0};
    s.maxX = 50;
    s.maxY = 50;
    // The direction still has its default here. Setting it to 1 is the only change before the next
    // call, which then finds a position.
    EXPECT_THROW(findPositionXFixedYPriority(q, s), RangeError);
    s.scanDirection = 1;
    EXPECT_TRUE(findPositionXFixedYPriority(q, s).valid);
}

}  // namespace
}  // namespace nfp
