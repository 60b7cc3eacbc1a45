/*
 * Places parts on a sheet one at a time, in input order, by testing positions on a regular grid
 * against the sheet, the exclusions and the parts already down. Phase 1 fills rows, trying the
 * open row's next slot and then scanning further down the sheet. Phase 2 turns parts to lower
 * rotations and slides them left and towards smaller y, and phase 3 jumps parts to free spots at
 * smaller y. The phases share two tables indexed by part: the records handed back to the caller
 * and the placed outlines with their boxes. Both must change together, because each collision test
 * reads the second while the caller sees the first.
 */
#include "grid_placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "integer_nfp.hpp"
#include "placement_queries.hpp"
#include "primitives.hpp"

namespace nfp {

namespace {

// Pushes progress text out at once; a piped stdout is otherwise buffered in blocks and would show
// nothing during a long run.
void flush() { std::fflush(stdout); }

// The outline is in sheet coordinates, already rotated and translated, and the box is its bounds.
// The collision tests filter on the box first, so a stale box would hide or invent collisions.
struct PlacedPart {
    PointRing outline;
    Bounds box;
};

// Holds the state of one placement run. The row fields matter to phase 1 alone; the later phases
// work from placed_ and result_.
class GridPlacer {
public:
    GridPlacer(const std::vector<PointRing>& parts, const PointRing& bin, const std::vector<PointRing>& exclusions,
               const GridConfig& config)
        : parts_(parts),
          bin_(bin),
          exclusions_(exclusions),
          step_(config.scanStep),
          padding_(config.padding),
          rotations_(config.rotations),
          binBox_(computeBounds(bin)),
          startX_(binBox_.minX + padding_),
          startY_(binBox_.minY + padding_),
          placed_(parts.size()) {
        // One record per input part, in input order, so that the same i addresses parts_, placed_
        // and the records throughout.
        result_.placements.resize(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) result_.placements[i].partIndex = static_cast<int>(i);
    }

    // Phase 1 decides which parts are placed. Phases 2 and 3 move or turn those parts but neither
    // add nor drop one, so the two counts are final once phase 1 ends.
    GridPlacementResult run() {
        setup();
        phase1();
        phase2();
        phase3();
        std::printf("[C++ GridPlacement] Complete: %d placed, %d skipped\n", result_.numPlaced, result_.numSkipped);
        flush();
        return result_;
    }

private:
    // --- shared tests ---

    // Every exclusion, then every placed part but `self`, must keep the padding.
    bool clear(std::span<const Point> outline, const Bounds& box, std::size_t self) const {
        for (std::size_t i = 0; i < exclusions_.size(); ++i) {
            // Outlines lie within their boxes, so boxes far enough apart settle the pair without
            // the costlier polygon test.
            if (boxesApart(exclusions_.boxes[i], box, padding_)) continue;
            if (polygonsCollide(outline, box, exclusions_.polygons[i], exclusions_.boxes[i], padding_)) return false;
        }
        for (std::size_t i = 0; i < placed_.size(); ++i) {
            // A part must not be tested against its own old position, since a move replaces it.
            // Empty slots are parts that were skipped or not reached yet.
            if (i == self || !placed_[i]) continue;
            if (boxesApart(placed_[i]->box, box, padding_)) continue;
            if (polygonsCollide(outline, box, placed_[i]->outline, placed_[i]->box, padding_)) return false;
        }
        return true;
    }

    // The box's corners in the bin, and the outline itself: in a bin with a
    // notch or a slot the corners alone let a part straddle the gap. A part
    // may touch the bin's edge.
    bool insideBin(std::span<const Point> outline, const Bounds& b) const {
        // A corner lying on the sheet's edge can fail the point-in-polygon test through rounding,
        // so one within this distance of an edge counts as inside.
        const double tol = touchTolerance(outline, bin_);
        auto corner = [&](double x, double y) {
            if (pointInPolygon(x, y, bin_)) return true;
            for (std::size_t k = 0, n = bin_.size(); k < n; ++k) {
                const Point& p = bin_[k];
                const Point& q = bin_[(k + 1) % n];
                if (pointSegmentDistance(x, y, p.x, p.y, q.x, q.y) <= tol) return true;
            }
            return false;
        };
        // The cheap corner tests come first and the full outline test last. A box corner beyond
        // the sheet rejects the position even if the outline itself stays clear of that corner.
        return corner(b.minX, b.minY) && corner(b.maxX, b.minY) && corner(b.minX, b.maxY) &&
               corner(b.maxX, b.maxY) && polygonWithin(outline, bin_);
    }

