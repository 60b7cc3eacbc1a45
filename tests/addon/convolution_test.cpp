// Minkowski sums by convolution against the general union of edge pairs, the
// ring checks, and the fit of one ring inside another.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/convolution.hpp"

namespace nfp {
namespace {

using ClipperLib::IntPoint;

// For x0 < x1 and y0 < y1 the corners run in the direction that gives a positive area.
Path rect(long x0, long y0, long x1, long y1) {
    return {IntPoint(x0, y0), IntPoint(x1, y0), IntPoint(x1, y1), IntPoint(x0, y1)};
}

// Here n counts vertices, not tips: even indices lie at radius r and odd ones at r * inner.
// star(10, 400, 0.45) has five tips at 400 and five notches at 180.
Path star(int n, double r, double inner, double turn = 0) {
    Path p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n + turn;
        const double q = i % 2 ? r * inner : r;
        p.push_back(IntPoint(std::llround(q * std::cos(a)), std::llround(q * std::sin(a))));
    }
    return p;
}

// The areas are signed, so holes, which Clipper orients against their outlines, are subtracted
// from the sum.
double area(const Paths& paths) {
    double a = 0;
    for (const Path& p : paths) a += ClipperLib::Area(p);
    return a;
}

// The union of every edge pair and both copies: slow, and right by construction.
Paths slowSum(const Path& p, const Path& q) {
    Paths pieces;
    appendEdgePairs(p, q, true, pieces);
    ClipperLib::Clipper c;
    c.AddPaths(pieces, ClipperLib::ptSubject, true);
    Paths out;
    c.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return out;
}

// Area of the symmetric difference: what a has beyond b plus what b has beyond a. It compares
// regions, so two results with different vertices or starting points still give 0 when they cover
// the same ground.
double differenceArea(const Paths& a, const Paths& b) {
    double total = 0;
    for (const auto& [s, c] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        ClipperLib::Clipper clipper;
        clipper.AddPaths(*s, ClipperLib::ptSubject, true);
        clipper.AddPaths(*c, ClipperLib::ptClip, true);
        Paths out;
        clipper.Execute(ClipperLib::ctDifference, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        total += std::fabs(area(out));
    }
    return total;
}

TEST(Convolution, SumOfTwoSquaresIsExact) {
    // The second square reaches from -2 to 0, so the sum spans -2 to 10 on both axes: 12 * 12 =
    // 144.
    const Paths sum = minkowskiSum(rect(0, 0, 10, 10), rect(-2, -2, 0, 0));
    ASSERT_EQ(sum.size(), 1u);
    EXPECT_EQ(area(sum), 144.0);
}

TEST(Convolution, ConcavePairsMatchTheUnionOfEdgePairs) {
    const Path l{IntPoint(0, 0), IntPoint(600, 0), IntPoint(600, 200), IntPoint(200, 200), IntPoint(200, 500),
                 IntPoint(0, 500)};
    const Path u{IntPoint(0, 0), IntPoint(700, 0), IntPoint(700, 600), IntPoint(500, 600), IntPoint(500, 200),
                 IntPoint(200, 200), IntPoint(200, 600), IntPoint(0, 600)};
    // Stars of many reflex vertices take the convex pieces' route.
    const std::pair<Path, Path> pairs[] = {
        {l, u}, {u, l}, {star(10, 400, 0.45), l}, {star(24, 500, 0.5), star(16, 300, 0.4, 0.3)},
        {star(60, 800, 0.55), star(40, 500, 0.5, 0.1)}, {u, star(30, 300, 0.6, 0.2)}};
    for (const auto& [p, q] : pairs) {
        Paths cycles;
        // Just the return value matters here: it shows that the convolution accepts the pair. The
        // cycles are not compared, as minkowskiSum is checked separately below.
        EXPECT_TRUE(appendConvolution(p, q, cycles));
        const Paths fast = minkowskiSum(p, q);
        const Paths slow = slowSum(p, q);
        // Clipper rounds crossings to whole units: a unit along the boundary at most.
        double perimeter = 0;
        // Hole rings count towards the perimeter too, because rounding can move their edges as
        // well.
        for (const Path& path : slow) {
            for (std::size_t i = 0; i < path.size(); ++i) {
                const IntPoint& a = path[i];
                const IntPoint& b = path[(i + 1) % path.size()];
                perimeter += std::hypot(double(b.X - a.X), double(b.Y - a.Y));
            }
        }
        EXPECT_LT(differenceArea(fast, slow), perimeter);
        // The second bound is relative, a thousandth of the area, so a long boundary cannot excuse
        // a large error.
        EXPECT_LT(differenceArea(fast, slow), 1e-3 * std::fabs(area(slow)));
    }
}

TEST(Convolution, RingFaults) {
    EXPECT_EQ(ringFault(rect(0, 0, 4, 4)), RingFault::none);
    EXPECT_EQ(ringFault({IntPoint(0, 0), IntPoint(5, 0), IntPoint(10, 0)}), RingFault::noArea);
    EXPECT_EQ(ringFault({IntPoint(3, 3), IntPoint(3, 3), IntPoint(3, 3)}), RingFault::noArea);
    // The ring runs out to (8, 8) and back along the same line, enclosing nothing.
    EXPECT_EQ(ringFault({IntPoint(0, 0), IntPoint(4, 4), IntPoint(8, 8), IntPoint(4, 4)}), RingFault::noArea);
    // The signed area of this bow tie is also zero, as its two halves cancel, yet the expected
    // fault is the crossing at (2, 2). A zero signed area alone therefore must not be reported as
    // noArea.
    EXPECT_EQ(ringFault({IntPoint(0, 0), IntPoint(4, 4), IntPoint(4, 0), IntPoint(0, 4)}), RingFault::crosses);
    // The vertex (5, 5) is visited twice. Touching at a point counts as crossing, even though no
    // edges pass through each other.
    EXPECT_EQ(ringFault({IntPoint(0, 0), IntPoint(10, 0), IntPoint(5, 5), IntPoint(10, 10), IntPoint(0, 10),
                         IntPoint(5, 5)}),
              RingFault::crosses);
    // A spike that folds back along itself.
    EXPECT_EQ(ringFault({IntPoint(0, 0), IntPoint(10, 0), IntPoint(10, 5), IntPoint(30, 5), IntPoint(10, 5),
                         IntPoint(10, 10), IntPoint(0, 10)}),
              RingFault::crosses);
    // Large rings are swept, not tested pair by pair.
    Path circle;
    // Testing 100000 edges against each other would take about 5e9 pairs. At radius 1e9
    // neighbouring points lie about 62832 units apart, so rounding does not merge them.
    for (int i = 0; i < 100000; ++i) {
        circle.push_back(IntPoint(std::llround(1e9 * std::cos(2 * M_PI * i / 100000)),
                                  std::llround(1e9 * std::sin(2 * M_PI * i / 100000))));
    }
    EXPECT_EQ(ringFault(circle), RingFault::none);
    // Each swapped point now lies nearly a diameter away from its neighbours, and the long chords
    // leading to the two points cross.
    std::swap(circle[10], circle[50000]);
    EXPECT_EQ(ringFault(circle), RingFault::crosses);
}

TEST(Convolution, CleanRingDropsRepeatsAndStraightPoints) {
    const Path ring{IntPoint(0, 0), IntPoint(0, 0), IntPoint(5, 0), IntPoint(10, 0), IntPoint(10, 10),
                    IntPoint(0, 10), IntPoint(0, 0)};
    // The last (0, 0) repeats the first point across the ring's closure and must go as well, while
    // (5, 0) goes because it lies on the straight bottom edge.
    EXPECT_EQ(cleanRing(ring), (Path{IntPoint(0, 0), IntPoint(10, 0), IntPoint(10, 10), IntPoint(0, 10)}));
    EXPECT_TRUE(cleanRing({IntPoint(0, 0), IntPoint(1, 1), IntPoint(2, 2)}).empty());
}

TEST(Convolution, FitOfARingInsideAnother) {
    // A 10 x 5 part from its corner (0, 0) in a 100 x 50 bin: translations 0..90 x 0..45.
    const Path minusPart = rect(-10, -5, 0, 0);
    Paths fit = fitRegion(minusPart, IntPoint(0, 0), rect(0, 0, 100, 50));
    ASSERT_EQ(fit.size(), 1u);
    EXPECT_EQ(std::fabs(area(fit)), 90.0 * 45.0);
    // Too wide for the bin: no fit at all.
    EXPECT_TRUE(fitRegion(rect(-120, -5, 0, 0), IntPoint(0, 0), rect(0, 0, 100, 50)).empty());
    // An obstacle's sum taken out.
    fit = fitRegion(minusPart, IntPoint(0, 0), rect(0, 0, 100, 50), minkowskiSum(rect(40, 20, 60, 30), minusPart));
    // The 20 x 10 obstacle grows by the 10 x 5 part to 30 x 15, spanning (30, 15) to (60, 30).
    // That lies wholly inside the fit region, so its full area is removed: 4050 - 450 = 3600.
    EXPECT_EQ(std::fabs(area(fit)), 90.0 * 45.0 - 30.0 * 15.0);
}

TEST(Convolution, LongChainsAreRefusedNotSwept) {
    Paths out;
    // The refusal has to arrive as a WorkLimit exception, which a caller can tell apart from a
    // false return. The two stars have 800 edges each, or 640000 edge pairs.
    EXPECT_THROW(appendConvolution(star(800, 1e6, 0.5), star(800, 5e5, 0.5, 0.01), out), WorkLimit);
}

}  // namespace
}  // namespace nfp
