#include "placement_loop.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace nfp {

double signedRingArea(const PointRing& ring) {
    const std::size_t n = ring.size();
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& p = ring[i];
        const Point& q = ring[(i + n - 1) % n];
        s += (p.x + q.x) * (q.y - p.y);
    }
    return s / 2.0;
}

namespace placement {

NfpMap buildNfpMap(const std::vector<NfpCacheEntry>& cache) {
    NfpMap map;
    map.reserve(cache.size());
    for (const NfpCacheEntry& e : cache) map[{e.A, e.B, e.Arotation, e.Brotation}] = &e.nfp;
    return map;
}

void PlacedBounds::add(const PointRing& polygon, Point t) {
    for (const Point& p : polygon) {
        const double x = p.x + t.x, y = p.y + t.y;
        if (!any) {
            minX = maxX = x;
            minY = maxY = y;
            any = true;
            continue;
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
}

PartOffsets pointBounds(const PointRing& polygon) {
    const Bounds b = computeBounds(polygon);
    const Point ref = polygon.empty() ? Point{} : polygon.front();
    return {b.minX - ref.x, b.maxX - ref.x, b.minY - ref.y, b.maxY - ref.y};
}

Point leftmostVertex(const std::vector<PointRing>& rings) {
    Point best = rings.front().front();
    for (const PointRing& ring : rings) {
        for (const Point& v : ring) {
            if (v.x < best.x) best = v;
        }
    }
    return best;
}

void thinCandidates(std::vector<Point>& candidates) {
    const std::size_t count = candidates.size();
    if (count <= 200) return;
    std::sort(candidates.begin(), candidates.end(),
              [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    const std::size_t step = (count + 199) / 200;
    std::vector<Point> kept;
    kept.reserve(count / step + 2);
    for (std::size_t i = 0; i < count; i += step) kept.push_back(candidates[i]);
    const Point& last = candidates.back();
    if (kept.back().x != last.x || kept.back().y != last.y) kept.push_back(last);
    candidates.swap(kept);
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "nan";
    return std::string(buffer, r.ptr);
}

void logLine(const std::string& tag, const std::string& text) {
    const std::string line = tag + " " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

namespace {

enum class Failure { none, noInnerFit, missingNfps, noCandidates };

std::string str(std::size_t v) { return std::to_string(v); }

}  // namespace

NfpPlacementResult runPlacement(const NfpPlacementInput& input, Engine& engine) {
    const Clock::time_point start = Clock::now();
    const std::vector<NfpPart>& parts = input.parts;
    const std::size_t count = parts.size();
    NfpPlacementResult result;
    result.placements.reserve(count);
    result.numUnplaced = static_cast<int32_t>(count);
    if (count == 0) return result;

    const NfpMap nfpMap = buildNfpMap(input.nfpCache);
    const double binArea = std::fabs(signedRingArea(input.bin));
    if (!(binArea >= 0.001)) return result;

    engine.setup(binArea);
    const NfpPlacerSettings& s = input.settings;
    const int32_t maxFailures = s.maxConsecutiveFailures >= 1 ? s.maxConsecutiveFailures : 10;
    const int32_t timeoutMs = s.timeoutMs >= 1 ? s.timeoutMs : 30000;
    result.fitness = 1.0;
    const std::string& tag = engine.tag();
    logLine(tag, "Starting: " + str(count) + " paths, spacing=" + fixed(s.spacing, 4) +
                     ", timeout=" + std::to_string(timeoutMs) + "ms");

    std::vector<PlacedPart> placed;
    placed.reserve(count);
    PlacedBounds bounds;
    int32_t failures = 0;
    std::vector<const std::vector<PointRing>*> nfps;
    for (std::size_t i = 0; i < count; ++i) {
        engine.beginPart();
        if (i > 0 && i % 5 == 0) {
            const double elapsed = millisecondsSince(start);
            if (elapsed > timeoutMs) {
                logLine(tag, "Timeout after " + fixed(elapsed, 1) + "ms at part " + str(i) + "/" +
                                 str(count) + ", placed=" + str(placed.size()));
                break;
            }
        }
        const NfpPart& part = parts[i];
        const ShapeKey key{part.source, part.rotation};
        const Point ref = part.polygon.empty() ? Point{} : part.polygon.front();
        Failure failure = Failure::none;
        Point t{};
        if (!engine.innerFit(i, part, key)) {
            failure = Failure::noInnerFit;
        } else if (placed.empty()) {
            const Point v = engine.firstVertex(key);
            t = {v.x - ref.x, v.y - ref.y};
        } else {
            nfps.clear();
            for (const PlacedPart& p : placed) {
                const auto found = nfpMap.find({p.part->id, part.id, p.part->rotation, part.rotation});
                if (found == nfpMap.end()) {
                    failure = Failure::missingNfps;
                    break;
                }
                nfps.push_back(found->second);
            }
            if (failure == Failure::none) {
                std::vector<Point> candidates = engine.freeCandidates(key, placed, nfps);
                if (candidates.empty()) {
                    failure = Failure::noCandidates;
                } else {
                    thinCandidates(candidates);
                    t = engine.choose(candidates, ref, bounds, pointBounds(part.polygon));
                    engine.placedByScore(i, count, candidates.size());
                }
            }
        }
        if (failure == Failure::none) {
            result.placements.push_back({t.x, t.y, part.id, part.rotation});
            placed.push_back({&part, t});
            bounds.add(part.polygon, t);
            failures = 0;
            continue;
        }
        if (++failures >= maxFailures) {
            switch (failure) {
                case Failure::noInnerFit:
                    logLine(tag, "Early exit: " + std::to_string(failures) + " consecutive failures at part " + str(i));
                    break;
                case Failure::missingNfps:
                    logLine(tag, "Early exit: missing NFPs at part " + str(i));
                    break;
                default:
                    logLine(tag, "Early exit: no candidates at part " + str(i) + "/" + str(count) +
                                     ", placed=" + str(placed.size()));
                    break;
            }
            break;
        }
    }

    result.numPlaced = static_cast<int32_t>(placed.size());
    result.numUnplaced = static_cast<int32_t>(count - placed.size());
    result.fitness = 1.0 + 2.0 * result.numUnplaced;
    if (bounds.any) result.fitness += (bounds.maxX - bounds.minX) / binArea;
    result.durationMs = millisecondsSince(start);
    logLine(tag, "Complete: " + std::to_string(result.numPlaced) + " placed, " +
                     std::to_string(result.numUnplaced) + " unplaced, fitness=" + fixed(result.fitness, 4) +
                     ", time=" + fixed(result.durationMs, 1) + "ms");
    return result;
}

}  // namespace placement
}  // namespace nfp
