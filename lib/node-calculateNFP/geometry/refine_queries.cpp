// Position refinements: another rotation at a position, the upward move, the
// staircase climb, and the relocation of a rejected part.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "placement_queries.hpp"

namespace nfp {

// Improves a position that was already chosen by sampling trial positions against the bin, the
// exclusions and the placed parts. The first function tries other rotations along x at a fixed y.
// The next two share Climb, which moves towards smaller y in coarse steps and then in fine ones.
// The last function shifts a rejected outline by trial offsets, first on rings around its old
// offset and then on grids sorted by distance. Each result starts from the caller's own position
// and changes only when a search gains more than its margin or, for the relocation, finds a free
// offset.
PlacementCandidate optimizeRotationAtPosition(const QueryShapes& q, const RotationAtPositionSettings& s) {
    const double fine = fineStep(s.scanStep);
    const Bounds binBox = computeBounds(q.bin);
    PlacementCandidate result{s.currentX, s.currentY, s.currentRotation, true};
    double bestX = s.currentX;
    int bestRotation = s.currentRotation;
    for (int rotation : s.rotations) {
        if (rotation == s.currentRotation) continue;
        const RotatedPart part(q.part, rotation);
        // Exclusions get their own padding when one is set and otherwise share the general
        // padding.
        const PositionTest test(part, q.bin, binBox, q.exclusions, q.placed,
                                s.exclusionPadding.value_or(s.padding), s.padding, BinShapeCheck::Containment);
        std::optional<double> runEnd;
        if (s.scanDirection > 0) {
            if (!(s.startX <= s.maxX - part.width)) continue;
            for (double x = s.startX; x <= s.maxX - part.width; x += fine) {
                // runEnd follows the first free run, and the walk ends at the first blocked sample
                // after it; blocked samples before the run are skipped. With 10 and 10.2 blocked,
                // 10.4 to 11 free and 11.2 blocked, the run ends at 11 and later gaps are not
                // looked at.
                if (test.freeAt(x, s.currentY)) {
                    runEnd = x;
                } else if (runEnd) {
                    break;
                }
            }
        } else {
            if (!(s.startX >= s.minX)) continue;
            for (double x = s.startX; x >= s.minX; x -= fine) {
                if (test.freeAt(x, s.currentY)) {
                    runEnd = x;
                } else if (runEnd) {
                    break;
                }
            }
        }
        if (!runEnd) continue;
        // Rotations compete with the best x so far, which starts at currentX. Scanning right from
        // 20, a run ending at 20.4 loses, one ending at 21 wins, and a later one must then pass
        // 21.5.
        const bool better = s.scanDirection > 0 ? *runEnd > bestX + 0.5 : *runEnd < bestX - 0.5;
        if (better) {
            bestX = *runEnd;
            bestRotation = rotation;
        }
    }
    const bool beyond = s.scanDirection > 0 ? bestX > s.currentX + 0.5 : bestX < s.currentX - 0.5;
    if (bestRotation != s.currentRotation && beyond) {
        result.x = bestX;
        result.rotation = bestRotation;
    }
    return result;
}

namespace {

// Holds the test by reference, so the PositionTest must outlive the column; Climb keeps both
// together.
struct Column {
    const PositionTest& test;
    double fine;
    double coarse;
    double minY;
};

// The fine walk toward smaller y after a coarse climb (`stop` blocked, or none).
double fineClimb(const Column& c, double x, double last, std::optional<double> stop) {
    // The walk restarts one coarse step before the blocked sample. With coarse 2, fine 0.5 and
    // stop 8 it tests 10, 9.5, 9 and so on, and returns the last y before a collision.
    if (stop && *stop >= 0.0) {
        for (double y = *stop + c.coarse; y >= *stop - c.fine && y >= c.minY; y -= c.fine) {
            if (c.test.collidesAt(x, y)) break;
            last = y;
        }
        return last;
    }
    // With no blocked sample the climb ended within one coarse step of minY, and fine steps cover
    // the rest: from 1 with minY 0 and fine 0.5 they test 1, 0.5 and 0. A negative stop also leads
    // here.
    for (double y = last; y >= c.minY; y -= c.fine) {
        if (c.test.collidesAt(x, y)) break;
        last = y;
    }
    return last;
}

// Blocked samples at the start are skipped, so a column that is blocked at y can still yield a
// free stretch at smaller y. A column without a free sample returns y unchanged, so callers have
// to judge by the gain.
double smallestFreeYInColumn(const Column& c, double x, double y) {
    if (y < c.minY) return y;
    std::optional<double> last;
    std::optional<double> stop;
    for (double d = y; d >= c.minY; d -= c.coarse) {
        if (c.test.freeAt(x, d)) {
            last = d;
        } else if (last) {
            stop = d;
            break;
        }
    }
    if (!last) return y;
    return fineClimb(c, x, *last, stop);
}

}  // namespace

namespace {

// One rotated part climbing columns toward smaller y, with the containment
// test of the refinement queries.
struct Climb {
    template <typename Settings>
    Climb(const QueryShapes& q, const Settings& s)
        : fine(fineStep(s.scanStep)),
          coarse(coarseStep(s.coarseScanStep, fine)),
          binBox(computeBounds(q.bin)),
          part(q.part, s.rotation),
          test(part, q.bin, binBox, q.exclusions, q.placed, s.exclusionPadding.value_or(s.padding), s.padding,
               BinShapeCheck::Containment),
          column{test, fine, coarse, s.minY} {}