    // A translation keeps the size, so the box can be shifted without going through the points
    // again.
    static Bounds shifted(const Bounds& b, double dx, double dy) {
        return {b.minX + dx, b.minY + dy, b.maxX + dx, b.maxY + dy};
    }

    // Shoelace sum: positive for counter-clockwise rings with y up, negative for clockwise ones,
    // so callers that want the size take the absolute value. The square (0,0), (2,0), (2,2), (0,2)
    // gives terms 0, 4, 4, 0 and an area of 4.
    static double signedArea(const PointRing& ring) {
        double s = 0.0;
        for (std::size_t k = 0, n = ring.size(); k < n; ++k) {
            const Point& p = ring[k];
            const Point& q = ring[(k + 1) % n];
            s += p.x * q.y - q.x * p.y;
        }
        return s / 2.0;
    }

    // Returns a shifted copy for trials and leaves the original alone; move() is what commits a
    // shift.
    static PointRing moved(const PointRing& outline, double dx, double dy) {
        PointRing out(outline.size());
        translatePoints(outline, dx, dy, out);
        return out;
    }

    // Moves placement, outline and box of part i together.
    void move(std::size_t i, double dx, double dy) {
        // placed_[i] must hold a value; the callers check that first. The record's x and y are a
        // translation, so a shift is simply added to them.
        GridPlacementRecord& rec = result_.placements[i];
        rec.x += dx;
        rec.y += dy;
        // Source and destination are the same ring, so the points are shifted in place.
        translatePoints(placed_[i]->outline, dx, dy, placed_[i]->outline);
        placed_[i]->box = shifted(placed_[i]->box, dx, dy);
    }

    // --- setup ---

    void setup() {
        std::printf("[C++ GridPlacement] Starting: %d parts, %d exclusions, step=%.2f, padding=%.2f\n",
                    static_cast<int>(parts_.size()), static_cast<int>(exclusions_.size()), step_, padding_);
        std::printf("[C++ GridPlacement] Bin bounds: (%.2f, %.2f) to (%.2f, %.2f)\n", binBox_.minX, binBox_.minY,
                    binBox_.maxX, binBox_.maxY);
        std::printf("[C++ GridPlacement] Pre-computed %d exclusion bounds for AABB filtering\n",
                    static_cast<int>(exclusions_.size()));
        if (exclusions_.size() > 0) {
            std::printf("[C++ GridPlacement] DEBUG: Exclusion zone bounds (G1 parts):\n");
            for (std::size_t i = 0; i < exclusions_.size() && i < 5; ++i) {
                const Bounds& b = exclusions_.boxes[i];
                std::printf("  Excl[%d]: (%.2f, %.2f) to (%.2f, %.2f), points=%d\n", static_cast<int>(i), b.minX,
                            b.minY, b.maxX, b.maxY, static_cast<int>(exclusions_.polygons[i].size()));
            }
            if (exclusions_.size() > 5) {
                std::printf("  ... and %d more exclusions\n", static_cast<int>(exclusions_.size() - 5));
            }
        }
        // The first row opens at the padded minimum corner of the sheet's box. These values also
        // give part 1 a slot to try when part 0 was skipped.
        rowX_ = startX_;
        rowY_ = startY_;
        rowMaxY_ = startY_;
        std::printf("[C++ GridPlacement] Row tracking initialized: rowY=%.2f, rowX=%.2f\n", rowY_, rowX_);
        flush();
    }

    // --- Phase 1 ---

    void skip(std::size_t i, const char* why) {
        // placed_[i] stays empty, which is what makes collision tests and later phases pass over
        // the part. The record carries the number of the row open at that moment.
        result_.placements[i] = {static_cast<int>(i), 0.0, 0.0, 0, false, rowNumber_};
        ++result_.numSkipped;
        std::printf("[C++ GridPlacement] Part %d SKIPPED - %s\n", static_cast<int>(i), why);
        flush();
    }

