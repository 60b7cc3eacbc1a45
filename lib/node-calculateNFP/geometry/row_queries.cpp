// Row candidates, pair and rotation queries.
#include <algorithm>
#include <cmath>

#include "placement_queries.hpp"

namespace nfp {

namespace {

// Finds places for parts in rows and compares rotations by sampling positions. The band scans and
// the search at a fixed y take coarse steps to a free sample, then go back one coarse step and
// move forward finely to the first free position. The new-row search goes the other way: it slides
// towards smaller y, then towards smaller x, and refines where it gets blocked. The pair search
// and the collision check compare two rotated outlines directly through polygonsOverlap. Where
// several rotations compete for the smallest x or width, ties keep the earlier one.
struct Steps {
    double fine;
    double coarse;
};

Steps stepsOf(double scanStep, std::optional<double> coarse) {
    const double fine = fineStep(scanStep);
    return {fine, coarseStep(coarse, fine)};
}

// First-fit scan of the row band; `x0` is where every row starts.
std::optional<PlacementCandidate> bandScan(const QueryShapes& q, const RowSettings& s, double x0,
                                           BinShapeCheck check) {
    const Steps st = stepsOf(s.scanStep, s.coarseScanStep);
    const Bounds binBox = computeBounds(q.bin);
    // Worked out once for all rotations, and only in the mode that asks for it.
    const bool rectangle = check == BinShapeCheck::CornersUnlessRectangle && isAxisAlignedRectangle(q.bin);
    // The order of the rotations is a priority: the first that fits anywhere in the band is
    // returned, even if a later one would fit farther left.
    for (int rotation : s.rotations) {
        const RotatedPart part(q.part, rotation);
        const PositionTest test(part, q.bin, binBox, q.exclusions, q.placed, s.padding, s.padding, check,
                                rectangle);
        // The part must end by rowMaxY, so one taller than the band gets no rows.
        for (double y = s.rowY; y <= s.rowMaxY - part.height; y += st.coarse) {
            double previous = x0;
            for (double x = x0; x <= binBox.maxX - part.width; x += st.coarse) {
                if (test.collidesAt(x, y)) {
                    previous = x;
                    continue;
                }
                double fineX = x;
                // previous is the last blocked coarse sample, or the row's start. With coarse 2,
                // fine 0.5, 4 blocked and 6 free, this tests 4, 4.5, 5 and so on, and takes the
                // first free x; if none is found, 6 stays.
                for (double fx = previous; fx <= x; fx += st.fine) {
                    if (test.freeAt(fx, y)) {
                        fineX = fx;
                        break;
                    }
                }
                double fineY = y;
                // The same refinement in y, at the x just found. A hit at y 14 with coarse 2 looks
                // back from 12, while a hit in the first row does not look before rowY.
                for (double fy = y > s.rowY ? y - st.coarse : s.rowY; fy <= y; fy += st.fine) {
                    if (test.freeAt(fineX, fy)) {
                        fineY = fy;
                        break;
                    }
                }
                return PlacementCandidate{fineX, fineY, rotation, true};
            }
        }
    }
    return std::nullopt;
}

// The leftward slide of a new row's first part at row y `y`.
std::optional<double> slideLeft(const PositionTest& test, const RowSettings& s, const Bounds& binBox,
                                double y, const Steps& st) {
    const double left = binBox.minX + s.padding;
    bool anyFree = test.freeAt(s.startX, y);
    double best = s.startX;
    // This holds when startX is already left of the padded bin edge: there is no room to slide, so
    // startX is taken if free.
    if (s.startX - st.coarse < left - st.coarse) {
        if (!anyFree) return std::nullopt;
        return s.startX;
    }
    // The bound lies one coarse step past left so that the last sample can be clamped onto left
    // itself. From 20 with coarse 5 and left 2, the samples are 15, 10, 5 and 2.
    for (double g = s.startX - st.coarse; g >= left - st.coarse; g -= st.coarse) {
        const double t = std::max(left, g);
        if (test.freeAt(t, y)) {
            anyFree = true;
            best = t;
            if (t <= left) break;
            continue;
        }
        // The start and the first step were both blocked, so the slide gives up.
        if (!anyFree) return std::nullopt;
        // Fine steps close the gap between the last free sample and the blocked one. With 10 free,
        // 5 blocked and fine 1, a part free down to 7 ends at 7.
        for (double d = best - st.fine; d >= t; d -= st.fine) {
            if (!test.freeAt(d, y)) break;
            best = d;
        }
        break;
    }
    if (!anyFree) return std::nullopt;
    return best;
}

}  // namespace

// Rows start at startX as given, even if that lies left of the bin.
std::optional<PlacementCandidate> checkRowCandidates(const QueryShapes& q, const RowSettings& s) {
    return bandScan(q, s, s.startX, BinShapeCheck::CornersUnlessRectangle);
}

// Rows start no farther left than the bin's own box, and the bin test is the full containment
// check.
std::optional<PlacementCandidate> checkRowCandidatesForRemnant(const QueryShapes& q, const RowSettings& s) {
    return bandScan(q, s, std::max(s.startX, computeBounds(q.bin).minX), BinShapeCheck::Containment);
}

// The first rotation alone fixes the row's y; every rotation then slides left at that y. If the
// first one finds no x, there is no result, whatever the others could do.
std::optional<PlacementCandidate> scanNewRowPosition(const QueryShapes& q, const RowSettings& s) {
    if (s.rotations.empty()) return std::nullopt;
    const Steps st = stepsOf(s.scanStep, s.coarseScanStep);
    const Bounds binBox = computeBounds(q.bin);
    auto testFor = [&](const RotatedPart& part) {
        return PositionTest(part, q.bin, binBox, q.exclusions, q.placed, s.padding, s.padding,
                            BinShapeCheck::Corners);
    };
    const int r0 = s.rotations.front();

    // Row y: slide from the row's far edge towards rowY at x = startX.
    double rowY;
    {
        const RotatedPart part(q.part, r0);
        const PositionTest test = testFor(part);
        // A band whose end lies before rowY collapses to rowY, so the slide never starts before
        // the row.
        const double yStart = std::max(s.rowMaxY, s.rowY);
        rowY = yStart;
        bool anyFree = test.freeAt(s.startX, yStart);
        for (double d = yStart - st.coarse; d >= s.rowY - st.coarse; d -= st.coarse) {
            // Clamping makes rowY itself the last sample, even when the band is not a whole number
            // of coarse steps.
            const double t = std::max(s.rowY, d);
            if (test.freeAt(s.startX, t)) {
                anyFree = true;
                rowY = t;
                if (t <= s.rowY) break;
                continue;
            }
            // A blocked sample ends the slide. After a free one, fine steps go on from there;
            // otherwise the row stays at its far edge and the x slide decides whether the part
            // fits.
            if (anyFree) {
                for (double g = rowY; g >= t; g -= st.fine) {
                    if (!test.freeAt(s.startX, g)) break;
                    rowY = g;
                }
            } else {
                rowY = yStart;
            }
            break;
        }
    }

    auto slideFor = [&](int rotation) {
        const RotatedPart part(q.part, rotation);
        return slideLeft(testFor(part), s, binBox, rowY, st);
    };
    const std::optional<double> x0 = slideFor(r0);
    if (!x0) return std::nullopt;
    PlacementCandidate candidate{*x0, rowY, r0, true};
    if (s.rotations.size() < 2) return candidate;

    // From index 3 on the row repeats the rotations of its first two parts: 3 and 5 take part 1's,
    // 4 takes part 2's. If that rotation cannot slide, the first rotation's candidate stands.
    if (s.rowPartIndex >= 3 && s.rowPart1Rotation >= 0 && s.rowPart2Rotation >= 0) {
        const int r = s.rowPartIndex % 2 == 1 ? s.rowPart1Rotation : s.rowPart2Rotation;
        if (const auto x = slideFor(r)) candidate = {*x, rowY, r, true};
        return candidate;
    }
    struct Best {
        double x = 0.0;
        int rotation = -1;
        bool found = false;
    } same, other;
    for (int r : s.rotations) {
        const auto x = slideFor(r);
        if (!x) continue;
        // Without a previous rotation everything falls into one group, so the leftmost x wins.
        Best& group = (s.prevRotation < 0 || s.prevRotation == r) ? same : other;
        if (!group.found || *x < group.x) group = {*x, r, true};
    }
    // A change of rotation beats a smaller x: if the previous rotation reaches 5 and another
    // reaches 12, the result is the other one at 12.
    if (other.found && other.rotation >= 0) {
        candidate = {other.x, rowY, other.rotation, true};
    } else if (same.found && same.rotation >= 0) {
        candidate = {same.x, rowY, same.rotation, true};
    }
    return candidate;
}

PairResult findBestPairRotation(const PointRing& part1, const PointRing& part2, const PointRing& bin,
                                const std::vector<int>& rotations1, const std::vector<int>& rotations2,
                                double padding, double scanStep) {
    const double step = scanStep > 0.0 ? scanStep : 0.2;
    const Bounds binBox = computeBounds(bin);
    PairResult result;
    // If no pair fits, the result still names the first rotation of each list, or 0 for an empty
    // list.
    result.part1Rotation = rotations1.empty() ? 0 : rotations1.front();
    result.part2Rotation = rotations2.empty() ? 0 : rotations2.front();
    double bestWidth = 999999.0;
    for (int r1 : rotations1) {
        const RotatedPart first(part1, r1);
        if (binBox.minX + first.width > binBox.maxX || binBox.minY + first.height > binBox.maxY) continue;
        const std::span<const Point> outline1 = first.placedAt(binBox.minX, binBox.minY);
        const Bounds box1{binBox.minX, binBox.minY, binBox.minX + first.width, binBox.minY + first.height};
        // At start the two boxes are exactly the padding apart; sliding left from there lets the
        // outlines nest.
        const double start = binBox.minX + first.width + padding;
        // The second part may move left until only 30 percent of the first part's width lies
        // before it.
        const double low = binBox.minX + 0.3 * first.width;
        for (int r2 : rotations2) {
            const RotatedPart second(part2, r2);
            // A second part taller than the bin cannot stand beside the first.
            if (binBox.minY + second.height > binBox.maxY) continue;
            double x2 = start;
            // Positions right of the bin are skipped anyway: the walk starts at
            // the first one inside (same step grid), so a huge padding costs
            // nothing.
            double first = start;
            // From here on first is the starting x and hides the rotated part of the same name.
            const double rightmost = binBox.maxX - second.width;
            // With start 130, rightmost 100 and step 4, eight steps are skipped and the walk
            // begins at 98.
            if (first > rightmost) first -= std::ceil((first - rightmost) / step) * step;
            for (double c = first; c >= low; c -= step) {
                if (c < binBox.minX || c + second.width > binBox.maxX) continue;
                const Bounds box2{c, binBox.minY, c + second.width, binBox.minY + second.height};
                // The slide ends at the first overlap, so x2 keeps the last clear position and
                // gaps farther left are not tried.
                if (polygonsOverlap(outline1, box1, second.placedAt(c, binBox.minY), box2, padding)) break;
                x2 = c;
            }
            // If no position inside the bin was clear and start lies too far right, x2 is still
            // start and the pair is dropped here.
            if (x2 + second.width > binBox.maxX) continue;
            // Measured from the bin's left edge to the second part's right edge; heights do not
            // count.
            const double width = x2 + second.width - binBox.minX;
            if (width < bestWidth) {
                bestWidth = width;
                result = {r1, r2, width, x2, true};
            }
        }
    }
    return result;
}

// Each x and y is the minimum corner of the rotated outline's box. Touching outlines count as a
// collision, even with no padding.
bool checkPolygonCollision(const PlacedOutline& a, const PlacedOutline& b, double padding) {
    const RotatedPart first(a.points, a.rotation);
    const RotatedPart second(b.points, b.rotation);
    const Bounds box1{a.x, a.y, a.x + first.width, a.y + first.height};
    const Bounds box2{b.x, b.y, b.x + second.width, b.y + second.height};
    const std::span<const Point> outline1 = first.placedAt(a.x, a.y);
    return polygonsOverlap(outline1, box1, second.placedAt(b.x, b.y), box2, padding);
}

PlacementCandidate findBestRotationAtY(const QueryShapes& q, const RotationAtYSettings& s) {
    const Steps st = stepsOf(s.scanStep, s.coarseScanStep);
    const Bounds binBox = computeBounds(q.bin);
    // When no rotation fits, callers get x 0 at baseY with the first rotation, marked invalid.
    PlacementCandidate result{0.0, s.baseY, s.rotations.empty() ? 0 : s.rotations.front(), false};
    double bestX = 999999.0;
    bool counted = false;
    for (int rotation : s.rotations) {
        const RotatedPart part(q.part, rotation);
        const PositionTest test(part, q.bin, binBox, q.exclusions, q.placed, s.padding, s.padding,
                                BinShapeCheck::Containment);
        const double start = std::max(binBox.minX, s.startX);
        std::optional<double> hit;
        for (double x = start; x <= binBox.maxX - part.width; x += st.coarse) {
            if (test.freeAt(x, s.baseY)) {
                hit = x;
                break;
            }
        }
        if (!hit) continue;
        double position = *hit;
        // With coarse 2, fine 0.5 and a hit at 6, this tests 4, 4.5, 5 and so on and takes the
        // first free x. A hit at the very start has nothing before it to search.
        for (double g = *hit > start ? *hit - st.coarse : start; g <= *hit; g += st.fine) {
            if (test.freeAt(g, s.baseY)) {
                // A negative x is not accepted: the coarse hit replaces it, and if that is
                // negative too, the rotation is skipped.
                position = g < 0.0 ? *hit : g;
                break;
            }
        }
        if (position < 0.0) continue;
        if (position < bestX) {
            bestX = position;
            result = {position, s.baseY, rotation, true};
            counted = true;
        }
    }
    if (!counted) result.valid = false;
    return result;
}

}  // namespace nfp