    // The order of these fields matters, because members are initialised in it: coarse uses fine,
    // test uses part and binBox, and column refers to test. A copied Climb would hold a column
    // that still refers to the original's test.
    double fine;
    double coarse;
    Bounds binBox;
    RotatedPart part;
    PositionTest test;
    Column column;
};

}  // namespace

// The coarse climb at currentX ends at the first blocked sample, even if that is currentY itself,
// and fineClimb then searches the last coarse step.
RefineYResult refineYPositionUpward(const QueryShapes& q, const RefineYSettings& s) {
    const Climb climb(q, s);
    const double coarse = climb.coarse;
    const PositionTest& test = climb.test;
    const Column& column = climb.column;
    double last = s.currentY;
    std::optional<double> stop;
    if (s.currentY >= s.minY) {
        for (double y = s.currentY; y >= s.minY; y -= coarse) {
            if (test.collidesAt(s.currentX, y)) {
                stop = y;
                break;
            }
            last = y;
        }
    }
    last = fineClimb(column, s.currentX, last, stop);
    RefineYResult result{{s.currentX, s.currentY, s.rotation, false}, 0.0};
    // Gains of 0.1 or less are dropped: from 12, a climb to 11.95 leaves the old y and an invalid
    // position, while a climb to 11 is reported as an improvement of 1.
    if (s.currentY - last > 0.1) {
        result.position.y = last;
        result.position.valid = true;
        result.improved = s.currentY - last;
    }
    return result;
}

// Two walks share one best position. The rightward one climbs every column from startY; the
// leftward one begins a coarse step left of startX and hands the y it reached to the next column.
// Each visits at most 50 columns, and a column wins only by more than 0.1 over the best so far.
StaircaseResult findPositionStaircaseYScan(const QueryShapes& q, const StaircaseSettings& s) {
    const Climb climb(q, s);
    const double coarse = climb.coarse;
    const Column& column = climb.column;
    double bestX = s.startX;
    double bestY = s.startY;
    bool found = false;
    if (s.startX <= s.maxX) {
        double x = s.startX;
        for (int n = 0; n < 50; ++n) {
            const double y = smallestFreeYInColumn(column, x, s.startY);
            if (y < bestY - 0.1) {
                bestX = x;
                bestY = y;
                found = true;
            }
            if (y <= s.minY + 0.1) break;
            x += coarse;
            if (x > s.maxX) break;
        }
    }
    double ys = s.startY;
    int columns = 0;
    for (double x = s.startX - coarse; x >= s.minX && columns < 50; x -= coarse, ++columns) {
        // With startY 40, a column that reaches 30 makes the next one start at 30, and a fully
        // blocked column passes 30 on unchanged.
        ys = smallestFreeYInColumn(column, x, ys);
        if (ys < bestY - 0.1) {
            bestX = x;
            bestY = ys;
            found = true;
        }
        if (ys <= s.minY + 0.1) break;
    }
    StaircaseResult result{{s.startX, s.startY, s.rotation, false}, 0.0, 0.0};
    if (found) {
        result.position = {bestX, bestY, s.rotation, true};
        result.improvedY = s.startY - bestY;
        result.movedX = std::fabs(bestX - s.startX);
    }
    return result;
}

namespace {

// Axis directions come first, then diagonals, then flatter and steeper ones; at equal distance the
// first that fits wins. The vectors are not of unit length, so the ring search divides by their
// length.
constexpr std::array<std::array<double, 2>, 24> kDirections{{
    {1, 0},  {-1, 0},  {0, 1},  {0, -1},  {1, 1},  {-1, -1}, {1, -1}, {-1, 1},
    {2, 1},  {-2, 1},  {2, -1}, {-2, -1}, {1, 2},  {-1, 2},  {1, -2}, {-1, -2},
    {3, 1},  {-3, 1},  {3, -1}, {-3, -1}, {1, 3},  {-1, 3},  {1, -3}, {-1, -3},
}};

// moved_ is sized once and overwritten by each trial, so trials need no new outline buffer. The
// input is held by reference and must outlive the object.
class Relocation {
public:
    explicit Relocation(const RelocateInput& in) : in_(in), moved_(in.rejected.size()) {}