    // The outcome of trying one rotation. Outline and box stay in the rotated part's own
    // coordinates, and the translation carries them to the chosen spot.
    struct Candidate {
        bool found = false;
        double px = 0.0, py = 0.0;  // box minimum corner
        double tx = 0.0, ty = 0.0;  // translation
        int rotation = 0;
        PointRing outline;          // rotated, not translated
        Bounds box;                 // of the rotated outline
    };

    // For each part: reject unusable outlines, test the open row's slot with the first rotation,
    // find a position for each rotation, keep the one with the lowest score, then update the row
    // state for the next part.
    void phase1() {
        const double binWidth = binBox_.maxX - binBox_.minX;
        const double binHeight = binBox_.maxY - binBox_.minY;
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            // An outline without area takes no room and cannot be cut: it is
            // skipped, never reported as placed.
            if (parts_[i].size() < 3 || !(std::fabs(signedArea(parts_[i])) > 0.0)) {
                // The comparison is negated so that a NaN area, from NaN coordinates, is also
                // caught here.
                skip(i, "no area");
                continue;
            }
            // One whose outline crosses itself has no inside to keep clear.
            if (sheetRingFault(parts_[i]) != RingFault::none) {
                skip(i, "the outline crosses or touches itself");
                continue;
            }
            // Why the open row is refused: 0 means it is not, 1 that the slot collides, 2 that the
            // row has no width left. With 1 or 2 no rotation tries the slot.
            int reason = 0;
            if (i >= 1) {
                // The first listed rotation speaks for the part here; if it does not suit the
                // slot, the other rotations go to the scan as well.
                const RotatedPart first(parts_[i], rotations_.front());
                const double w = first.width;
                // With rowX_ 90, width 15, padding 2 and a sheet ending at 100, 107 is past the
                // edge and the row is closed.
                if (rowX_ + w + padding_ > binBox_.maxX) {
                    std::printf("Part %d [PRE-CHECK]: Out of sheet (X=%.2f + width=%.2f > binMaxX=%.2f) ??NEW ROW\n",
                                number, rowX_, w, binBox_.maxX);
                    reason = 2;
                    if (!row_.empty()) {
                        std::printf("Part %d [Phase3]: Executing Phase3 on %zu current row parts before new row\n",
                                    number, row_.size());
                        // Must run before the row is cleared, as it walks row_. It shifts parts in
                        // x alone, so rowMaxY_, where the scan below starts, stays right.
                        compactRowLeft();
                    }
                    // Emptied even though this part may yet be skipped, so the next part does not
                    // compact the same row again.
                    row_.clear();
                } else {
                    const std::span<const Point> at = first.placedAt(rowX_, rowY_);
                    const Bounds box{rowX_, rowY_, rowX_ + first.width, rowY_ + first.height};
                    if (!clear(at, box, i)) {
                        std::printf("Part %d [PRE-CHECK]: Y collision at (%.2f, %.2f) ??NEW ROW\n", number, rowX_,
                                    rowY_);
                        reason = 1;
                    }
                }
            }

            std::vector<Candidate> candidates;
            // Set when a rotation fits the open row's slot; it decides below whether the row is
            // extended or a new one is opened.
            bool joinsRow = false;
            for (int rotation : rotations_) {
                const RotatedPart part(parts_[i], rotation);
                Candidate c;
                c.rotation = rotation;
                c.outline = part.points;
                c.box = part.box;
                const double w = part.width;
                const double h = part.height;
                // Too large for the padded sheet box at this rotation: with a width of 100 and
                // padding 2, nothing wider than 96 is scanned. The candidate is still stored, as
                // not found, so the rotation appears in the log for part 0.
                if (w > binWidth - 2 * padding_ || h > binHeight - 2 * padding_) {
                    candidates.push_back(std::move(c));
                    continue;
                }
                auto fitsAt = [&](double px, double py) {
                    const Bounds box{px, py, px + w, py + h};
                    const std::span<const Point> at = part.placedAt(px, py);
                    return clear(at, box, i) && insideBin(at, box);
                };
                auto take = [&](double px, double py) {
                    c.found = true;
                    c.px = px;
                    c.py = py;
                    // The rotated box need not start at the origin, so its minimum is taken off. A
                    // box starting at x = -3 that should sit at px = 10 needs a translation of 13.
                    c.tx = px - part.box.minX;
                    c.ty = py - part.box.minY;
                };
                if (i >= 1 && reason == 0 && fitsAt(rowX_, rowY_)) {
                    take(rowX_, rowY_);
                    joinsRow = true;
                } else {
                    std::printf("Part %d [NEW ROW]: Using 2D scan (reason=%d, hasExclusions=%d, currentRowMaxY=%.2f)\n",
                                number, reason, exclusions_.size() > 0 ? 1 : 0, rowMaxY_);
                    // Later parts start one padding past the highest y the open row reaches, so
                    // the scan does not go back into gaps of earlier rows.
                    const double y0 = i == 0 ? startY_ : rowMaxY_ + padding_;
                    // x runs inside y, so the first hit has the smallest y on the grid and, at
                    // that y, the smallest x. The limits keep the padding on the far sides: with
                    // the sheet ending at 100, height 20 and padding 2, y goes no further than 78.
                    // The loop ends only because step_ is positive, which runGridPlacement checks.
                    for (double y = y0; y <= binBox_.maxY - h - padding_ && !c.found; y += step_) {
                        for (double x = startX_; x <= binBox_.maxX - w - padding_; x += step_) {
                            if (fitsAt(x, y)) {
                                take(x, y);
                                std::printf("Part %d [2D SCAN]: Found at (%.2f, %.2f) rot=%d\n", number, x, y, rotation);
                                break;
                            }
                        }
                    }
                }
                candidates.push_back(std::move(c));
            }
            if (i == 0) {
                std::printf("[C++ GridPlacement] Part %d rotation candidates:\n", 0);
                for (const Candidate& c : candidates) {
                    if (c.found) {
                        std::printf("  rot=%d: Y=%.2f, X=%.2f\n", c.rotation, c.py, c.px);
                    } else {
                        std::printf("  rot=%d: not found\n", c.rotation);
                    }
                }
            }

            const Candidate* best = nullptr;
            double bestScore = 1e18;
            for (const Candidate& c : candidates) {
                if (!c.found) continue;
                int level = 0;
                if (i > 0) {
                    const double h = c.box.maxY - c.box.minY;
                    // Level 1 is close to the open row, level 2 further away; part 0 has no row
                    // and keeps 0. With rowY_ 10, rowHeight_ 40 and h 30 the threshold is 20, so y
                    // = 25 gets level 1 and y = 52 level 2.
                    level = std::fabs(c.py - rowY_) < std::max(rowHeight_ * 0.5, h * 0.5) ? 1 : 2;
                }
                // Weighs level first, then y, then x, as long as y stays below 1000 and x
                // differences are small against 10000 per unit of y. At level 1, (x 50, y 10)
                // scores 10100050 and beats (x 5, y 12) with 10120005.
                const double score = level * 1e7 + c.py * 10000 + c.px;
                // Strictly less, so on a tie the rotation listed earlier wins.
                if (score < bestScore) {
                    bestScore = score;
                    best = &c;
                }
            }

            GridPlacementRecord& rec = result_.placements[i];
            if (!best) {
                // The row position, height and number are left as they were, so the next part
                // tries the same slot.
                rec = {static_cast<int>(i), 0.0, 0.0, 0, false, rowNumber_};
                ++result_.numSkipped;
                std::printf("[C++ GridPlacement] Part %d SKIPPED - no valid position\n", static_cast<int>(i));
                flush();
                continue;
            }
            PlacedPart placed{moved(best->outline, best->tx, best->ty), {}};
            placed.box = computeBounds(placed.outline);
            const double h = placed.box.maxY - placed.box.minY;
            const bool newRow = !joinsRow;
            if (joinsRow) {
                rowHeight_ = std::max(rowHeight_, h);
                rowMaxY_ = std::max(rowMaxY_, placed.box.maxY);
                row_.push_back(i);
            } else {
                // Numbering starts at 1, and part 0 takes that number without an increment.
                if (i > 0) ++rowNumber_;
                row_ = {i};
                // The whole row shares this y; parts that join are put at rowY_, and a taller one
                // raises rowMaxY_ and rowHeight_.
                rowY_ = best->py;
                rowMaxY_ = placed.box.maxY;
                rowHeight_ = h;
            }
            // The next slot is one padding past this part's box: a box ending at 42 with padding 2
            // gives 44.
            rowX_ = placed.box.maxX + padding_;
            // Stores the translation to apply after the rotation, not the box corner; the log line
            // below prints the corner.
            rec = {static_cast<int>(i), best->tx, best->ty, best->rotation, true, rowNumber_};
            // Comes after the row state is updated, because the moved-from object must not be read
            // any more.
            placed_[i] = std::move(placed);
            ++result_.numPlaced;
            std::printf("[C++ GRID] Part %d -> Row %d, pos=(%.1f, %.1f), rot=%d %s\n", static_cast<int>(i), rowNumber_,
                        best->px, best->py, best->rotation, newRow ? "[NEW ROW]" : "");
            flush();
        }
        std::printf("[C++ GridPlacement] Phase 1 complete: %d placed, %d skipped\n", result_.numPlaced,
                    result_.numSkipped);
        flush();
    }

