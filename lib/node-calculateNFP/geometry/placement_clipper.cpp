// The greedy placer on Clipper paths of 64-bit integers (scale 1e7, truncated).
#include <algorithm>
#include <cmath>
#include <optional>
#include <polyclipping/clipper.hpp>

#include "inner_fit.hpp"
#include "integer_scale.hpp"
#include "nfp_placement.hpp"
#include "path_simplify.hpp"
#include "placement_loop.hpp"

namespace nfp {

void appendIfpPaths(std::vector<PointRing>& paths, PointRing polygon, std::vector<PointRing> children) {
    const bool polygonPositive = signedRingArea(polygon) > 0;
    // The winding is read above because this move leaves polygon without its points.
    paths.push_back(std::move(polygon));
    for (PointRing& child : children) {
        if (child.size() < 3) continue;
        if ((signedRingArea(child) > 0) == polygonPositive) std::reverse(child.begin(), child.end());
        paths.push_back(std::move(child));
    }
}

namespace {

using placement::Clock;
using placement::fixed;
using placement::logLine;
using placement::millisecondsSince;
using placement::PartOffsets;
using placement::PlacedBounds;
using placement::PlacedPart;
using placement::ShapeKey;
using placement::ShapeKeyHash;

// One step is 1e-7 sheet units. Clipper's 64-bit limit of about 4.6e18 then admits coordinates up
// to about 4.6e11 sheet units; toInt throws ScaleOverflow beyond that.
constexpr IntegerScale kScale = IntegerScale::fixed(1e7, Rounding::towardZero);
// Areas grow with the square of the factor: 0.1 * 1e7 * 1e7 = 1e13.
constexpr double kMinArea = 1e13;  // 0.1 square sheet units

ClipperLib::Path toPath(const PointRing& ring, Point shift = {}) {
    ClipperLib::Path path;
    path.reserve(ring.size());
    for (const Point& p : ring) path.push_back(kScale.toInt(p, shift));
    return path;
}

std::size_t vertexCount(const ClipperLib::Paths& paths) {
    std::size_t n = 0;
    for (const ClipperLib::Path& p : paths) n += p.size();
    return n;
}

// Turned so that S (signedRingArea) is at least 0, or at most 0.
PointRing orientRing(PointRing ring, bool nonNegative) {
    const double s = signedRingArea(ring);
    if (nonNegative ? s < 0 : s > 0) std::reverse(ring.begin(), ring.end());
    return ring;
}

// Keeps two caches per shape key, the inner fit and the union of the no-fit polygons placed so
// far, and scores positions against the bin's box. setup must run first, since it sets the bin box
// and bias that choose reads. innerFit selects the shape through current_, which firstVertices and
// freeCandidates dereference, so it has to precede them for each part. freeCandidates leaves its
// timings and counts in stats_ for placedByScore to print. The input is held by reference and must
// outlive the engine.
class ClipperEngine : public placement::Engine {
public:
    explicit ClipperEngine(const NfpPlacementInput& input)
        : input_(input), spacing_(input.settings.spacing * kScale.factor()), bin_{input.bin, input.binHoles} {}

    const std::string& tag() const override { return tag_; }

    void setup(double binArea) override {
        const Bounds box = computeBounds(input_.bin);
        binMinY_ = box.minY;
        binW_ = box.maxX - box.minX;
        binH_ = box.maxY - box.minY;
        // A 100 by 100 box around a bin of area 7500 gives 0.75, which counts as concave and sets
        // the bias to 200. A box of almost no area counts as full, which avoids dividing by zero.
        const double fillRatio = binW_ * binH_ > 0.001 ? binArea / (binW_ * binH_) : 1.0;
        const bool concave = fillRatio < 0.98;
        yBias_ = concave ? binW_ + binH_ : 0.0;
        logLine(tag_, "Bin fill ratio: " + fixed(fillRatio, 3) + ", concave=" + (concave ? "yes" : "no") +
                          ", effectiveYBias=" + fixed(yBias_, 1));
        if (input_.ifpCache.empty()) return;
        for (const IfpCacheEntry& e : input_.ifpCache) {
            InnerFit entry;
            // A path that winds like the first one starts a region; the
            // others are its holes.
            const bool positive = !e.paths.empty() && signedRingArea(e.paths.front()) > 0;
            for (const PointRing& path : e.paths) {
                // The first usable path opens a region whatever its winding, because a hole needs
                // an outer ring before it.
                if (path.size() >= 3) entry.add(path, entry.paths.empty() || (signedRingArea(path) > 0) == positive);
            }
            entry.closeRegion();
            // Entries without a usable path are not stored, so innerFit computes those shapes
            // itself. When two entries share a key, the later one replaces the earlier.
            if (!entry.paths.empty()) innerFits_[{e.source, e.rotation}] = std::move(entry);
        }
        logLine(tag_, "Pre-loaded " + std::to_string(innerFits_.size()) + " IFPs from cache");
    }

