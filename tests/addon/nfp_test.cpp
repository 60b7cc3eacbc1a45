// The two no-fit engines, the inner-fit polygon and the path simplification.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/clipper_nfp.hpp"
#include "geometry/inner_fit.hpp"
#include "geometry/integer_nfp.hpp"
#include "geometry/path_simplify.hpp"
#include "geometry/primitives.hpp"

namespace nfp {
namespace {

// With x0 < x1 and y0 < y1 the ring has a positive area and starts at its minimum corner, which
// the no-fit tests use as the moving part's reference point.
PointRing rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Shoelace sum with the sign kept, so a comparison with a positive number also checks the ring's
// direction. The modulo joins the last point to the first.
double area(const PointRing& ring) {
    double s = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point& p = ring[i];
        const Point& q = ring[(i + 1) % ring.size()];
        s += p.x * q.y - q.x * p.y;
    }
    return s / 2;
}

Bounds boxOf(const PointRing& ring) { return computeBounds(ring); }

// Compares the bounding box alone, so the result's starting vertex and direction do not matter. A
// tolerance of 0 demands exact coordinates.
void expectBox(const PointRing& ring, double x0, double y0, double x1, double y1, double tol) {
    const Bounds b = boxOf(ring);
    EXPECT_NEAR(b.minX, x0, tol);
    EXPECT_NEAR(b.minY, y0, tol);
    EXPECT_NEAR(b.maxX, x1, tol);
    EXPECT_NEAR(b.maxY, y1, tol);
}

TEST(IntegerNfp, ScaleFromTheBoxSums) {
    struct Case { PointRing a, b; double extent; };
    const Case cases[] = {
        {rect(-0.5, -0.5, 0.5, 0.5), rect(-0.2, 0, 0.3, 0.4), 1.0},
        {rect(10, 0, 110, 50), rect(0, -5, 20, 5), 130.0},
        {rect(-200, 0, -100, 1), rect(0, 0, 10, 1), 200.0},
    };
    // The expected extent is the largest magnitude among the sums of both boxes' minima and
    // maxima, but at least 1. The second case gives 110 + 20 = 130, the third |-200 + 0| = 200,
    // and the first stays below 1 and counts as 1.
    for (const Case& c : cases) {
        EXPECT_EQ(nfpScale({c.a, {}}, {c.b, {}}).factor(), kPathRange / c.extent);
    }
    // A hole point beyond the outline widens the scale's extent instead of
    // leaving the integer range.
    const PolygonInput stray{rect(0, 0, 10, 10), {rect(5e6, 5e6, 5e6 + 1, 5e6 + 1)}};
    // The hole reaches 5e6 + 1 and the moving square adds 1, hence 5e6 + 2.
    EXPECT_EQ(nfpScale(stray, {rect(0, 0, 1, 1), {}}).factor(), kPathRange / (5e6 + 2));
    EXPECT_NO_THROW(computeNfpInteger(stray, {rect(0, 0, 1, 1), {}}));
}

TEST(IntegerNfp, TwoSquares) {
    const PolygonSetResult r = computeNfpInteger({rect(0, 0, 10, 10), {}}, {rect(0, 0, 2, 2), {}});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].children.empty());
    // The extent is 10 + 2 = 12, the same rule as in the scale test above.
    const double scale = kPathRange / 12;
    expectBox(r[0].points, -2, -2, 10, 10, 2 / scale);  // one truncation in A, one in B
    // B given from another corner moves the result by that corner.
    const PolygonSetResult moved =
        computeNfpInteger({rect(0, 0, 10, 10), {}}, {{{2, 2}, {0, 2}, {0, 0}, {2, 0}}, {}});
    ASSERT_EQ(moved.size(), 1u);
    // Positions refer to the first point of B. Starting B at (2, 2) instead of (0, 0) therefore
    // shifts the box from -2..10 to 0..12, although B covers the same square.
    expectBox(moved[0].points, 0, 0, 12, 12, 2 / scale);
}