    // Leftward compaction of the row being closed: box-only against the other
    // parts, the outline itself against the sheet.
    void compactRowLeft() {
        // row_ is in placing order, left to right, so a part can move into the room its left
        // neighbour has just given up.
        for (std::size_t r : row_) {
            if (!placed_[r]) continue;
            const Bounds start = placed_[r]->box;
            double best = 0.0;
            // Offsets are multiples taken from the start box, so rounding does not build up. The
            // walk stops at the first blocked step, which keeps a part from passing through an
            // obstacle to free room behind it.
            for (int k = 1;; ++k) {
                const double dx = -k * step_;
                const Bounds trial = shifted(start, dx, 0.0);
                if (trial.minX < startX_) break;
                if (!boxClear(trial, r)) break;
                // The sheet's own edge can come before its box's edge.
                if (!insideBin(moved(placed_[r]->outline, dx, 0.0), trial)) break;
                best = dx;
            }
            if (best < 0.0) {
                // Read before the move, which changes the record.
                const double oldX = result_.placements[r].x;
                move(r, best, 0.0);
                std::printf("Part %d [Phase3]: Compacted LEFT from X=%.2f to X=%.2f\n", static_cast<int>(r) + 1, oldX,
                            result_.placements[r].x);
            }
        }
        flush();
    }

