// The greedy placer on Boost.Polygon integer sets.
#include <algorithm>
#include <array>
#include <cmath>
#include <polyclipping/clipper.hpp>

#include "inner_fit.hpp"
#include "integer_nfp.hpp"
#include "integer_polygon.hpp"
#include "nfp_placement.hpp"
#include "placement_loop.hpp"

namespace nfp {

using namespace boost::polygon::operators;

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
double placementScale(const NfpPlacementInput& input) {
    double bin = largestMagnitude(input.bin);
    for (const PointRing& hole : input.binHoles) bin = std::max(bin, largestMagnitude(hole));
    double part = 0.0;
    for (const NfpPart& p : input.parts) part = std::max(part, largestMagnitude(p.polygon));
    double nfp = 0.0;
    for (const NfpCacheEntry& e : input.nfpCache) {
        for (const PointRing& ring : e.nfp) nfp = std::max(nfp, largestMagnitude(ring));
    }
    const double m = bin + part + nfp + std::fabs(input.settings.spacing);
    return std::min(1e7, kIntegerRange / std::max(m, 1e-300));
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

// The rings (scaled integer points) united and grown by `distance`:
// Clipper's offset with mitred corners squared off at the distance itself, so
// every point within `distance` of a ring is covered, at sharp and concave
// corners too (Boost.Polygon's own bloat moves each vertex along its mitre,
// which falls short there and let spaced parts overlap). Grown by one unit
// more for the rounding of the offset's vertices.
IntPolygonSet grownRings(const std::vector<std::vector<IntPoint>>& rings, int32_t distance) {
    ClipperLib::Paths paths;
    paths.reserve(rings.size());
    for (const std::vector<IntPoint>& ring : rings) {
        ClipperLib::Path path;
        path.reserve(ring.size());
        for (const IntPoint& p : ring) path.push_back({p.x(), p.y()});
        // Every no-fit ring is a region of its own: all are turned alike so
        // that the offset unites them and takes none for a hole.
        if (!ClipperLib::Orientation(path)) ClipperLib::ReversePath(path);
        paths.push_back(std::move(path));
    }
    ClipperLib::ClipperOffset offset(2.0, 0.25);
    offset.AddPaths(paths, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
    ClipperLib::Paths grown;
    offset.Execute(grown, static_cast<double>(distance) + 1.0);
    IntPolygonSet set;
    for (const ClipperLib::Path& path : grown) {
        if (path.size() < 3) continue;
        std::vector<IntPoint> points;
        points.reserve(path.size());
        for (const ClipperLib::IntPoint& p : path) {
            points.emplace_back(static_cast<int32_t>(p.X), static_cast<int32_t>(p.Y));
        }
        // The offset's holes wind against its outlines.
        set.insert(IntPolygon(points.begin(), points.end()), !ClipperLib::Orientation(path));
    }
    return set;
}

class GreedyEngine : public placement::Engine {
public:
    explicit GreedyEngine(const NfpPlacementInput& input)
        : scale_(placementScale(input)), minArea_(0.1 * scale_ * scale_),
          spacing_(scaleToInt(input.settings.spacing, scale_)), bin_{input.bin, input.binHoles} {}

    const std::string& tag() const override { return tag_; }

    bool innerFit(std::size_t, const NfpPart& part, const ShapeKey& key) override {
        auto found = innerFits_.find(key);
        if (found == innerFits_.end()) {
            InnerFit entry;
            for (const ResultPolygon& region : computeInnerFitPolygon(bin_, {part.polygon, {}})) {
                if (region.points.size() < 3) continue;
                entry.rings.push_back(region.points);
                const std::vector<IntPoint> outline = scaleRing(region.points, scale_);
                // A fit with no or almost no clearance has too little area
                // for the sets: its positions are taken along its edges.
                double area = std::fabs(ringArea(outline));
                for (const PointRing& blocked : region.children) area -= std::fabs(ringArea(scaleRing(blocked, scale_)));
                if (area < minArea_) {
                    entry.narrow.push_back(region.points);
                    entry.narrow.insert(entry.narrow.end(), region.children.begin(), region.children.end());
                }
                entry.feasible += IntPolygon(outline.begin(), outline.end());
                // Areas of a region that the bin's holes block are no free space.
                for (const PointRing& blocked : region.children) {
                    const std::vector<IntPoint> ring = scaleRing(blocked, scale_);
                    entry.blocked += IntPolygon(ring.begin(), ring.end());
                }
            }
            entry.feasible -= entry.blocked;
            found = innerFits_.emplace(key, std::move(entry)).first;
        }
        current_ = &found->second;
        return !current_->rings.empty();
    }

    std::vector<Point> firstVertices(const ShapeKey&) override { return placement::verticesByX(current_->rings); }

    std::vector<Point> freeCandidates(const ShapeKey& key, const std::vector<PlacedPart>& placed,
                                      const std::vector<const std::vector<PointRing>*>& nfps) override {
        Union& u = unions_[key];
        for (std::size_t j = u.covered; j < placed.size(); ++j) {
            std::vector<std::vector<IntPoint>> rings;
            for (const PointRing& ring : *nfps[j]) {
                if (ring.size() < 3) continue;
                std::vector<IntPoint> moved;
                moved.reserve(ring.size());
                const Point t = placed[j].translation;
                for (const Point& v : ring) {
                    moved.emplace_back(scaleToInt(v.x + t.x, scale_), scaleToInt(v.y + t.y, scale_));
                }
                if (std::fabs(ringArea(moved)) > minArea_) rings.push_back(std::move(moved));
            }
            // Growing a union is the union of the grown pieces: each placed
            // part's no-fit polygon is grown once, when it arrives, instead of
            // the whole union again for every part.
            if (spacing_ > 0) {
                u.set += grownRings(rings, spacing_);
            } else {
                for (const std::vector<IntPoint>& ring : rings) u.set += IntPolygon(ring.begin(), ring.end());
            }
        }
        u.covered = placed.size();

        IntPolygonSet free = current_->feasible;
        free -= u.set;

        std::vector<Point> candidates;
        if (!current_->narrow.empty()) {
            std::vector<PointRing> blocked;
            auto unscaled = [&](auto begin, auto end) {
                PointRing ring;
                for (auto p = begin; p != end; ++p) ring.push_back({p->x() / scale_, p->y() / scale_});
                return ring;
            };
            for (const IntPolygonWithHoles& region : extractRegions(u.set)) {
                blocked.push_back(unscaled(region.begin(), region.end()));
                for (auto h = region.begin_holes(); h != region.end_holes(); ++h) {
                    blocked.push_back(unscaled(h->begin(), h->end()));
                }
            }
            candidates = placement::freeEdgePoints(current_->narrow, blocked, 2.0 / scale_);
        }
        for (const IntPolygonWithHoles& region : extractRegions(free)) {
            const std::vector<IntPoint> outline(region.begin(), region.end());
            double area = std::fabs(ringArea(outline));
            for (auto h = region.begin_holes(); h != region.end_holes(); ++h) {
                area -= std::fabs(ringArea(std::vector<IntPoint>(h->begin(), h->end())));
            }
            if (area < minArea_) continue;
            // The ring repeats its first point at the end.
            for (std::size_t k = 0; k + 1 < outline.size(); ++k) {
                candidates.push_back({outline[k].x() / scale_, outline[k].y() / scale_});
            }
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
            if (bestScore < 0.0 || bestScore > score || (std::fabs(bestScore - score) < 0.0001 && t.x < best.x)) {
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
        IntPolygonSet feasible;        // the regions less what the bin's holes block
        IntPolygonSet blocked;
    };
    struct Union {
        IntPolygonSet set;  // grown by the spacing when there is one
        std::size_t covered = 0;
    };

    const std::string tag_ = "[C++ NFP Placement]";
    double scale_;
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