TEST(IntegerNfp, HoleLargeEnoughForTheMovingPart) {
    const PolygonInput frame{rect(0, 0, 100, 100), {rect(20, 20, 80, 80)}};
    const PolygonSetResult r = computeNfpInteger(frame, {rect(0, 0, 10, 10), {}});
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].children.size(), 1u);
    expectBox(r[0].points, -10, -10, 100, 100, 1e-5);
    // Inside the hole the part's minimum corner can move from 20 to 80 - 10 = 70 on each axis.
    // These placements form the child ring.
    expectBox(r[0].children[0], 20, 20, 70, 70, 1e-5);
    // An empty ring on either side means an empty result, not an InvalidPolygon exception.
    EXPECT_TRUE(computeNfpInteger(frame, {{}, {}}).empty());
    EXPECT_TRUE(computeNfpInteger({{}, {}}, frame).empty());
}

TEST(IntegerNfp, RingsThatTouchThemselvesAreRefused) {
    const PointRing duplicates{{0, 0}, {0, 0}, {4, 0}, {4, 4}, {4, 4}, {0, 4}, {0, 0}};
    // Consecutive repeats, including a last point equal to the first, are tolerated, unlike the
    // rings below that meet themselves elsewhere.
    EXPECT_EQ(computeNfpInteger({duplicates, {}}, {rect(0, 0, 1, 1), {}}).size(), 1u);
    const PointRing refused[] = {
        {{0, 0}, {5, 0}, {10, 0}},                                  // folds back onto itself
        {{0, 0}, {4, 4}, {4, 0}, {0, 4}},                           // crosses itself
        {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}},       // touches itself
        {{0, 0}, {10, 0}, {10, 5}, {30, 5}, {10, 5}, {10, 10}, {0, 10}},  // spike
    };
    for (const PointRing& ring : refused) {
        // Each bad ring is tried as the fixed outline, as the moving outline and as a hole, since
        // all three positions must refuse it.
        EXPECT_THROW(computeNfpInteger({ring, {}}, {rect(0, 0, 1, 1), {}}), InvalidPolygon);
        EXPECT_THROW(computeNfpInteger({rect(0, 0, 1, 1), {}}, {ring, {}}), InvalidPolygon);
        EXPECT_THROW(computeNfpInteger({rect(-1, -1, 20, 20), {ring}}, {rect(0, 0, 1, 1), {}}),
                     InvalidPolygon);
    }
    // Two points that only meet once scaled are refused too.
    const PointRing nearPinch{{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5 + 1e-12, 5}};
    EXPECT_THROW(computeNfpInteger({nearPinch, {}}, {rect(0, 0, 1, 1), {}}), InvalidPolygon);
}

TEST(InnerFit, RectangleBinWithAndWithoutHole) {
    const PointRing part = rect(0, 0, 10, 5);
    PolygonSetResult r = computeInnerFitPolygon({rect(0, 0, 100, 50), {}}, {part, {}});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].children.empty());
    // The part's corner can travel 100 - 10 = 90 across and 50 - 5 = 45 up.
    expectBox(r[0].points, 0, 0, 90, 45, 1e-6);

    r = computeInnerFitPolygon({rect(0, 0, 100, 50), {}}, {{{10, 5}, {0, 5}, {0, 0}, {10, 0}}, {}});
    ASSERT_EQ(r.size(), 1u);
    // The part now starts at its far corner (10, 5), so the same region appears shifted by that
    // amount.
    expectBox(r[0].points, 10, 5, 100, 50, 1e-6);

    // With bin holes the rings go through a second scale of half the range.
    r = computeInnerFitPolygon({rect(0, 0, 100, 50), {rect(40, 20, 60, 30)}}, {part, {}});
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].children.size(), 1u);
    expectBox(r[0].points, 0, 0, 90, 45, 2e-5);
    // The bin hole blocks the corner from 40 - 10 = 30 to 60 across and from 20 - 5 = 15 to 30 up.
    expectBox(r[0].children[0], 30, 15, 60, 30, 2e-5);

    const PointRing clockwise{{0, 0}, {0, 50}, {100, 50}, {100, 0}};
    r = computeInnerFitPolygon({clockwise, {}}, {part, {}});
    ASSERT_EQ(r.size(), 1u);
    // A clockwise bin must give the same region as the counter-clockwise one.
    expectBox(r[0].points, 0, 0, 90, 45, 1e-6);
}