    // Strictly separated by more than the padding from every other box.
    bool boxClear(const Bounds& box, std::size_t self) const {
        for (const Bounds& b : exclusions_.boxes) {
            if (!boxesApart(b, box, padding_)) return false;
        }
        for (std::size_t i = 0; i < placed_.size(); ++i) {
            if (i == self || !placed_[i]) continue;
            if (!boxesApart(placed_[i]->box, box, padding_)) return false;
        }
        return true;
    }

    // --- Phase 2 ---

    void phase2() {
        std::printf("[C++ GridPlacement] Phase 2: Rotation Optimization + X+Y Compaction starting\n");
        int passes = 0, totalRot = 0, totalX = 0, totalY = 0;
        // Repeats because a part that moves can free room for one handled earlier in the same
        // pass. Ends after a pass that changes nothing, or after ten passes to bound the time.
        for (;;) {
            ++passes;
            int rot = 0, xMoves = 0, yMoves = 0;
            // Part 0 stays where phase 1 left it and serves as the fixed start of the layout;
            // phase 3 leaves it out too.
            for (std::size_t i = 1; i < parts_.size(); ++i) {
                if (!placed_[i]) continue;
                // Rotation is tried in the first pass alone, and before the slides so that they
                // work with the new box. It needs two listed rotations, since the current one is
                // passed over.
                if (passes == 1 && rotations_.size() >= 2 && tryRotation(i)) ++rot;
                if (compactX(i)) ++xMoves;
                if (compactY(i)) ++yMoves;
            }
            if (passes == 1) std::printf("[C++ Phase2] Pass %d: Rot=%d, X=%d, Y=%d\n", 1, rot, xMoves, yMoves);
            totalRot += rot;
            totalX += xMoves;
            totalY += yMoves;
            if (rot + xMoves + yMoves == 0 || passes >= 10) break;
        }
        std::printf("[C++ GridPlacement] Phase 2 complete: %d passes, Rot=%d, X=%d, Y=%d total optimized\n", passes,
                    totalRot, totalX, totalY);
        flush();
    }