    void beginPart() override { partStart_ = Clock::now(); }

    // Looks the shape up, computes its inner fit on a miss and makes it current. An empty fit is
    // cached as well, so a shape that does not fit the bin is computed once and later copies
    // return false straight away.
    bool innerFit(std::size_t index, const NfpPart& part, const ShapeKey& key) override {
        auto found = innerFits_.find(key);
        if (found == innerFits_.end()) {
            const Clock::time_point start = Clock::now();
            InnerFit entry;
            for (const ResultPolygon& region : computeInnerFitPolygon(bin_, {part.polygon, {}})) {
                if (region.points.size() < 3) continue;
                // Outer rings and holes get opposite windings, so that a hole's winding number
                // cancels to zero under the non-zero rule in freeCandidates.
                entry.add(orientRing(region.points, true), true);
                for (const PointRing& child : region.children) {
                    if (child.size() >= 3) entry.add(orientRing(child, false), false);
                }
            }
            entry.closeRegion();
            logLine(tag_, "Part " + std::to_string(index) + ": IFP computed in " + fixed(millisecondsSince(start), 1) +
                              "ms (pts=" + std::to_string(part.polygon.size()) + ")");
            found = innerFits_.emplace(key, std::move(entry)).first;
        }
        // The pointer survives later insertions: an unordered_map keeps its elements in place when
        // it rehashes.
        current_ = &found->second;
        return !current_->paths.empty();
    }

    std::vector<Point> firstVertices(const ShapeKey&) override { return placement::verticesByX(current_->paths); }