TEST(InnerFit, HourglassGivesTwoRegionsAndTooLargeGivesNone) {
    const PointRing hourglass{{0, 0}, {40, 0}, {40, 20}, {22, 20}, {22, 30}, {40, 30},
                              {40, 50}, {0, 50}, {0, 30}, {18, 30}, {18, 20}, {0, 20}};
    // The two chambers are 40 x 20, but the neck between them spans x from 18 to 22. A part 10
    // wide fits in either chamber and cannot pass the neck, so the placements fall into two
    // separate regions.
    EXPECT_EQ(computeInnerFitPolygon({hourglass, {}}, {rect(0, 0, 10, 10), {}}).size(), 2u);
    EXPECT_TRUE(computeInnerFitPolygon({rect(0, 0, 100, 50), {}}, {rect(0, 0, 120, 5), {}}).empty());
    EXPECT_TRUE(computeInnerFitPolygon({{}, {}}, {rect(0, 0, 1, 1), {}}).empty());
}

TEST(ClipperNfp, TwoSquaresExactly) {
    PolygonSetResult r = computeNfpClipper(rect(0, 0, 10, 10), rect(0, 0, 2, 2));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].children.empty());
    // Whole coordinates are exact in this engine's units of 1e-6, which is why the tolerance can
    // be 0.
    expectBox(r[0].points, -2, -2, 10, 10, 0);
    EXPECT_DOUBLE_EQ(area(r[0].points), 144.0);
    r = computeNfpClipper(rect(0, 0, 10, 10), {{2, 2}, {0, 2}, {0, 0}, {2, 0}});
    ASSERT_EQ(r.size(), 1u);
    expectBox(r[0].points, 0, 0, 12, 12, 0);
    const PointRing clockwise{{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    r = computeNfpClipper(clockwise, rect(0, 0, 2, 2));
    ASSERT_EQ(r.size(), 1u);
    // The area stays positive although A is given clockwise, so the result's direction does not
    // follow the input's.
    EXPECT_DOUBLE_EQ(area(r[0].points), 144.0);
    // Two points enclose no region, and the result is empty without an exception.
    EXPECT_TRUE(computeNfpClipper({{0, 0}, {1, 0}}, rect(0, 0, 1, 1)).empty());
}

TEST(ClipperNfp, HalvesRoundAwayFromZero) {
    const PolygonSetResult r =
        computeNfpClipper(rect(0, 0, 0.0000025, 1), rect(0, 0, 1, 1));
    ASSERT_EQ(r.size(), 1u);
    // A's x of 2.5e-6 becomes 3 units of 1e-6, so the region reaches 3e-6.
    EXPECT_DOUBLE_EQ(boxOf(r[0].points).maxX, 0.000003);
}

TEST(PathSimplify, RemovesNearCollinearVerticesOnly) {
    const ClipperLib::Path path{{0, 0}, {500, 3}, {1000, 0}, {1000, 1000}, {0, 1000}};
    const ClipperLib::Path simplified = simplifyPath(path, 10);
    // The vertex (500, 3) lies 3 units off the line from (0, 0) to (1000, 0), so it is dropped at
    // epsilon 10 and kept at epsilon 1.
    ASSERT_EQ(simplified.size(), 4u);
    EXPECT_EQ(simplified[1], (ClipperLib::IntPoint{1000, 0}));
    EXPECT_EQ(simplifyPath(path, 1).size(), 5u);
    // A sliver thinner than epsilon disappears.
    EXPECT_TRUE(simplifyPath({{0, 0}, {1000, 2}, {2000, 0}}, 10).empty());
    // A path of two points cannot form a ring and also comes back empty.
    EXPECT_TRUE(simplifyPath({{0, 0}, {1, 1}}, 10).empty());
}

}  // namespace
}  // namespace nfp
