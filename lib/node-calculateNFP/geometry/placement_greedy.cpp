// The greedy placer: free space on 32-bit-range integers (scale 1e7, or
// less where the coordinates need it, truncated), united and cut with Clipper.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <polyclipping/clipper.hpp>

#include "inner_fit.hpp"
#include "integer_nfp.hpp"
#include "integer_polygon.hpp"
#include "integer_scale.hpp"
#include "nfp_placement.hpp"
#include "placement_loop.hpp"

namespace nfp {

namespace {

using placement::PartOffsets;
using placement::PlacedBounds;
using placement::PlacedPart;
using placement::ShapeKey;
using placement::ShapeKeyHash;

double largestMagnitude(const PointRing& ring) {
    double m = 0.0;
    for (const Point& p : ring) m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
    return m;
}

// The fixed 1e7 of small sheets, smaller where the coordinates need it: every
// vertex that enters a set is a bin-box point, or a no-fit vertex moved by a
// placement (a bin point minus a part's reference point), grown by the spacing.
IntegerScale placementScale(const NfpPlacementInput& input) {
    double bin = largestMagnitude(input.bin);
    for (const PointRing& hole : input.binHoles) bin = std::max(bin, largestMagnitude(hole));
    double part = 0.0;
    for (const NfpPart& p : input.parts) part = std::max(part, largestMagnitude(p.polygon));
    double nfp = 0.0;
    for (const NfpCacheEntry& e : input.nfpCache) {
        for (const PointRing& ring : e.rings()) nfp = std::max(nfp, largestMagnitude(ring));
    }
    const double m = bin + part + nfp + std::fabs(input.settings.spacing);
    return IntegerScale::fitting(m, kIntegerRange, Rounding::towardZero, 1e7, IntegerWidth::int32);
}

double ringArea(const std::vector<IntPoint>& ring) {
    double s = 0.0;
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        const IntPoint& p = ring[i];
        const IntPoint& q = ring[(i + 1) % n];
        s += double(p.x()) * q.y() - double(q.x()) * p.y();
    }
    return s / 2.0;
}

// The rings (scaled integer points, all turned alike) united and grown by `distance`:
// Clipper's offset with mitred corners squared off at the distance itself, so
// every point within `distance` of a ring is covered, at sharp and concave
// corners too (Boost.Polygon's own bloat moves each vertex along its mitre,
// which falls short there and let spaced parts overlap). Grown by one unit
// more for the rounding of the offset's vertices.
ClipperLib::Paths grownRings(const ClipperLib::Paths& rings, int32_t distance) {
    ClipperLib::ClipperOffset offset(2.0, 0.25);
    offset.AddPaths(rings, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
    ClipperLib::Paths grown;
    offset.Execute(grown, static_cast<double>(distance) + 1.0);
    return grown;
}

ClipperLib::Paths united(const ClipperLib::Paths& subject, const ClipperLib::Paths& clip,
                         ClipperLib::ClipType type) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(subject, ClipperLib::ptSubject, true);
    clipper.AddPaths(clip, ClipperLib::ptClip, true);
    ClipperLib::Paths out;
    clipper.Execute(type, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return out;
}

ClipperLib::Path toPath(const std::vector<IntPoint>& ring) {
    ClipperLib::Path path;
    path.reserve(ring.size());
    for (const IntPoint& p : ring) path.push_back({p.x(), p.y()});
    return path;
}

class GreedyEngine : public placement::Engine {
public:
    explicit GreedyEngine(const NfpPlacementInput& input)
        : scale_(placementScale(input)), minArea_(0.1 * scale_.factor() * scale_.factor()),
          spacing_(scale_.toInt32(input.settings.spacing)), bin_{input.bin, input.binHoles} {}

    const std::string& tag() const override { return tag_; }

    bool innerFit(std::size_t, const NfpPart& part, const ShapeKey& key) override {
        auto found = innerFits_.find(key);
        if (found == innerFits_.end()) {
            InnerFit entry;
            for (const ResultPolygon& region : computeInnerFitPolygon(bin_, {part.polygon, {}})) {
                if (region.points.size() < 3) continue;
                entry.rings.push_back(region.points);
                entry.holes.insert(entry.holes.end(), region.children.begin(), region.children.end());
                const std::vector<IntPoint> outline = scaleRing(region.points, scale_);
                // A fit with no or almost no clearance has too little area
                // for the sets: its positions are taken along its edges.
                double area = std::fabs(ringArea(outline));
                for (const PointRing& blocked : region.children) area -= std::fabs(ringArea(scaleRing(blocked, scale_)));
                if (area < minArea_) {
                    entry.narrow.push_back(region.points);
                    entry.narrow.insert(entry.narrow.end(), region.children.begin(), region.children.end());
                }
                entry.feasible.push_back(toPath(outline));
                // Areas of a region that the bin's holes block are no free space.
                for (const PointRing& blocked : region.children) entry.blocked.push_back(toPath(scaleRing(blocked, scale_)));
            }
            for (ClipperLib::Path& path : entry.feasible) {
                if (!ClipperLib::Orientation(path)) ClipperLib::ReversePath(path);
            }
            for (ClipperLib::Path& path : entry.blocked) {
                if (!ClipperLib::Orientation(path)) ClipperLib::ReversePath(path);
            }
            entry.feasible = united(entry.feasible, entry.blocked, ClipperLib::ctDifference);
            for (const PointRing& ring : entry.rings) entry.boundaryEdges += ring.size();
            for (const PointRing& ring : entry.holes) entry.boundaryEdges += ring.size();
            found = innerFits_.emplace(key, std::move(entry)).first;
        }
        current_ = &found->second;
        return !current_->rings.empty();
    }

    std::vector<Point> firstVertices(const ShapeKey&) override { return placement::verticesByX(current_->rings); }

    std::vector<Point> freeCandidates(const ShapeKey& key, const std::vector<PlacedPart>& placed,
                                      const std::vector<const std::vector<PointRing>*>& nfps) override {
        Union& u = unions_[key];
        if (u.covered < placed.size()) {
            ClipperLib::Paths rings;
            for (std::size_t j = u.covered; j < placed.size(); ++j) {
                const Point t = placed[j].translation;
                for (const PointRing& ring : *nfps[j]) {
                    if (ring.size() < 3) continue;
                    ClipperLib::Path moved;
                    moved.reserve(ring.size());
                    for (const Point& v : ring) {
                        moved.push_back({scale_.toInt32(v.x + t.x), scale_.toInt32(v.y + t.y)});
                    }
                    const double area = ClipperLib::Area(moved);
                    if (placement::blocksNothing(ring, area, minArea_, scale_.step())) continue;
                    // Every no-fit ring is a region of its own: all are turned
                    // alike, so that none cancels another or counts as a hole.
                    if (area < 0) ClipperLib::ReversePath(moved);
                    rings.push_back(std::move(moved));
                }
            }
            // Growing a union is the union of the grown pieces: the no-fit
            // polygons of the parts placed since are grown once, when they
            // join, instead of the whole union again for every part.
            if (spacing_ > 0) rings = grownRings(rings, spacing_);
            u.paths = united(u.paths, rings, ClipperLib::ctUnion);
            u.covered = placed.size();
        }

        ClipperLib::Clipper clipper;
        clipper.AddPaths(current_->feasible, ClipperLib::ptSubject, true);
        clipper.AddPaths(u.paths, ClipperLib::ptClip, true);
        ClipperLib::PolyTree free;
        clipper.Execute(ClipperLib::ctDifference, free, ClipperLib::pftNonZero, ClipperLib::pftNonZero);

        std::vector<Point> candidates;
        // Positions along the inner fit's edges too, where the work is small:
        // a part that fits with no clearance between placed parts and the
        // sheet's edge has no free area there, only those edges.
        std::size_t unionEdges = 0;
        for (const ClipperLib::Path& path : u.paths) unionEdges += path.size();
        const bool alongAll = current_->boundaryEdges * (unionEdges + 1) <= placement::kMaxEdgeWork;
        if (alongAll || !current_->narrow.empty()) {
            // Without spacing, each placed part's no-fit polygon blocks on its
            // own where the work allows: two that only touch leave the seam
            // between them, a position exactly one part wide that their union
            // (and its rounding) closes.
            std::optional<std::vector<std::vector<PointRing>>> regions;
            if (spacing_ == 0) {
                std::vector<const std::vector<PointRing>*> walked{&current_->narrow};
                if (alongAll) walked.push_back(&current_->rings);
                regions = placement::placedNfpRegions(placed, nfps, walked, 2.0 * scale_.step(), 0.1, scale_.step());
            }
            std::vector<std::vector<PointRing>> each;
            if (regions) {
                each = std::move(*regions);
            } else {
                std::vector<PointRing> blocked;
                for (const ClipperLib::Path& path : u.paths) {
                    PointRing ring;
                    ring.reserve(path.size());
                    for (const ClipperLib::IntPoint& p : path) ring.push_back(scale_.toSheet(p));
                    blocked.push_back(std::move(ring));
                }
                each.push_back(std::move(blocked));
            }
            candidates = placement::freeEdgePoints(current_->narrow, each, 2.0 * scale_.step());
            if (alongAll) {
                // The outlines only, and no position on a hole of the fit:
                // such a hole meets the outline only where the fit ends.
                std::vector<Point> more = placement::freeEdgePoints(current_->rings, each, 2.0 * scale_.step(), current_->holes);
                candidates.insert(candidates.end(), more.begin(), more.end());
            }
        }
        // The outer rings of the free regions with area; hole vertices are
        // never candidates.
        for (const ClipperLib::PolyNode* node = free.GetFirst(); node; node = node->GetNext()) {
            if (node->IsHole()) continue;
            double area = std::fabs(ClipperLib::Area(node->Contour));
            for (const ClipperLib::PolyNode* hole : node->Childs) area -= std::fabs(ClipperLib::Area(hole->Contour));
            if (area < minArea_) continue;
            for (const ClipperLib::IntPoint& p : node->Contour) candidates.push_back(scale_.toSheet(p));
        }
        return candidates;
    }

    Point choose(const std::vector<Point>& candidates, Point ref, const PlacedBounds& placed,
                 const PartOffsets& o) override {
        double bestScore = -1.0;
        Point best{};
        for (const Point& c : candidates) {
            const Point t{c.x - ref.x, c.y - ref.y};
            // The part's box as placed: the candidate is where its reference
            // point goes, and the offsets are taken from that point (the
            // translation plus them is off by the reference point, which for
            // a turned copy lies far from the origin).
            const double w = std::max(placed.maxX, c.x + o.maxX) - std::min(placed.minX, c.x + o.minX);
            const double h = std::max(placed.maxY, c.y + o.maxY) - std::min(placed.minY, c.y + o.minY);
            const double score = h + 2.0 * w;
            // Between positions that grow the box alike, the leftmost wins,
            // and of those at one x the lowest: left to the candidates' order,
            // a part stood high on a vertical edge and left a gap under it
            // that no later part could use (a tenth of the length and more on
            // copies turned 0 and 180).
            const bool tie = std::fabs(bestScore - score) < 0.0001;
            if (bestScore < 0.0 || bestScore > score ||
                (tie && (t.x < best.x - 0.000001 || (std::fabs(t.x - best.x) < 0.0001 && t.y < best.y)))) {
                bestScore = score;
                best = t;
            }
        }
        return best;
    }

private:
    struct InnerFit {
        std::vector<PointRing> rings;  // outlines of the inner-fit regions, for the first part
        std::vector<PointRing> narrow;  // those with less than the sets' smallest area
        std::vector<PointRing> holes;  // every hole of the regions
        std::size_t boundaryEdges = 0;
        ClipperLib::Paths feasible;  // the regions less what the bin's holes block, counter-clockwise outlines
        ClipperLib::Paths blocked;
    };
    struct Union {
        ClipperLib::Paths paths;  // the union, grown by the spacing when there is one
        std::size_t covered = 0;
    };

    const std::string tag_ = "[C++ NFP Placement]";
    IntegerScale scale_;
    double minArea_;  // 0.1 square sheet units, scaled
    int32_t spacing_;
    PolygonInput bin_;
    std::unordered_map<ShapeKey, InnerFit, ShapeKeyHash> innerFits_;
    std::unordered_map<ShapeKey, Union, ShapeKeyHash> unions_;
    const InnerFit* current_ = nullptr;
};

}  // namespace

NfpPlacementResult placePathsGreedy(const NfpPlacementInput& input) {
    GreedyEngine engine(input);
    return placement::runPlacement(input, engine);
}

}  // namespace nfp