    // Extends the shape's union by the parts placed since its last use, grows it by the spacing,
    // and subtracts it from the inner fit. Candidates are edge positions followed by the vertices
    // of the free regions. nfps[j] must belong to placed[j], and placed may only grow at its end,
    // because the cached union remembers just a count.
    std::vector<Point> freeCandidates(const ShapeKey& key, const std::vector<PlacedPart>& placed,
                                      const std::vector<const std::vector<PointRing>*>& nfps) override {
        Clock::time_point t0 = Clock::now();
        // A shape seen for the first time gets an empty union that covers no parts.
        Union& u = unions_[key];
        stats_ = {};
        if (u.covered == placed.size()) {
            stats_.state = "cached";
        } else {
            stats_.from = u.covered;
            // With 3 parts covered and 5 placed, only j = 3 and 4 are added to the stored paths.
            // Those paths go in unturned: their holes wind against their outlines and must keep
            // doing so to stay open.
            ClipperLib::Paths subject = u.paths;
            for (std::size_t j = u.covered; j < placed.size(); ++j) {
                for (const PointRing& ring : *nfps[j]) {
                    if (ring.size() < 3) continue;
                    ClipperLib::Path path = toPath(ring, placed[j].translation);
                    const double area = ClipperLib::Area(path);
                    if (placement::blocksNothing(ring, area, kMinArea, kScale.step())) continue;
                    // Windings are made alike, so overlapping no-fit polygons
                    // never cancel into free space under the non-zero rule.
                    if (area < 0) ClipperLib::ReversePath(path);
                    subject.push_back(std::move(path));
                }
            }
            stats_.paths = subject.size();
            ClipperLib::Clipper clipper;
            clipper.AddPaths(subject, ClipperLib::ptSubject, true);
            ClipperLib::Paths merged;
            clipper.Execute(ClipperLib::ctUnion, merged, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
            u.paths.clear();
            // 100000 integer units are 0.01 sheet units. The thinned outline is what gets stored,
            // so the next union builds on it; simplifyPath keeps the vertex order and with it the
            // winding of holes.
            for (ClipperLib::Path& path : simplifyPaths(merged, 100000)) {
                if (path.size() >= 3) u.paths.push_back(std::move(path));
            }
            u.covered = placed.size();
            stats_.state = "computed";
        }
        stats_.unionMs = millisecondsSince(t0);
        stats_.combinedVerts = vertexCount(u.paths);

        t0 = Clock::now();
        ClipperLib::Paths grown;
        // The spacing goes into a separate copy. Growing the stored union instead would add the
        // gap again with each later part.
        if (spacing_ > 0 && !u.paths.empty()) {
            ClipperLib::ClipperOffset offset(2.0, 0.0);
            offset.AddPaths(u.paths, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
            offset.Execute(grown, spacing_);
        } else {
            grown = u.paths;
        }
        stats_.inflateMs = millisecondsSince(t0);
        stats_.spacedVerts = vertexCount(grown);

        t0 = Clock::now();
        ClipperLib::Clipper clipper;
        clipper.AddPaths(current_->scaled, ClipperLib::ptSubject, true);
        clipper.AddPaths(grown, ClipperLib::ptClip, true);
        ClipperLib::Paths free;
        clipper.Execute(ClipperLib::ctDifference, free, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        std::vector<Point> candidates;
        // Positions along the inner fit's edges too, where the work is small
        // (a part that fits with no clearance against the sheet's edge).
        std::size_t innerEdges = 0;
        for (const PointRing& path : current_->paths) innerEdges += path.size();
        // The added 1 keeps the inner edges counted when nothing blocks: 4 edges against 0
        // vertices make 4, not 0.
        const bool alongAll = innerEdges * (vertexCount(grown) + 1) <= placement::kMaxEdgeWork;
        if (alongAll || !current_->narrow.empty()) {
            // Without spacing, each placed part's no-fit polygon blocks on its
            // own where the work allows: two that only touch leave the seam
            // between them, a position exactly one part wide that their
            // simplified union closes.
            std::optional<std::vector<std::vector<PointRing>>> regions;
            // With spacing, the blocking outlines have to be the grown ones, so the per-part
            // regions are tried only without it. If regions stays empty, the grown union serves as
            // a single region set below.
            if (!(spacing_ > 0)) {
                std::vector<const std::vector<PointRing>*> walked{&current_->narrow};
                if (alongAll) walked.push_back(&current_->outers);
                // Dividing by the factor twice turns the smallest area back into 0.1 square sheet
                // units, as these rings are not scaled.
                regions = placement::placedNfpRegions(placed, nfps, walked, 2.0 * kScale.step(),
                                                       kMinArea / (kScale.factor() * kScale.factor()), kScale.step());
            }
            std::vector<std::vector<PointRing>> each;
            if (regions) {
                each = std::move(*regions);
            } else {
                std::vector<PointRing> blocked;
                for (const ClipperLib::Path& path : grown) {
                    PointRing ring;
                    ring.reserve(path.size());
                    for (const ClipperLib::IntPoint& p : path) ring.push_back(kScale.toSheet(p));
                    blocked.push_back(std::move(ring));
                }
                each.push_back(std::move(blocked));
            }
            candidates = placement::freeEdgePoints(current_->narrow, each, 2.0 * kScale.step());
            if (alongAll) {
                // The outer rings only, and no position on a hole of the fit:
                // such a hole meets the outline only where the fit ends.
                std::vector<Point> more =
                    placement::freeEdgePoints(current_->outers, each, 2.0 * kScale.step(), current_->holes);
                candidates.insert(candidates.end(), more.begin(), more.end());
            }
        }
        // Here the tolerance is 1000 units, or 0.0001 sheet units, finer than for the union
        // because these vertices become positions. Regions under the smallest area give no
        // vertices; only the edge walk above can offer positions there.
        for (const ClipperLib::Path& path : simplifyPaths(free, 1000)) {
            if (path.size() < 3 || std::fabs(ClipperLib::Area(path)) < kMinArea) continue;
            for (const ClipperLib::IntPoint& p : path) candidates.push_back(kScale.toSheet(p));
        }
        stats_.diffMs = millisecondsSince(t0);
        return candidates;
    }

    // Returns the translation with the lowest score, not the candidate position itself. With no
    // candidates it returns a default point, so the list should hold at least one.
    Point choose(const std::vector<Point>& candidates, Point ref, const PlacedBounds& placed,
                 const PartOffsets& o) override {
        double wx = 2.0, wy = 1.0;
        if (input_.settings.useBinAspectScore && binW_ >= binH_) wx = 1.0, wy = 2.0;
        double bestScore = -1.0, bestTop = 0.0;
        Point best{};
        for (const Point& c : candidates) {
            const Point t{c.x - ref.x, c.y - ref.y};
            // The part's box as placed: the candidate is where its reference
            // point goes, and the offsets are taken from that point (the
            // translation plus them is off by the reference point, which for
            // a turned copy lies far from the origin).
            const double w = std::max(placed.maxX, c.x + o.maxX) - std::min(placed.minX, c.x + o.minX);
            const double y = std::max(placed.maxY, c.y + o.maxY) - binMinY_;
            const double top = c.y + o.minY;
            // Take a placed box of 50 by 20 at the origin, a 10 by 10 part with offsets from 0,
            // and no bias. Candidate (50, 0) gives 20 + 2 * 60 = 140 and (0, 20) gives 30 + 2 * 50
            // = 130, so the second wins. With the aspect weights on a wide bin they score 100 and
            // 110, and the first wins.
            const double score = wy * y + wx * w + yBias_ * (top - binMinY_);
            const bool tie = std::fabs(bestScore - score) < 0.0001;
            // A negative bestScore means nothing is chosen yet. Within 0.0001 a slightly higher
            // score can still win, by a smaller top or, at about equal tops, by a smaller x
            // translation.
            if (bestScore < 0.0 || bestScore > score ||
                (tie && (top < bestTop - 0.000001 || (std::fabs(top - bestTop) < 0.0001 && t.x < best.x)))) {
                bestScore = score;
                bestTop = top;
                best = t;
            }
        }
        return best;
    }

    // The figures come from the last freeCandidates call. For a cached union, from and paths print
    // as 0 because that call resets stats_ first.
    void placedByScore(std::size_t index, std::size_t count, std::size_t candidates) override {
        logLine(tag_, "Part " + std::to_string(index) + "/" + std::to_string(count) +
                          ": total=" + fixed(millisecondsSince(partStart_), 1) + "ms | union=" +
                          fixed(stats_.unionMs, 1) + "ms(" + stats_.state + ",from=" + std::to_string(stats_.from) +
                          ",paths=" + std::to_string(stats_.paths) + ") inflate=" + fixed(stats_.inflateMs, 1) +
                          "ms diff=" + fixed(stats_.diffMs, 1) + "ms | cands=" + std::to_string(candidates) +
                          " combinedVerts=" + std::to_string(stats_.combinedVerts) +
                          " spacedVerts=" + std::to_string(stats_.spacedVerts) + " | PLACED");
    }

private:
    // Collects the rings of one shape's inner fit, region by region. scaled[i] is paths[i] in
    // integers. Each outer ring must be added before its holes, and closeRegion must follow the
    // last add, or the last region is never tested for narrowness.
    struct InnerFit {
        std::vector<PointRing> paths;  // outer rings and holes
        ClipperLib::Paths scaled;
        // Regions with less than the smallest area (fits with no or almost
        // no clearance): their positions are taken along their edges.
        std::vector<PointRing> narrow;
        double regionArea = 0.0;
        std::size_t regionStart = 0;
        std::vector<PointRing> outers, holes;
        void add(PointRing path, bool outer) {
            (outer ? outers : holes).push_back(path);
            // The previous region is judged before its start and area are reset for the new one.
            if (outer) closeRegion(), regionStart = paths.size(), regionArea = 0.0;
            scaled.push_back(toPath(path));
            // The sum is the region's net area: an outer ring of 1 by 0.05 sheet units gives 5e12,
            // below kMinArea, so the region is narrow. Holes subtract, so a wide outline almost
            // filled by a hole can be narrow too.
            regionArea += (outer ? 1.0 : -1.0) * std::fabs(ClipperLib::Area(scaled.back()));
            paths.push_back(std::move(path));
        }
        void closeRegion() {
            if (regionStart < paths.size() && regionArea < kMinArea) {
                narrow.insert(narrow.end(), paths.begin() + regionStart, paths.end());
            }
            // Moving the start to the end makes a repeated call do nothing.
            regionStart = paths.size();
        }
    };
    // Holds the merged no-fit polygons of the first `covered` placed parts, thinned but without
    // spacing.
    struct Union {
        ClipperLib::Paths paths;
        std::size_t covered = 0;
    };
    struct PartStats {
        const char* state = "cached";
        std::size_t from = 0, paths = 0, combinedVerts = 0, spacedVerts = 0;
        double unionMs = 0, inflateMs = 0, diffMs = 0;
    };

    const NfpPlacementInput& input_;
    const std::string tag_ = "[C++ NFP Clipper2]";
    double spacing_;
    PolygonInput bin_;
    double binMinY_ = 0, binW_ = 0, binH_ = 0, yBias_ = 0;
    std::unordered_map<ShapeKey, InnerFit, ShapeKeyHash> innerFits_;
    std::unordered_map<ShapeKey, Union, ShapeKeyHash> unions_;
    const InnerFit* current_ = nullptr;
    Clock::time_point partStart_;
    PartStats stats_;
};

}  // namespace

// The engine lives for one call, so cached fits and unions are not carried over to another input.
NfpPlacementResult placePathsClipper(const NfpPlacementInput& input) {
    ClipperEngine engine(input);
    return placement::runPlacement(input, engine);
}

}  // namespace nfp
