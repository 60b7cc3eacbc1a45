#pragma once
// The loop both no-fit-polygon placers share, over an engine that supplies
// the inner fits, the free-space candidates and the score.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "nfp_placement.hpp"
#include "primitives.hpp"

namespace nfp::placement {

struct ShapeKey {
    std::string source;  // the whole text: parts are never told apart by a prefix
    int32_t rotation = 0;
    bool operator==(const ShapeKey&) const = default;
};

struct ShapeKeyHash {
    std::size_t operator()(const ShapeKey& k) const {
        return std::hash<std::string>()(k.source) ^ (std::hash<int32_t>()(k.rotation) * 0x9e3779b97f4a7c15ULL);
    }
};

struct NfpKey {
    int32_t A, B, Arotation, Brotation;
    bool operator==(const NfpKey&) const = default;
};

struct NfpKeyHash {
    std::size_t operator()(const NfpKey& k) const {
        uint64_t h = 1469598103934665603ULL;
        for (int32_t v : {k.A, k.B, k.Arotation, k.Brotation}) h = (h ^ uint32_t(v)) * 1099511628211ULL;
        return h;
    }
};

// Later entries with an equal key replace earlier ones; the lists stay in the input.
struct NfpEntry {
    const std::vector<PointRing>* nfp;
    std::size_t index;  // in the cache, for messages
    bool usable;        // holds a ring with area
};
using NfpMap = std::unordered_map<NfpKey, NfpEntry, NfpKeyHash>;
NfpMap buildNfpMap(const std::vector<NfpCacheEntry>& cache);

struct PlacedPart {
    const NfpPart* part;
    Point translation;
};

// Box of every placed vertex, moved by its placement.
struct PlacedBounds {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    void add(const PointRing& polygon, Point t);
};

// The part's box relative to its reference point.
struct PartOffsets {
    double minX, maxX, minY, maxY;
};
PartOffsets pointBounds(const PointRing& polygon);

// True when the polygon moved by `t` lies inside the bin and clear of its
// holes, up to the rounding of the integer engines (an outside area no larger
// than the outline's perimeter times a few rounding steps).
bool placedInsideBin(const PointRing& polygon, Point t, const PointRing& bin, const std::vector<PointRing>& holes);

// Every vertex of the rings, by x (ties in ring and vertex order): the first
// is the leftmost vertex the first part goes to.
std::vector<Point> verticesByX(const std::vector<PointRing>& rings);

// More than 200 candidates: sorted by x then y and thinned to every s-th, the
// last one kept.
void thinCandidates(std::vector<Point>& candidates);

// Largest edge pairs freeEdgePoints is given for one part beyond the fits
// that need it.
inline constexpr std::size_t kMaxEdgeWork = 4000000;

// Positions on the edges of `rings` (inner fits too small for the area sets:
// fits with no or almost no clearance) that lie in no region of `blocked`
// (rings, even-odd), touching allowed within `tolerance`: each edge's ends and
// its crossings with the blocked boundary that lie outside every region.
// Points inside `closed` (rings, even-odd) or within `tolerance` of their
// edges are left out too.
std::vector<Point> freeEdgePoints(const std::vector<PointRing>& rings, const std::vector<PointRing>& blocked,
                                  double tolerance, const std::vector<PointRing>& closed = {});
// The same with the blocked regions given apart (each set of rings even-odd
// on its own): a point is blocked when it lies inside one of them. Regions
// that only touch keep the seam between them, which a union closes.
std::vector<Point> freeEdgePoints(const std::vector<PointRing>& rings,
                                  const std::vector<std::vector<PointRing>>& blockedEach, double tolerance,
                                  const std::vector<PointRing>& closed = {});

// True when a no-fit ring (sheet units, `area` its area in any unit) blocks
// nothing: no more area than `minArea` (same unit) and no wider than the
// integer rounding (isSliver of `step`). A small ring that is a real region
// still blocks, or small parts would be stacked on one another.
bool blocksNothing(const PointRing& ring, double area, double minArea, double step);

// The no-fit rings of every placed part (`nfps[j]` for `placed[j]`) moved by
// its translation, each ring a region of its own, rings that block nothing
// (blocksNothing of `minArea` and `step`) left out, for freeEdgePoints along
// the rings of `walked`: only the parts whose box comes within `tolerance` of
// a walked edge; nothing when walking those edges against them would be more
// than kMaxEdgeWork.
std::optional<std::vector<std::vector<PointRing>>> placedNfpRegions(const std::vector<PlacedPart>& placed,
                                                     const std::vector<const std::vector<PointRing>*>& nfps,
                                                     const std::vector<const std::vector<PointRing>*>& walked,
                                                     double tolerance, double minArea, double step);

using Clock = std::chrono::steady_clock;
double millisecondsSince(Clock::time_point start);

// Fixed-point text without the locale's decimal separator.
std::string fixed(double value, int decimals);

// Writes "<tag> <text>\n" to standard output and flushes.
void logLine(const std::string& tag, const std::string& text);

class Engine {
public:
    virtual ~Engine() = default;
    virtual const std::string& tag() const = 0;
    // After the bin checks, before the Starting line.
    virtual void setup(double binArea) { (void)binArea; }
    virtual void beginPart() {}
    // Looks up or computes the part's inner fit; false when it has no ring.
    virtual bool innerFit(std::size_t index, const NfpPart& part, const ShapeKey& key) = 0;
    // The first part's positions of its reference point, best first.
    virtual std::vector<Point> firstVertices(const ShapeKey& key) = 0;
    // Candidate positions of the reference point; `nfps[j]` is the no-fit list
    // of placed part j against this part.
    virtual std::vector<Point> freeCandidates(const ShapeKey& key, const std::vector<PlacedPart>& placed,
                                              const std::vector<const std::vector<PointRing>*>& nfps) = 0;
    // The best translation among the (thinned) candidates.
    virtual Point choose(const std::vector<Point>& candidates, Point reference, const PlacedBounds& placed,
                         const PartOffsets& offsets) = 0;
    virtual void placedByScore(std::size_t index, std::size_t count, std::size_t candidates) {
        (void)index, (void)count, (void)candidates;
    }
};

// PlacementRefusal, before any work, for a bin or a part of more than
// kMaxPolygonPoints points, or inner fits of more than kMaxEdgePairs edge
// pairs (the bin's points times each distinct shape's, added up).
void requireWorkWithinLimits(const NfpPlacementInput& input);

NfpPlacementResult runPlacement(const NfpPlacementInput& input, Engine& engine);

}  // namespace nfp::placement
