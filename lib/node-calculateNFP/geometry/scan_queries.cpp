// Window scans and the near-placed search.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "placement_queries.hpp"

namespace nfp {

namespace {

// What one query works with, built once by prepare and then only read. tests[i] is built from
// *parts[i], so one index serves both vectors. The unique_ptr keeps a RotatedPart at one address
// while the vector grows or the struct is moved.
struct Prepared {
    Bounds binBox;
    double fine;
    double coarse;
    std::vector<std::unique_ptr<RotatedPart>> parts;
    std::vector<PositionTest> tests;
};

Prepared prepare(const QueryShapes& q, double scanStep, std::optional<double> coarseScanStep,
                 double padding, std::optional<double> exclusionPadding, const std::vector<int>& rotations) {
    Prepared p;
    p.binBox = computeBounds(q.bin);
    p.fine = fineStep(scanStep);
    p.coarse = coarseStep(coarseScanStep, p.fine);
    p.parts.reserve(rotations.size());
    for (int r : rotations) p.parts.push_back(std::make_unique<RotatedPart>(q.part, r));
    for (const auto& part : p.parts) {
        p.tests.emplace_back(*part, q.bin, p.binBox, q.exclusions, q.placed,
                             exclusionPadding.value_or(padding), padding, BinShapeCheck::Containment);
    }
    return p;
}

PlacementCandidate initialCandidate(const std::vector<int>& rotations) {
    return {0.0, 0.0, rotations.empty() ? 0 : rotations.front(), false};
}

}  // namespace

// Looks for a free spot on row y in two stages: coarse steps find a first free x, then a fine scan
// of the cell just before it looks for an earlier spot, smaller y first. With coarse 10, fine 1,
// x0 0 and yLow 0, a hit at x 30 on row 20 leads to a scan of x 20 to 30 and y 10 to 20. The y
// returned can therefore be smaller than the y asked for.
std::optional<Point> scanRowWindow(const PositionTest& test, double y, double x0, double xEnd,
                                   double yLow, double fine, double coarse) {
    if (xEnd < x0) return std::nullopt;
    const double fy0 = y > yLow ? y - coarse : yLow;
    std::optional<Point> result;
    std::optional<double> coarseHit;
    for (double x = x0; x <= xEnd; x += coarse) {
        if (test.freeAt(x, y)) {
            coarseHit = x;
            break;
        }
    }
    if (coarseHit) {
        const double xc = *coarseHit;
        const double fx0 = xc > x0 ? xc - coarse : x0;
        for (double fy = fy0; fy <= y && !result; fy += fine) {
            for (double fx = fx0; fx <= xc; fx += fine) {
                if (test.freeAt(fx, fy)) {
                    result = Point{fx, fy};
                    break;
                }
            }
        }
        // The fine steps can pass over the coarse spot itself: with coarse 10 and fine 3 they
        // reach 9 and then 12. That spot was found free, so it is used instead.
        if (!result) result = Point{xc, y};
    }
    if (!result || result->x < 0.0) {
        // The coarse steps can stop short of xEnd. With x0 0, xEnd 37 and coarse 10 the last one
        // is at 30, so fine steps of 1 cover 31 to 37.
        const double tx0 = x0 + std::trunc((xEnd - x0) / coarse) * coarse + fine;
        if (tx0 <= xEnd) {
            bool found = false;
            for (double fy = fy0; fy <= y && !found; fy += fine) {
                for (double fx = tx0; fx <= xEnd; fx += fine) {
                    if (test.freeAt(fx, fy)) {
                        result = Point{fx, fy};
                        found = true;
                        break;
                    }
                }
            }
        }
    }
    if (result && result->x < 0.0) return std::nullopt;
    return result;
}

// Walks rows toward larger y and returns from the first one where some rotation fits, so a small y
// counts for more than a small x; x only decides between rotations of the same row. Coarse rows
// come first, then the strip after the last of them in fine steps.
PlacementCandidate findBestPositionXPriority(const QueryShapes& q, const XPrioritySettings& s) {
    PlacementCandidate result = initialCandidate(s.rotations);
    if (s.rotations.empty()) return result;
    const Prepared p = prepare(q, s.scanStep, s.coarseScanStep, s.padding, s.exclusionPadding, s.rotations);
    // The shortest rotation sets the last row, so rows that only it can use are still visited;
    // taller ones are skipped inside the loop.
    double minHeight = p.parts.front()->height;
    for (const auto& part : p.parts) minHeight = std::min(minHeight, part->height);
    const double y0 = std::max(p.binBox.minY, s.startY);
    const double yEnd = std::min(s.maxY, p.binBox.maxY - minHeight);
    const double x0 = std::max(p.binBox.minX, s.startX);
    auto xEndOf = [&](const RotatedPart& part) { return std::min(s.maxX, p.binBox.maxX - part.width); };

    const auto started = std::chrono::steady_clock::now();
    for (double y = y0; y <= yEnd; y += p.coarse) {
        // A timeout of 0 or less means no limit. The clock is read once per row, so a row that has
        // begun is finished.
        if (s.timeoutMs > 0.0) {
            const double elapsedMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            if (elapsedMs > s.timeoutMs) break;
        }
        std::optional<PlacementCandidate> choice;
        for (std::size_t i = 0; i < p.parts.size(); ++i) {
            const RotatedPart& part = *p.parts[i];
            if (y > p.binBox.maxY - part.height) continue;
            const auto hit = scanRowWindow(p.tests[i], y, x0, xEndOf(part), y0, p.fine, p.coarse);
            // A later rotation must be more than 0.5 further left to win, so near ties go to the
            // earlier one. Against a choice at 40, a hit at 39.7 loses and one at 39.4 wins.
            if (hit && (!choice || hit->x < choice->x - 0.5)) {
                choice = PlacementCandidate{hit->x, hit->y, part.rotation, true};
            }
        }
        if (choice) return *choice;
    }
    // With y0 0, yEnd 37, coarse 10 and fine 1 the rows above end at 30, and this tries 31 to 37.
    if (p.coarse > p.fine && yEnd >= y0) {
        for (double ty = y0 + std::trunc((yEnd - y0) / p.coarse) * p.coarse + p.fine; ty <= yEnd; ty += p.fine) {
            std::optional<PlacementCandidate> choice;
            double chosenX = 999999.0;
            for (std::size_t i = 0; i < p.parts.size(); ++i) {
                const RotatedPart& part = *p.parts[i];
                if (ty > p.binBox.maxY - part.height) continue;
                for (double x = x0; x <= xEndOf(part); x += p.fine) {
                    if (!p.tests[i].freeAt(x, ty)) continue;
                    if (x < chosenX) {
                        chosenX = x;
                        choice = PlacementCandidate{x, ty, part.rotation, true};
                    }
                    break;
                }
            }
            if (choice) return *choice;
        }
    }
    return result;
}

// Sweeps columns from startX in the direction given by the sign of scanDirection and stops at the
// first with a free spot. Within a column the rotations are tried in list order and the first that
// fits wins, with no comparison between them. A leftward find gets one more pass that may trade x
// for a smaller y.
PlacementCandidate findPositionXFixedYPriority(const QueryShapes& q, const XFixedSettings& s) {
    if (s.scanDirection == 0) {
        throw RangeError("scanDirection must not be 0: the column sweep would never advance");
    }
    PlacementCandidate result = initialCandidate(s.rotations);
    if (s.rotations.empty()) return result;
    const Prepared p = prepare(q, s.scanStep, s.coarseScanStep, s.padding, s.exclusionPadding, s.rotations);
    const double y0 = std::max(p.binBox.minY, s.minY);
    const bool rightward = s.scanDirection > 0;
    const double xLast = rightward ? s.maxX : s.minX;
    // The size of scanDirection counts as well as its sign: -2 with coarse 10 moves 20 to the left
    // per column.
    const double columnStep = s.scanDirection * p.coarse;

    std::optional<PlacementCandidate> found;
    const PositionTest* foundTest = nullptr;
    for (double x = s.startX; (rightward ? x <= xLast : x >= xLast) && !found; x += columnStep) {
        for (std::size_t i = 0; i < p.parts.size() && !found; ++i) {
            const RotatedPart& part = *p.parts[i];
            const PositionTest& test = p.tests[i];
            if (x + part.width > p.binBox.maxX + 0.1 || x < p.binBox.minX - 0.1) continue;
            const double yEnd = std::min(p.binBox.maxY - part.height, s.maxY);
            if (yEnd < y0) continue;
            for (double y = y0; y <= yEnd && !found; y += p.coarse) {
                if (test.collidesAt(x, y)) continue;
                const double fy0 = y > y0 ? y - p.coarse : y0;
                if (rightward) {
                    // Refines in the cell just before the coarse spot, smallest y first. If no
                    // fine step is free, found stays empty and the y loop goes on.
                    const double fx0 = x > s.startX ? x - p.coarse : s.startX;
                    for (double fy = fy0; fy <= y && !found; fy += p.fine) {
                        for (double fx = fx0; fx <= x; fx += p.fine) {
                            if (test.freeAt(fx, fy)) {
                                found = PlacementCandidate{fx, fy, part.rotation, true};
                                break;
                            }
                        }
                    }
                } else {
                    // The leftward walk may cross this many blocked steps before its first free
                    // one. With coarse 10 and fine 1 the limit is 11, so the twelfth blocked step
                    // ends the walk for this y.
                    const double limit = std::trunc(p.coarse / p.fine) + 1;
                    for (double fy = fy0; fy <= y && !found; fy += p.fine) {
                        int blocked = 0;
                        std::optional<double> leftmost;
                        for (double fx = x; fx >= s.minX; fx -= p.fine) {
                            if (test.freeAt(fx, fy)) {
                                // Overwritten while the spots stay free, so the far end of the
                                // unbroken free run is kept. The first blocked step after it stops
                                // the walk, and a gap beyond an obstacle is not reached.
                                leftmost = fx;
                            } else if (leftmost) {
                                break;
                            } else if (++blocked > limit) {
                                break;
                            }
                        }
                        if (leftmost) found = PlacementCandidate{*leftmost, fy, part.rotation, true};
                    }
                }
                if (found) foundTest = &test;
            }
        }
    }
    if (!found) return result;
    if (s.scanDirection < 0) {
        const RotatedPart& part = foundTest->part();
        double xc = found->x;
        double yc = found->y;
        const double from = std::min(found->x + 2 * p.coarse, s.startX);
        const double to = std::max(found->x - 2 * p.coarse, s.minX);
        for (double k = from; k >= to; k -= p.coarse) {
            if (k + part.width > p.binBox.maxX + 0.1 || k < p.binBox.minX - 0.1) continue;
            if (yc - p.coarse < y0) continue;
            // A column counts only if it improves y by at least one coarse step. With coarse 10
            // and yc 50 it is searched up to 40; a hit at 32 leaves the next column only up to 22.
            for (double fy = y0; fy <= yc - p.coarse; fy += p.fine) {
                if (foundTest->freeAt(k, fy)) {
                    xc = k;
                    yc = fy;
                    break;
                }
            }
        }
        if (yc < found->y - 0.1) return {xc, yc, found->rotation, true};
    }
    return *found;
}

namespace {

// A view of the caller's data for the contact checks. It holds references and a span and owns
// nothing, so it must not outlive the query that fills it.
struct ContactScene {
    const Bounds& binBox;
    const ObstacleSet& placed;
    const ObstacleSet& exclusions;
    double padding;
    std::span<const Point> bin;
};

// Tells whether the part's box rests against something on its smaller-y side and also against
// something to its left or right. Resting means within 0.5 of the padding distance: with padding 2
// and an obstacle that ends at y 30, a y between 31.5 and 32.5 counts. Obstacles are judged by
// their bounding boxes, not their outlines.
bool hasTwoSidedContact(double x, double y, double w, double h, const ContactScene& c) {
    const double p = c.padding;
    bool below = std::fabs(y - (c.binBox.minY + p)) < 0.5;
    for (const ObstacleSet* set : {&c.placed, &c.exclusions}) {
        for (const Bounds& b : set->boxes) {
            if (!below && x < b.maxX && x + w > b.minX && std::fabs(y - (b.maxY + p)) < 0.5) below = true;
        }
    }
    // A bin with more than four points can have ledges inside its box, so its own level and
    // upright edges are checked too.
    const std::size_t n = c.bin.size();
    if (!below && n > 4) {
        for (std::size_t i = 0; i < n && !below; ++i) {
            const Point& a = c.bin[i];
            const Point& b = c.bin[(i + 1) % n];
            if (std::fabs(a.y - b.y) < 0.1 && x < std::max(a.x, b.x) && x + w > std::min(a.x, b.x) &&
                std::fabs(y - (a.y + p)) < 0.5) {
                below = true;
            }
        }
    }
    if (!below) return false;
    if (std::fabs(x - (c.binBox.minX + p)) < 0.5 || std::fabs((x + w) - (c.binBox.maxX - p)) < 0.5) return true;
    for (const ObstacleSet* set : {&c.placed, &c.exclusions}) {
        for (const Bounds& b : set->boxes) {
            if (std::fabs(x - (b.maxX + p)) < 0.5 || std::fabs((x + w) - (b.minX - p)) < 0.5) return true;
        }
    }
    if (n > 4) {
        for (std::size_t i = 0; i < n; ++i) {
            const Point& a = c.bin[i];
            const Point& b = c.bin[(i + 1) % n];
            if (std::fabs(a.x - b.x) < 0.1 && y < std::max(a.y, b.y) && y + h > std::min(a.y, b.y) &&
                (std::fabs(x - (a.x + p)) < 0.5 || std::fabs((x + w) - (a.x - p)) < 0.5)) {
                return true;
            }
        }
    }
    return false;
}

// Moves the part toward smaller y while it stays clear; the new y is kept
// only when the part then touches something below and beside it.
bool slideUpToContact(double x, double& y, const RotatedPart& part, const ContactScene& c, double fine) {
    const double w = part.width;
    const double h = part.height;
    const double y0 = y;
    double lastFree = y0;
    if (y0 < c.binBox.minY + c.padding) return false;
    for (double yt = y0 - fine; yt >= c.binBox.minY; yt -= fine) {
        // Steps where the part still hangs over the box's maxY are passed over and do not end the
        // slide.
        if (yt + h <= c.binBox.maxY) {
            const std::span<const Point> outline = part.placedAt(x, yt);
            const Bounds box{x, yt, x + w, yt + h};
            bool blocked = false;
            for (const ObstacleSet* set : {&c.exclusions, &c.placed}) {
                for (std::size_t i = 0; i < set->size() && !blocked; ++i) {
                    if (boxesApart(set->boxes[i], box, c.padding)) continue;
                    blocked = polygonsOverlap(outline, box, set->polygons[i], set->boxes[i], c.padding);
                }
                if (blocked) break;
            }
            // The first blocked step ends the slide, so the part cannot jump over an obstacle into
            // a free gap behind it.
            if (blocked || !polygonInsidePolygon(outline, c.bin)) break;
            lastFree = yt;
        }
        if (!(yt >= c.binBox.minY + c.padding)) break;
    }
    // The move must exceed 0.1 and end in contact on both sides; otherwise y stays as the caller
    // had it.
    if (lastFree < y0 - 0.1 && hasTwoSidedContact(x, lastFree, w, h, c)) {
        y = lastFree;
        return true;
    }
    return false;
}

struct Hit {
    double x = -1.0;
    int rotation = 0;
    bool found = false;
};

// The near-tie rule: prefer not to repeat the previous part's rotation.
bool breaksTie(const Hit& hit, const Hit& chosen, int prevRotation) {
    // With previous rotation 0, a choice of 0 at x 40 gives way to a hit of 90 at 40.3. A negative
    // prevRotation turns the rule off.
    return prevRotation >= 0 && hit.rotation != prevRotation && chosen.rotation == prevRotation;
}

}  // namespace

// Tries three places in turn and keeps the first that yields a spot: beside the previous part at
// prevY, left of the placed parts at prevY, then rows across the band they cover. A spot that does
// not yet touch on two sides is then slid toward smaller y.
PlacementCandidate findNextPositionNearPlaced(const QueryShapes& q, const NearPlacedSettings& s) {
    PlacementCandidate result = initialCandidate(s.rotations);
    if (s.rotations.empty()) return result;
    const Prepared p = prepare(q, s.scanStep, s.coarseScanStep, s.padding, s.exclusionPadding, s.rotations);
    const Bounds& box = p.binBox;
    auto yFits = [&](const RotatedPart& part) {
        return !(s.prevY + part.height > box.maxY + 0.1 || s.prevY < box.minY - 0.1);
    };
    // Duplicated rotations map to their first copy. The values passed in come from p.parts, so the
    // final 0 is not reached for a missing rotation.
    auto firstOfRotation = [&](int rotation) -> std::size_t {
        for (std::size_t i = 0; i < p.parts.size(); ++i) {
            if (p.parts[i]->rotation == rotation) return i;
        }
        return 0;
    };
    auto xEndOf = [&](const RotatedPart& part) {
        return s.binMaxX <= box.maxX - part.width ? s.binMaxX : box.maxX - part.width;
    };

    std::optional<Point> chosen;
    int chosenRotation = 0;

    // Pass 1: beside the previous part.
    {
        bool hitBinBox = false;
        std::optional<Hit> best;
        for (std::size_t i = 0; i < p.parts.size(); ++i) {
            const RotatedPart& part = *p.parts[i];
            Hit hit{-1.0, part.rotation, false};
            if (yFits(part)) {
                // Starts up to one part width before prevMaxX, so a shape can nest into the
                // previous part and not only stand after it.
                const double x0 = s.prevMaxX - part.width > s.binMinX ? s.prevMaxX - part.width : s.binMinX;
                for (double x = x0; x <= xEndOf(part); x += p.fine) {
                    const Collision code = p.tests[i].codeAt(x, s.prevY);
                    if (code == Collision::Free) {
                        hit = {x, part.rotation, true};
                        break;
                    }
                    // Leaving the bin box ends this rotation's scan. The flag belongs to the whole
                    // pass, so one rotation can set it for the hit of another.
                    if (code == Collision::OutsideBinBox) {
                        hitBinBox = true;
                        break;
                    }
                }
            }
            if (!hit.found) continue;
            if (!best || hit.x < best->x - 0.5 ||
                (std::fabs(hit.x - best->x) <= 0.5 && breaksTie(hit, *best, s.prevRotation))) {
                best = hit;
            }
        }
        if (best && hitBinBox) {
            const double w = p.parts[firstOfRotation(best->rotation)]->width;
            // Once the box edge was met, a far hit is dropped to give the later passes a turn.
            // With prevMaxX 100, padding 2 and width 20, an x above 162 goes.
            if (best->x > s.prevMaxX + s.padding + 3 * w) best.reset();
        }
        if (best) {
            const std::size_t i = firstOfRotation(best->rotation);
            const RotatedPart& part = *p.parts[i];
            // The first scan counts its steps from an earlier start and can overshoot. With fine
            // 5, prevMaxX 100 and width 18 it visits 97 and 102; this one starts at 100 and, if
            // that is free, replaces 102.
            for (double x = s.prevMaxX > s.binMinX ? s.prevMaxX : s.binMinX; x <= xEndOf(part); x += p.fine) {
                if (p.tests[i].codeAt(x, s.prevY) != Collision::Free) continue;
                if (x < best->x - 0.01) best->x = x;
                break;
            }
            chosen = Point{best->x, s.prevY};
            chosenRotation = best->rotation;
        }
    }

    // Pass 2: left of the placed parts.
    if (!chosen && q.placed.size() > 0) {
        double leftmost = 999999.0;
        for (const Bounds& b : q.placed.boxes) leftmost = std::min(leftmost, b.minX);
        std::optional<Hit> best;
        for (std::size_t i = 0; i < p.parts.size(); ++i) {
            const RotatedPart& part = *p.parts[i];
            if (!yFits(part)) continue;
            const double lo = leftmost - 3 * part.width > s.binMinX ? leftmost - 3 * part.width : s.binMinX;
            if (!(leftmost >= lo)) continue;
            Hit hit{-1.0, part.rotation, false};
            // Walks away from the placed parts, so the first free x is the nearest to them. That
            // is why the larger x wins in the comparison below.
            for (double x = leftmost; x >= lo; x -= p.fine) {
                if (p.tests[i].freeAt(x, s.prevY)) {
                    hit = {x, part.rotation, true};
                    break;
                }
            }
            if (!hit.found) continue;
            if (!best || hit.x > best->x + 0.5 ||
                (std::fabs(hit.x - best->x) <= 0.5 && breaksTie(hit, *best, s.prevRotation))) {
                best = hit;
            }
        }
        if (best) {
            chosen = Point{best->x, s.prevY};
            chosenRotation = best->rotation;
        }
    }

    // Pass 3: the band the placed parts cover.
    if (!chosen) {
        // The tallest rotation sets the last row, so all rotations fit the box in height on the
        // rows visited and need no check of their own.
        double maxHeight = p.parts.front()->height;
        for (const auto& part : p.parts) maxHeight = std::max(maxHeight, part->height);
        const double yS = std::max(s.placedMinY - s.tolerance, box.minY);
        const double yL = std::min(box.maxY, s.placedMaxY + s.tolerance);
        const double yEnd = std::min(yL, box.maxY - maxHeight);
        for (double y = yS; y <= yEnd && !chosen; y += p.coarse) {
            std::optional<PlacementCandidate> row;
            for (std::size_t i = 0; i < p.parts.size(); ++i) {
                const RotatedPart& part = *p.parts[i];
                const double x0 = std::max(box.minX, s.binMinX);
                const double xEnd = std::min(s.binMaxX, box.maxX - part.width);
                const auto hit = scanRowWindow(p.tests[i], y, x0, xEnd, yS, p.fine, p.coarse);
                if (hit && (!row || hit->x < row->x - 0.5)) row = PlacementCandidate{hit->x, hit->y, part.rotation, true};
            }
            if (row) {
                chosen = Point{row->x, row->y};
                chosenRotation = row->rotation;
            }
        }
    }

    if (!chosen) return result;
    const RotatedPart& part = *p.parts[firstOfRotation(chosenRotation)];
    const ContactScene scene{box, q.placed, q.exclusions, s.padding, q.bin};
    double y = chosen->y;
    // The slide writes y only when it succeeds, so its return value can be ignored; x and rotation
    // stay as chosen.
    if (!hasTwoSidedContact(chosen->x, y, part.width, part.height, scene)) {
        slideUpToContact(chosen->x, y, part, scene, p.fine);
    }
    return {chosen->x, y, chosenRotation, true};
}

}  // namespace nfp
