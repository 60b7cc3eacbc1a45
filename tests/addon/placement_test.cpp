// The two greedy no-fit-polygon placers, on plain records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/integer_nfp.hpp"
#include "geometry/nfp_placement.hpp"
#include "geometry/placement_loop.hpp"

namespace nfp {
namespace {

using Placer = NfpPlacementResult (*)(const NfpPlacementInput&);
// Both placers share one signature, so the tests below can hold them to the same expectations.
const Placer kPlacers[] = {placePathsGreedy, placePathsClipper};

PointRing rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Parts of the given sizes, each at the origin, with every no-fit pair.
NfpPlacementInput rectangles(const std::vector<std::pair<double, double>>& sizes, PointRing bin) {
    // Each id equals the part's index, which expectApart relies on when it looks a part up by id.
    // Each source text is different too, so no two parts are taken for the same shape unless a
    // test changes that.
    NfpPlacementInput input;
    input.bin = std::move(bin);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        input.parts.push_back({rect(0, 0, sizes[i].first, sizes[i].second), int32_t(i), 0, "r" + std::to_string(i)});
    }
    for (const NfpPart& a : input.parts) {
        // The pairs are ordered and include a part with itself, so n parts give n * n entries;
        // twelve parts give 144. An entry for (0, 1) does not stand in for (1, 0), as the
        // missing-polygon test shows.
        for (const NfpPart& b : input.parts) {
            NfpCacheEntry e{a.id, b.id, 0, 0, {}, {}};
            for (const ResultPolygon& p : computeNfpInteger({a.polygon, {}}, {b.polygon, {}})) e.nfp.push_back(p.points);
            input.nfpCache.push_back(std::move(e));
        }
    }
    return input;
}

// Axis-aligned rectangles placed apart (touching allowed) and inside the box.
void expectApart(const NfpPlacementInput& input, const NfpPlacementResult& r, double tol = 1e-4) {
    // Bounding boxes are compared, shifted by each placement, so the check is exact only for
    // unrotated rectangles. It says nothing about the bin; tests that need that must check it
    // themselves.
    for (std::size_t i = 0; i < r.placements.size(); ++i) {
        const NfpPlacement& p = r.placements[i];
        const Bounds a = computeBounds(input.parts[p.id].polygon);
        for (std::size_t j = i + 1; j < r.placements.size(); ++j) {
            const NfpPlacement& q = r.placements[j];
            const Bounds b = computeBounds(input.parts[q.id].polygon);
            // The overlap along x is the smaller right edge minus the larger left edge. Two parts
            // 10 wide at x = 0 and x = 10 give min(10, 20) - max(0, 10) = 0, which is touching; a
            // negative value is a gap.
            const double ox = std::min(a.maxX + p.x, b.maxX + q.x) - std::max(a.minX + p.x, b.minX + q.x);
            const double oy = std::min(a.maxY + p.y, b.maxY + q.y) - std::max(a.minY + p.y, b.minY + q.y);
            // Both axes must overlap by more than the tolerance, because parts side by side share
            // their whole range on one axis.
            EXPECT_FALSE(ox > tol && oy > tol) << "parts " << p.id << " and " << q.id;
        }
    }
}

TEST(Placement, SignedRingAreaIsNegativeCounterClockwise) {
    // The sign is the reverse of the usual shoelace area: this 2 x 3 counter-clockwise ring gives
    // -6.
    EXPECT_EQ(signedRingArea(rect(0, 0, 2, 3)), -6.0);
    PointRing cw = rect(0, 0, 2, 3);
    std::reverse(cw.begin(), cw.end());
    EXPECT_EQ(signedRingArea(cw), 6.0);
}

TEST(Placement, ThinningKeepsEveryStepAndTheLast) {
    std::vector<Point> c;
    // The points go in from 200 down to 0, so a front of 0 afterwards shows that thinning also
    // leaves them sorted.
    for (int i = 200; i >= 0; --i) c.push_back({double(i), 0});
    placement::thinCandidates(c);
    // With 201 candidates every second one stays: 0, 2, 4 and so on up to 200, which makes 101.
    ASSERT_EQ(c.size(), 101u);
    EXPECT_EQ(c.front().x, 0.0);
    EXPECT_EQ(c[1].x, 2.0);
    EXPECT_EQ(c.back().x, 200.0);
    // Two hundred equal points come back untouched, so a list of this size is neither thinned nor
    // stripped of duplicates.
    std::vector<Point> few(200, Point{1, 1});
    placement::thinCandidates(few);
    EXPECT_EQ(few.size(), 200u);
}

TEST(Placement, IfpCacheChildrenWindAgainstTheirPolygon) {
    std::vector<PointRing> paths;
    appendIfpPaths(paths, rect(0, 0, 10, 10), {rect(2, 2, 4, 4), {{5, 5}, {6, 6}}});
    ASSERT_EQ(paths.size(), 2u);  // the two-point child is dropped
    // A negative product means the two rings wind in opposite directions, whichever way each one
    // goes.
    EXPECT_LT(signedRingArea(paths[0]) * signedRingArea(paths[1]), 0.0);
}

TEST(Placement, EmptyAndDegenerateBins) {
    for (Placer place : kPlacers) {
        NfpPlacementInput input = rectangles({{10, 10}, {5, 5}}, rect(0, 0, 100, 50));
        // The parts are cleared on a copy because the full input is used again below with a flat
        // bin.
        NfpPlacementInput none = input;
        none.parts.clear();
        const NfpPlacementResult empty = place(none);
        EXPECT_EQ(empty.numUnplaced, 0);
        EXPECT_EQ(empty.fitness, 0.0);
        input.bin = {{0, 0}, {100, 0}};
        // A bin with two points has no area. Both parts count as unplaced, yet the fitness stays
        // 0, unlike a run that tries its parts and fails.
        const NfpPlacementResult flat = place(input);
        EXPECT_TRUE(flat.placements.empty());
        EXPECT_EQ(flat.numUnplaced, 2);
        EXPECT_EQ(flat.fitness, 0.0);
        EXPECT_EQ(flat.durationMs, 0.0);
    }
}

TEST(Placement, SinglePartGoesToTheLeftmostInnerFitVertex) {
    for (Placer place : kPlacers) {
        // The bin starts at (20, 10) rather than at the origin, so a placer that ignored the bin's
        // offset would miss the expected x.
        NfpPlacementInput input = rectangles({{10, 5}}, rect(20, 10, 120, 60));
        const NfpPlacementResult r = place(input);
        ASSERT_EQ(r.numPlaced, 1);
        EXPECT_NEAR(r.placements[0].x, 20, 1e-4);
        // The bin's area is 100 x 50 = 5000 and the part is 10 wide, so the expected fitness is 1
        // + 10 / 5000 = 1.002.
        EXPECT_NEAR(r.fitness, 1 + 10.0 / 5000.0, 1e-6);
    }
}

TEST(Placement, ConsecutiveFailuresStopTheRun) {
    for (Placer place : kPlacers) {
        // Twelve parts too large for the bin: the tenth failure stops the run.
        NfpPlacementInput input = rectangles(std::vector<std::pair<double, double>>(12, {200, 5}), rect(0, 0, 100, 50));
        // Only this one call is captured, and the text is fetched before the checks so that their
        // own output is not swallowed.
        testing::internal::CaptureStdout();
        const NfpPlacementResult r = place(input);
        const std::string out = testing::internal::GetCapturedStdout();
        // The run stops at index 9, the tenth part, but the two parts it never tried are counted
        // as unplaced as well.
        EXPECT_EQ(r.numUnplaced, 12);
        EXPECT_EQ(r.fitness, 25.0);
        EXPECT_NE(out.find("Early exit: 10 consecutive failures at part 9\n"), std::string::npos) << out;
    }
}

TEST(Placement, MissingNoFitPolygonFailsThePart) {
    for (Placer place : kPlacers) {
        NfpPlacementInput input = rectangles({{10, 10}, {10, 10}, {5, 5}}, rect(0, 0, 100, 50));
        // Only the pair with part 0 fixed and part 1 moving is removed. Part 1 then cannot be
        // placed beside part 0, and the run must carry on with part 2.
        std::erase_if(input.nfpCache, [](const NfpCacheEntry& e) { return e.A == 0 && e.B == 1; });
        const NfpPlacementResult r = place(input);
        EXPECT_EQ(r.numPlaced, 2);
        EXPECT_EQ(r.placements[1].id, 2);
    }
}

TEST(Placement, LargeSheetsDoNotOverflow) {
    // Beyond ±214 units the fixed 1e7 scale leaves the 32-bit range.
    for (Placer place : kPlacers) {
        // A coordinate of 1000 at that scale would be 1e10, far above 2147483647. Wrapped
        // coordinates could still yield four placements, so the overlap check is needed besides
        // the count.
        NfpPlacementInput input = rectangles({{300, 200}, {300, 200}, {250, 400}, {400, 100}}, rect(0, 0, 1000, 700));
        const NfpPlacementResult r = place(input);
        EXPECT_EQ(r.numPlaced, 4);
        expectApart(input, r);
    }
}

TEST(Placement, WholeSourceTellsShapesApart) {
    // The two sources differ only in their 71st character, so a lookup that compared a shorter
    // prefix would give the 30 x 30 part the inner fit of the 10 x 10 one.
    const std::string prefix(70, 'p');
    for (Placer place : kPlacers) {
        NfpPlacementInput input = rectangles({{10, 10}, {30, 30}}, rect(0, 0, 100, 50));
        input.parts[0].source = prefix + "a";
        input.parts[1].source = prefix + "b";
        const NfpPlacementResult r = place(input);
        ASSERT_EQ(r.numPlaced, 2);
        expectApart(input, r);
        // With equal sources the second shares the first's inner fit, as designed.
        input.parts[1].source = input.parts[0].source;
        EXPECT_EQ(place(input).numPlaced, 2);
    }
}

TEST(Placement, BinHolesStayFree) {
    for (Placer place : kPlacers) {
        // The hole lies wholly inside the bin, so it is a child of the inner fit.
        NfpPlacementInput input = rectangles(std::vector<std::pair<double, double>>(12, {20, 20}), rect(0, 0, 100, 100));
        input.binHoles = {rect(30, 30, 70, 70)};
        const NfpPlacementResult r = place(input);
        EXPECT_EQ(r.numPlaced, 12);
        for (const NfpPlacement& p : r.placements) {
            // This is the overlap formula of expectApart with the hole as one of the boxes. A part
            // at x = 10 ends at 30, flush with the hole, and gives 0.
            const double ox = std::min(70.0, p.x + 20) - std::max(30.0, p.x);
            const double oy = std::min(70.0, p.y + 20) - std::max(30.0, p.y);
            EXPECT_FALSE(ox > 1e-4 && oy > 1e-4) << p.x << "," << p.y;
        }
        expectApart(input, r);
    }
}

TEST(Placement, NoFitWindingsDoNotCancel) {
    // Clockwise no-fit rings beside counter-clockwise ones.
    NfpPlacementInput input = rectangles(std::vector<std::pair<double, double>>(6, {30, 20}), rect(0, 0, 100, 50));
    // Reversing the rings of odd parts mixes both windings in one union, where a rule that adds up
    // windings could cancel overlapping rings and open forbidden ground.
    for (NfpCacheEntry& e : input.nfpCache) {
        if (e.A % 2 == 1) {
            for (PointRing& ring : e.nfp) std::reverse(ring.begin(), ring.end());
        }
    }
    for (Placer place : kPlacers) {
        const NfpPlacementResult r = place(input);
        // Six parts of 30 x 20 fit as three across and two up, taking 90 x 40 of the sheet.
        EXPECT_EQ(r.numPlaced, 6);
        expectApart(input, r);
    }
}

}  // namespace
}  // namespace nfp
