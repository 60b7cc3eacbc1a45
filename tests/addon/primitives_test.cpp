/*
 * Checks the geometric building blocks on small shapes whose answers can be worked out by hand:
 * bounds, rotation, shifting, point and segment tests, and the polygon relations built on them.
 * The polygon checks come in two families that treat contact differently. polygonsOverlap and
 * polygonInsidePolygon follow the half-open point test, so the result of touching depends on the
 * side, while polygonsCollide and polygonWithin let shapes touch anywhere. The overlap and
 * collision checks take each polygon's bounds from the caller, so every call computes them from
 * the same points it passes.
 */
#include "geometry/primitives.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nfp {
namespace {

// The ring runs counter-clockwise from the lower left corner and is not closed by a repeated
// point.
std::vector<Point> square(double x, double y, double side) {
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

TEST(Primitives, BoundsOfEmptyOneAndManyPoints) {
    // No points give an all-zero box rather than infinite limits.
    const Bounds empty = computeBounds({});
    EXPECT_EQ(empty.minX, 0.0);
    EXPECT_EQ(empty.maxY, 0.0);
    const std::vector<Point> one{{3, -4}};
    const Bounds b1 = computeBounds(one);
    EXPECT_EQ(b1.minX, 3.0);
    EXPECT_EQ(b1.maxX, 3.0);
    EXPECT_EQ(b1.minY, -4.0);
    EXPECT_EQ(b1.maxY, -4.0);
    const std::vector<Point> many{{1, 5}, {-2, 7}, {4, -1}};
    const Bounds b = computeBounds(many);
    EXPECT_EQ(b.minX, -2.0);
    EXPECT_EQ(b.minY, -1.0);
    EXPECT_EQ(b.maxX, 4.0);
    EXPECT_EQ(b.maxY, 7.0);
}

TEST(Primitives, RotationAboutTheOriginWithoutSpecialAngles) {
    const std::vector<Point> in{{1, 0}, {2.5, -3}};
    std::vector<Point> out(2);
    rotatePoints(in, 90, out);
    // The cosine of 90 degrees in floating point is this tiny number, not 0. The exact comparison
    // pins that right angles are not snapped.
    EXPECT_EQ(out[0].x, 6.123233995736766e-17);
    EXPECT_EQ(out[0].y, 1.0);
    rotatePoints(in, 0, out);
    EXPECT_EQ(out[1].x, 2.5);
    EXPECT_EQ(out[1].y, -3.0);
    std::vector<Point> moved = in;
    // Source and target are the same vector, so shifting in place must work: 2.5 + 1.5 = 4 and -3
    // - 2 = -5.
    translatePoints(moved, 1.5, -2, moved);
    EXPECT_EQ(moved[1].x, 4.0);
    EXPECT_EQ(moved[1].y, -5.0);
}

TEST(Primitives, PointInPolygonCountsLeftAndBottomEdgesInside) {
    const std::vector<Point> s = square(0, 0, 10);
    struct Case { double x, y; bool inside; };
    // The test is half-open: left and bottom edges belong to the square, right and top do not. The
    // corner (0, 10) is on the left edge but also on the top, and counts as outside.
    const Case cases[] = {{0, 5, true},   {5, 0, true},    {0, 0, true},   {5, 5, true},
                          {10, 5, false}, {5, 10, false},  {0, 10, false}, {-1, 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(pointInPolygon(c.x, c.y, s), c.inside);
    }
    EXPECT_FALSE(pointInPolygon(0, 0, {}));
}

TEST(Primitives, SegmentDistance) {
    EXPECT_DOUBLE_EQ(pointSegmentDistance(0, 1, -1, 0, 1, 0), 1.0);
    // The nearest point is the end (1, 0), so the offsets are 3 and 4 and the distance is 5.
    EXPECT_DOUBLE_EQ(pointSegmentDistance(4, 4, 0, 0, 1, 0), 5.0);       // past the end
    // So short a segment is treated as its first point, giving exactly 5. Measuring to its far end
    // would give about 4.99999994, which this comparison rejects.
    EXPECT_DOUBLE_EQ(pointSegmentDistance(3, 4, 0, 0, 1e-7, 0), 5.0);    // shorter than 1e-6
}

TEST(Primitives, OverlapWithPadding) {
    const std::vector<Point> a = square(0, 0, 1);
    struct Case { double bx; double side; double padding; bool overlap; const char* what; };
    // The first square ends at x = 1. A gap of 0.5 passes with padding 0.5 but not with 0.6, and a
    // gap of 0.0004 passes even with padding 0.0005 because so small a padding is ignored.
    const Case cases[] = {
        {1.0, 1, 0.0, true, "shared side touches at the corners"},
        {1.5, 1, 0.5, false, "gap equal to the padding"},
        {1.5, 1, 0.6, true, "gap below the padding"},
        {1.0004, 1, 0.0005, false, "padding below the proximity threshold"},
        {3.0, 1, 0.0, false, "far apart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Point> b = square(c.bx, 0, c.side);
        EXPECT_EQ(polygonsOverlap(a, computeBounds(a), b, computeBounds(b), c.padding), c.overlap);
    }
    const std::vector<Point> big = square(0, 0, 100);
    const std::vector<Point> small = square(40, 40, 5);
    // No edges cross and the gap is wide, so only a point-inside check can find that the small
    // square lies within the big one.
    EXPECT_TRUE(polygonsOverlap(big, computeBounds(big), small, computeBounds(small), 0));
}

TEST(Primitives, InsidePolygonAllowsTouchingButNotPoking) {
    const std::vector<Point> bin = square(0, 0, 10);
    EXPECT_TRUE(polygonInsidePolygon(square(0, 2, 3), bin));    // on the left side
    // The part ends exactly at x = 10, and its right corners count as outside under the half-open
    // point test.
    EXPECT_FALSE(polygonInsidePolygon(square(7, 2, 3), bin));   // on the right side
    EXPECT_FALSE(polygonInsidePolygon(square(8, 2, 3), bin));   // sticks out
    // A bin with a notch whose vertex pokes into the part, and one whose
    // vertex only lies on the part's edge.
    const std::vector<Point> poking{{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 5}, {4.5, 10}, {0, 10}};
    // All four corners of the part lie in the bin; only the notch vertex (5, 5) inside the part
    // gives the conflict away.
    EXPECT_FALSE(polygonInsidePolygon(square(4, 4, 2), poking));
    const std::vector<Point> touching{{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 6}, {4.5, 10}, {0, 10}};
    // Here the notch ends at (5, 6), on the part's top edge, which is contact and not intrusion.
    EXPECT_TRUE(polygonInsidePolygon(square(4, 4, 2), touching));
    EXPECT_FALSE(polygonInsidePolygon(square(1, 1, 1), std::vector<Point>{{0, 0}, {10, 0}}));
}

TEST(Primitives, CollideIgnoresTouching) {
    const std::vector<Point> a = square(0, 0, 4);
    struct Case {
        std::vector<Point> b;
        double padding;
        bool collide;
        const char* what;
    };
    // The identical squares are the hard row: neither has a vertex strictly inside the other and
    // no edges properly cross, yet they collide. The row written as a sum comes to about 4.01 with
    // rounding error, and must still count as the padding apart.
    const Case cases[] = {
        {square(4, 0, 4), 0, false, "a whole side shared"},
        {square(4, 4, 4), 0, false, "corners touching"},
        {square(4, 1, 2), 0, false, "a smaller square against the side"},
        {square(3.9, 0, 4), 0, true, "overlapping by a tenth"},
        {square(0, 0, 4), 0, true, "the same square"},
        {square(1, 1, 2), 0, true, "inside, boundaries apart"},
        {square(0, 0, 2), 0, true, "inside, sharing a corner and two sides"},
        {square(4.01, 0, 4), 0.01, false, "exactly the padding apart"},
        {square(4.0 + 0.01 * 3 - 0.02, 0, 4), 0.01, false, "the padding apart after rounding"},
        {square(4.005, 0, 4), 0.01, true, "closer than the padding"},
        {{{2, 4}, {6, 4}, {2, 8}}, 0, false, "a triangle on top"},
        {{{2, 2}, {6, 4}, {2, 8}}, 0, true, "a triangle poking in at a vertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(polygonsCollide(a, computeBounds(a), c.b, computeBounds(c.b), c.padding), c.collide);
        // The same pair is asked in reverse, since the answer must not depend on which polygon
        // comes first.
        EXPECT_EQ(polygonsCollide(c.b, computeBounds(c.b), a, computeBounds(a), c.padding), c.collide);
    }
}

TEST(Primitives, WithinAllowsTouchingOnEverySide) {
    const std::vector<Point> bin = square(0, 0, 10);
    EXPECT_TRUE(polygonWithin(square(0, 2, 3), bin));
    EXPECT_TRUE(polygonWithin(square(7, 2, 3), bin));  // on the right side, unlike polygonInsidePolygon
    // A part that fills the whole bin is still within it.
    EXPECT_TRUE(polygonWithin(square(0, 0, 10), bin));
    EXPECT_FALSE(polygonWithin(square(8, 2, 3), bin));
    const std::vector<Point> poking{{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 5}, {4.5, 10}, {0, 10}};
    // Allowing contact does not loosen the notch rule: a bin vertex inside the part still refuses
    // it.
    EXPECT_FALSE(polygonWithin(square(4, 4, 2), poking));
}

}  // namespace
}  // namespace nfp
