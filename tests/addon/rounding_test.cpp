// What the integer engines' rounding leaves behind, and the checks that keep
// it out of a layout.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/integer_polygon.hpp"
#include "geometry/placement_loop.hpp"
#include "geometry/primitives.hpp"

namespace nfp {
namespace {

PointRing rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

TEST(Rounding, AnOutlineBoxShortOfItsVertexByUlpsStillSeesTheCrossing) {
    const PointRing a = rect(0, 0, 10, 10);
    // The box computed apart from the points: its right edge 1e-14 short.
    const Bounds shortBox{0, 0, 10 - 1e-14, 10};
    // B crosses only A's right edge; its first point lies outside A.
    const PointRing b{{20, 2}, {20, 8}, {9.5, 8}, {9.5, 2}};
    const Bounds boxB = computeBounds(b);
    for (double padding : {0.0, 0.0005, 0.001}) {
        EXPECT_TRUE(polygonsOverlap(a, shortBox, b, boxB, padding)) << padding;
    }
}

TEST(Rounding, SliversAreCracksNotRegions) {
    const double step = 1e-5;
    EXPECT_TRUE(isSliver(rect(0, 0, 50, 2e-5), step));
    EXPECT_TRUE(isSliver({{0, 0}, {1e-4, 0}, {0, 1e-4}}, step));
    EXPECT_FALSE(isSliver(rect(0, 0, 1, 1), step));
    EXPECT_FALSE(isSliver(rect(0, 0, 50, 0.01), step));
    EXPECT_TRUE(isSliver({{0, 0}, {1, 1}}, step));

    PolygonSetResult result{{rect(0, 0, 10, 10), {rect(2, 2, 2 + 1e-6, 8), rect(4, 4, 6, 6)}},
                            {rect(20, 0, 20 + 1e-6, 5), {}}};
    dropSlivers(result, step);
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0].children.size(), 1u);
    EXPECT_EQ(result[0].children[0][0].x, 4.0);
}

TEST(Rounding, SmallNoFitRingsStillBlockOnlySliversDoNot) {
    struct Case { PointRing ring; bool blocksNothing; };
    const double step = 1e-7;
    const Case cases[] = {
        {rect(0, 0, 0.24, 0.2), false},     // the no-fit ring of two 0.12 x 0.1 tags
        {rect(-3, -3, 3, 3), false},
        {rect(0, 0, 50, 2e-7), true},       // a crack the rounding left
        {{{0, 0}, {1, 1}, {2, 2}}, true},   // no area
    };
    for (const Case& c : cases) {
        EXPECT_EQ(placement::blocksNothing(c.ring, signedRingArea(c.ring), 0.1, step), c.blocksNothing)
            << c.ring[2].x << " x " << c.ring[2].y;
    }
}

TEST(Rounding, PlacedInsideTheSheetOutlineAndClearOfItsHoles) {
    // A 100 x 100 sheet with a 10-wide slot cut down from its top to y = 40.
    const PointRing sheet{{0, 0}, {100, 0}, {100, 100}, {55, 100}, {55, 40}, {45, 40}, {45, 100}, {0, 100}};
    const PointRing part = rect(0, 0, 20, 20);
    EXPECT_TRUE(placement::placedInsideBin(part, {10, 10}, sheet, {}));
    EXPECT_TRUE(placement::placedInsideBin(part, {0, 0}, sheet, {}));      // on two edges
    EXPECT_TRUE(placement::placedInsideBin(part, {40, 20}, sheet, {}));    // just below the slot
    EXPECT_FALSE(placement::placedInsideBin(part, {40, 60}, sheet, {}));   // across the slot
    EXPECT_FALSE(placement::placedInsideBin(part, {90, 10}, sheet, {}));   // off the right edge
    EXPECT_FALSE(placement::placedInsideBin(part, {10, 10}, sheet, {rect(25, 25, 35, 35)}));
    EXPECT_TRUE(placement::placedInsideBin(part, {10, 10}, sheet, {rect(60, 10, 90, 30)}));
    EXPECT_FALSE(placement::placedInsideBin({{0, 0}, {1, 1}}, {10, 10}, sheet, {}));
}

TEST(Rounding, RefusedRingsNameTheirPolygon) {
    EXPECT_STREQ(InvalidPolygon('A', -1).what(), "A: the outline crosses or touches itself");
    EXPECT_STREQ(InvalidPolygon('B', 2).what(), "B.children[2]: the hole crosses or touches itself");
}

}  // namespace
}  // namespace nfp