    bool fitsAtOffset(double ox, double oy) {
        // Each trial moves the original outline, so offsets are absolute and do not add up.
        translatePoints(in_.rejected, ox, oy, moved_);
        // The part may touch the bin's boundary here; the gap is asked only towards the obstacles.
        if (!polygonInsidePolygon(moved_, in_.bin)) return false;
        const Bounds box = computeBounds(moved_);
        for (const ObstacleSet* set : {&in_.exclusions, &in_.placed}) {
            for (std::size_t i = 0; i < set->size(); ++i) {
                if (polygonsOverlap(moved_, box, set->polygons[i], set->boxes[i], in_.gap)) return false;
            }
        }
        return true;
    }

private:
    const RelocateInput& in_;
    PointRing moved_;
};

}  // namespace

RelocateResult relocateRejectedPart(const RelocateInput& in) {
    RelocateResult result{false, in.rejectedX, in.rejectedY, 0.0, 0.0};
    if (in.rejected.size() < 3 || in.bin.size() < 3) return result;
    // Without a gap above 0.001 the search uses steps of 0.5, which also keeps the divisions by
    // step away from zero.
    const double step = in.gap > 0.001 ? in.gap : 0.5;
    const Bounds binBox = computeBounds(in.bin);
    const Bounds partBox = computeBounds(in.rejected);
    Relocation relocation(in);
    auto found = [&](double ox, double oy) {
        result = {true, ox, oy, ox - in.rejectedX, oy - in.rejectedY};
        return result;
    };
    auto ring = [&](double d) -> bool {
        for (const auto& dir : kDirections) {
            const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
            const double ox = in.rejectedX + d * dir[0] / len;
            const double oy = in.rejectedY + d * dir[1] / len;
            if (relocation.fitsAtOffset(ox, oy)) {
                found(ox, oy);
                return true;
            }
        }
        return false;
    };
    // Half steps reach ten steps out: with a gap of 2 the radii are 1, 2, 3 and so on up to 20.
    for (int i = 1; i <= 20; ++i) {
        if (ring(i * step / 2)) return result;
    }
    const double diagonal = std::hypot(binBox.maxX - binBox.minX, binBox.maxY - binBox.minY);
    // Whole steps carry on up to about the bin's diagonal, but no further than 300 steps. A
    // diagonal of 500 at step 2 gives n = 251; at step 0.5 it gives 1001, which is cut to 300, a
    // radius of 150.
    const double n = std::trunc(diagonal / step) + 1;
    if (n >= 10) {
        const double kmax = std::min(n, 300.0);
        for (int k = 10; k <= kmax; ++k) {
            if (ring(k * step)) return result;
        }
    }

    auto grid = [&](double g) -> bool {
        // These are the offsets that keep the part's box a gap away from the bin's box. With a bin
        // from 0 to 100, a gap of 5 and a part box from 10 to 30, x runs from -5 to 65. A part too
        // large for that gets no grid.
        const double x0 = binBox.minX + in.gap - partBox.minX;
        const double x1 = binBox.maxX - in.gap - partBox.maxX;
        const double y0 = binBox.minY + in.gap - partBox.minY;
        const double y1 = binBox.maxY - in.gap - partBox.maxY;
        if (!(x1 >= x0) || !(y1 >= y0)) return false;
        // A grid over a large bin at a small step would hold millions of
        // offsets; past the limit the step grows until it fits.
        const double columns = std::floor((x1 - x0) / g) + 1;
        const double rows = std::floor((y1 - y0) / g) + 1;
        if (columns * rows > static_cast<double>(kMaxRelocationOffsets)) {
            // Both axes use the same step, so the square root spreads the excess over them: four
            // times the limit gives 2.02 times the step.
            const double wider = g * std::sqrt(columns * rows / static_cast<double>(kMaxRelocationOffsets)) * 1.01;
            std::printf("[C++ Relocate] grid of %.0f offsets at step %.2f exceeds %zu; step widened to %.2f\n",
                        columns * rows, g, kMaxRelocationOffsets, wider);
            std::fflush(stdout);
            g = wider;
        }
        struct Offset {
            double x, y, distance;
        };
        std::vector<Offset> offsets;
        for (double ox = x0; ox <= x1; ox += g) {
            for (double oy = y0; oy <= y1; oy += g) {
                const double dx = ox - in.rejectedX;
                const double dy = oy - in.rejectedY;
                offsets.push_back({ox, oy, dx * dx + dy * dy});
                // When the grid is a single row, widening thins only one axis: nine times the
                // limit falls to about 2.97 times. This cap bounds the list in such cases, and the
                // outer loop needs the same check to stop as well.
                if (offsets.size() > 2 * kMaxRelocationOffsets) break;
            }
            if (offsets.size() > 2 * kMaxRelocationOffsets) break;
        }
        // The nearest offset to the rejected one is tried first, and squared distances give the
        // same order as real ones. Ties keep the smaller x, then the smaller y.
        std::stable_sort(offsets.begin(), offsets.end(),
                         [](const Offset& a, const Offset& b) { return a.distance < b.distance; });
        for (const Offset& o : offsets) {
            if (relocation.fitsAtOffset(o.x, o.y)) {
                found(o.x, o.y);
                return true;
            }
        }
        return false;
    };
    // The finer grid runs only after the coarser one found nothing. A step of 2 gives grids of 6
    // and 3, a step of 0.5 gives 1.5 and 0.75.
    if (grid(std::max(1.0, 3 * step))) return result;
    if (grid(std::max(0.5, 1.5 * step))) return result;
    std::printf("[C++ Relocate] no free offset found for the rejected part\n");
    std::fflush(stdout);
    return result;
}

}  // namespace nfp