    // Keeps the box's minimum corner and turns the part to the lowest rotation that fits there. A
    // part 30 wide and 50 high becomes 50 by 30 if the space beside it is free; an equal height
    // does not count as a gain.
    bool tryRotation(std::size_t i) {
        GridPlacementRecord& rec = result_.placements[i];
        const Bounds current = placed_[i]->box;
        double bestHeight = current.maxY - current.minY;
        std::optional<Candidate> best;
        for (int rotation : rotations_) {
            if (rotation == rec.rotation) continue;
            const RotatedPart part(parts_[i], rotation);
            if (current.minX + part.width + padding_ > binBox_.maxX ||
                current.minY + part.height + padding_ > binBox_.maxY) {
                continue;
            }
            const Bounds box{current.minX, current.minY, current.minX + part.width, current.minY + part.height};
            const std::span<const Point> at = part.placedAt(current.minX, current.minY);
            if (!clear(at, box, i) || !insideBin(at, box)) continue;
            if (part.height < bestHeight) {
                bestHeight = part.height;
                // found, px, py and box keep their defaults here; the code below uses the
                // rotation, outline and translation.
                Candidate c;
                c.rotation = rotation;
                c.outline = part.points;
                // The old translation cannot be reused, because another rotation puts the box
                // minimum elsewhere relative to the part's origin.
                c.tx = current.minX - part.box.minX;
                c.ty = current.minY - part.box.minY;
                best = std::move(c);
            }
        }
        if (!best) return false;
        // Record, outline and box change together from here on; the next part's tests read the new
        // outline.
        rec.rotation = best->rotation;
        rec.x = best->tx;
        rec.y = best->ty;
        placed_[i]->outline = moved(best->outline, best->tx, best->ty);
        placed_[i]->box = computeBounds(placed_[i]->outline);
        return true;
    }

    // Slides the part left in whole steps, then once more by less than a step up to the nearest
    // neighbour's padded box. Less room than one step to the padded sheet edge means no move.
    bool compactX(std::size_t i) {
        const Bounds p = placed_[i]->box;
        double left = startX_;
        // Neighbours whose boxes already meet this part's box are not left of
        // it; a box comparison cannot see them, so they are tested as polygons.
        std::vector<std::pair<const PointRing*, const Bounds*>> close;
        auto consider = [&](const PointRing& poly, const Bounds& b) {
            // A box wholly to the left limits the slide if it shares the part's y band, widened by
            // the padding. One ending at x = 20 with padding 2 sets the limit to 22.
            if (b.maxX < p.minX) {
                if (b.minY < p.maxY + padding_ && p.minY < b.maxY + padding_) left = std::max(left, b.maxX + padding_);
            } else if (!boxesApart(b, p, padding_)) {
                // The pointers stay good because nothing in placed_ changes until move() at the
                // end.
                close.emplace_back(&poly, &b);
            }
        };
        for (std::size_t k = 0; k < exclusions_.size(); ++k) consider(exclusions_.polygons[k], exclusions_.boxes[k]);
        for (std::size_t k = 0; k < placed_.size(); ++k) {
            if (k != i && placed_[k]) consider(placed_[k]->outline, placed_[k]->box);
        }
        auto clearOfClose = [&](double dx) {
            if (close.empty()) return true;
            const PointRing outline = moved(placed_[i]->outline, dx, 0.0);
            const Bounds box = shifted(p, dx, 0.0);
            for (const auto& [poly, b] : close) {
                if (polygonsCollide(outline, box, *poly, *b, padding_)) return false;
            }
            return true;
        };
        double best = 0.0;
        for (int k = 1; k * step_ <= p.minX - startX_; ++k) {
            const double dx = -k * step_;
            if (p.minX + dx < left) {
                // The next step would pass the limit, so the part goes exactly to it. From x = 30
                // with limit 22 and step 3, it passes 27 and 24; 21 is too far, so the shift
                // becomes -8. If the part already stands at or left of the limit, snap is not
                // negative and is dropped.
                const double snap = left - p.minX;
                if (snap < best && clearOfClose(snap)) best = snap;
                break;
            }
            if (!insideBin(moved(placed_[i]->outline, dx, 0.0), shifted(p, dx, 0.0)) || !clearOfClose(dx)) break;
            best = dx;
        }
        if (!(best < 0.0)) return false;
        move(i, best, 0.0);
        return true;
    }

    // Slides the part towards smaller y, which the log calls up. Unlike compactX it tests the
    // outlines at each step, so a part can sink into a neighbour's notch; it has no final partial
    // step, so a gap smaller than one step can remain.
    bool compactY(std::size_t i) {
        const Bounds p = placed_[i]->box;
        // This is the record's translation, so the y values in the log differ from the box
        // coordinates by the rotated part's own minimum.
        const double y = result_.placements[i].y;
        // Affects the log alone, not the result.
        const bool verbose = i <= 5 || i == 15;
        double best = 0.0;
        for (int k = 1; k * step_ <= p.minY - startY_; ++k) {
            const double dy = -k * step_;
            const double testY = y + dy;
            const Bounds box = shifted(p, 0.0, dy);
            const PointRing outline = moved(placed_[i]->outline, 0.0, dy);
            if (!insideBin(outline, box)) {
                if (i <= 5 && testY > y - 5) {
                    std::printf("[C++ Y-Compact] Part %d: corners outside bin at testY=%.2f, bounds=(%.2f,%.2f)-(%.2f,%.2f)\n",
                                static_cast<int>(i), testY, box.minX, box.minY, box.maxX, box.maxY);
                }
                break;
            }
            bool blocked = false;
            // The same tests as clear(), written out so that the log can name the exclusion or
            // part that blocks.
            for (std::size_t e = 0; e < exclusions_.size() && !blocked; ++e) {
                const Bounds& b = exclusions_.boxes[e];
                if (boxesApart(b, box, padding_)) continue;
                if (polygonsCollide(outline, box, exclusions_.polygons[e], b, padding_)) {
                    blocked = true;
                    if (verbose) {
                        std::printf("[C++ Y-Compact] Part %d: collision with EXCLUSION[%d] at testY=%.2f, exBounds=(%.2f,%.2f-%.2f,%.2f)\n",
                                    static_cast<int>(i), static_cast<int>(e), testY, b.minX, b.minY, b.maxX, b.maxY);
                    }
                }
            }
            for (std::size_t o = 0; o < placed_.size() && !blocked; ++o) {
                if (o == i || !placed_[o]) continue;
                const Bounds& b = placed_[o]->box;
                if (boxesApart(b, box, padding_)) continue;
                if (polygonsCollide(outline, box, placed_[o]->outline, b, padding_)) {
                    blocked = true;
                    if (verbose) {
                        std::printf("[C++ Y-Compact] Part %d: collision with PART[%d] at testY=%.2f (part%d bounds=%.2f,%.2f-%.2f,%.2f)\n",
                                    static_cast<int>(i), static_cast<int>(o), testY, static_cast<int>(o), b.minX, b.minY,
                                    b.maxX, b.maxY);
                    }
                }
            }
            // Stops at the first blocked step, keeping the last free one, so the part does not
            // skip over an obstacle.
            if (blocked) break;
            best = dy;
        }
        if (best < 0.0) {
            std::printf("[C++ Y-Compact] Part %d: moved UP from Y=%.2f to Y=%.2f (delta=%.2f)\n", static_cast<int>(i), y,
                        y + best, best);
            move(i, 0.0, best);
            return true;
        }
        if (i == 5 || i == 15) {
            std::printf("[C++ Y-Compact] Part %d: NO movement, currentY=%.2f, maxUpMove=%.2f, bounds=(%.2f,%.2f)-(%.2f,%.2f)\n",
                        static_cast<int>(i), y, p.minY - startY_, p.minX, p.minY, p.maxX, p.maxY);
            if (i == 15 && placed_.size() > 5 && placed_[5]) {
                const Bounds& b5 = placed_[5]->box;
                std::printf("[C++ Y-Compact] Part 15: For reference, Part 5 bounds=(%.2f,%.2f)-(%.2f,%.2f)\n", b5.minX,
                            b5.minY, b5.maxX, b5.maxY);
            }
        }
        return false;
    }

    // --- Phase 3 ---

    void phase3() {
        std::printf("[C++ GridPlacement] Phase 3: Right-Up Diagonal Jump starting\n");
        int jumps = 0;
        // Goes from the last part down to part 1. The test reads i before the decrement, so lists
        // of no parts or one part end at once despite the unsigned index.
        for (std::size_t i = parts_.size(); i-- > 1;) {
            if (!placed_[i]) continue;
            const Bounds b = placed_[i]->box;
            const double w = b.maxX - b.minX;
            const double h = b.maxY - b.minY;
            // A coarse pitch keeps the search short: half the width, but at least four scan steps.
            // Width 10 with step 1 gives 5, width 4 gives 4.
            const double jump = std::max(0.5 * w, 4 * step_);
            // Looks back at most three part heights, but not past the padded edge. A part already
            // at that edge has no smaller y to try and is left out by the next test.
            const double yFirst = std::max(b.minY - 3 * h, startY_);
            if (!(yFirst < b.minY)) continue;
            // If the part stands further right than this, the x loop does not run and the part
            // stays.
            const double xLimit = std::min(b.minX + 3 * w, binBox_.maxX - w - padding_);
            bool jumped = false;
            // y stays strictly below the current one, so an accepted jump does lower y. The first
            // free spot is taken, which has the smallest y tried and then the smallest x.
            for (double y = yFirst; y < b.minY && !jumped; y += jump) {
                for (double x = b.minX; x <= xLimit; x += jump) {
                    // A shift of less than one unit on both axes is not worth a jump.
                    if (std::fabs(x - b.minX) < 1 && std::fabs(y - b.minY) < 1) continue;
                    const double dx = x - b.minX;
                    const double dy = y - b.minY;
                    const Bounds box = shifted(b, dx, dy);
                    const PointRing outline = moved(placed_[i]->outline, dx, dy);
                    if (!insideBin(outline, box) || !clear(outline, box, i)) continue;
                    std::printf("[C++ Diagonal?? Part %d: JUMPED UP-RIGHT from (%.1f,%.1f) to (%.1f,%.1f)\n",
                                static_cast<int>(i), b.minX, b.minY, x, y);
                    // b is a copy from before the move and is stale from here on, so both loops
                    // end.
                    move(i, dx, dy);
                    ++jumps;
                    jumped = true;
                    break;
                }
            }
        }
        std::printf("[C++ GridPlacement] Phase 3 complete: %d parts jumped to better positions\n", jumps);
        flush();
    }

    // parts_ and bin_ refer to the caller's data, which must outlive the placer.
    const std::vector<PointRing>& parts_;
    std::span<const Point> bin_;
    ObstacleSet exclusions_;
    double step_;
    double padding_;
    std::vector<int> rotations_;
    // Members are initialised in the order declared here, and startX_ and startY_ read binBox_ and
    // padding_, so those two must stay above them.
    Bounds binBox_;
    double startX_;
    double startY_;
    // Empty until the part is placed, and for good if it is skipped; check before use.
    std::vector<std::optional<PlacedPart>> placed_;
    GridPlacementResult result_;

    // The open row: x of the next slot, the y its parts share, the largest y reached, and the
    // height of its tallest part.
    double rowX_ = 0.0, rowY_ = 0.0, rowMaxY_ = 0.0, rowHeight_ = 0.0;
    int rowNumber_ = 1;
    // Parts of the open row in placing order, for compactRowLeft().
    std::vector<std::size_t> row_;
};

}  // namespace

// Rejects settings the placer relies on before any work starts, then runs a temporary placer that
// lives until its result has been returned by value.
GridPlacementResult runGridPlacement(const std::vector<PointRing>& parts, const PointRing& bin,
                                     const std::vector<PointRing>& exclusions, const GridConfig& config) {
    // A step of zero or less would keep the scan loops from ending. The negated test refuses NaN
    // as well.
    if (!(config.scanStep > 0.0)) {
        throw RangeError("config.scanStep must be greater than 0");
    }
    // Phase 1 reads the first rotation without a check of its own.
    if (config.rotations.empty()) {
        throw RangeError("config.rotations must list at least one rotation");
    }
    if (bin.size() >= 3) {
        switch (sheetRingFault(bin)) {
            case RingFault::crosses: throw RangeError("bin: the outline crosses or touches itself");
            case RingFault::noArea: throw RangeError("bin: the outline has no area");
            case RingFault::none: break;
        }
    }
    return GridPlacer(parts, bin, exclusions, config).run();
}

}  // namespace nfp
