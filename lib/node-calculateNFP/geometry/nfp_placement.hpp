#pragma once
// Greedy no-fit-polygon placement of an ordered list of parts onto one bin.
// Both placers share the records, the loop (timeout, failure counting, first
// part, missing no-fit polygons, thinning, fitness, log lines) and differ in
// their geometry engine and score: placePathsGreedy works on Boost.Polygon
// integer sets, placePathsClipper on Clipper paths of 64-bit integers.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "types.hpp"

namespace nfp {

// One part to place. Its polygon arrives in its rotation; its first point is
// the reference point that inner-fit and no-fit vertices are positions of.
struct NfpPart {
    PointRing polygon;
    int32_t id = 0;
    int32_t rotation = 0;
    std::string source;  // with `rotation`, the shape key: equal keys share inner fits and unions
};

// The no-fit polygons of part B (id B, rotation Brotation) moving around part
// A (id A, rotation Arotation) with A at its own input coordinates.
struct NfpCacheEntry {
    int32_t A = 0, B = 0, Arotation = 0, Brotation = 0;
    std::vector<PointRing> nfp;
    // The same polygons shared between entries (a host hands one no-fit
    // polygon to every pair of copies of two shapes); used instead of `nfp`
    // when set.
    std::shared_ptr<const std::vector<PointRing>> shared;
    const std::vector<PointRing>& rings() const { return shared ? *shared : nfp; }
};

// Inner-fit paths the host already knows for a shape (outer rings and holes,
// holes winding against their ring).
struct IfpCacheEntry {
    std::string source;
    int32_t rotation = 0;
    std::vector<PointRing> paths;
};

struct NfpPlacerSettings {
    double spacing = 0.0;                // gap between parts (not to the bin or its holes)
    int32_t maxConsecutiveFailures = 0;  // below 1: 10
    int32_t timeoutMs = 0;               // below 1: 30000
    bool useBinAspectScore = false;      // Clipper placer only
};

struct NfpPlacement {
    double x = 0.0, y = 0.0;  // translation of the part
    int32_t id = 0;
    int32_t rotation = 0;
};

struct NfpPlacementResult {
    std::vector<NfpPlacement> placements;  // in placement order
    int32_t numPlaced = 0;
    int32_t numUnplaced = 0;
    double fitness = 0.0;
    double durationMs = 0.0;
};

struct NfpPlacementInput {
    std::vector<NfpPart> parts;
    PointRing bin;
    std::vector<PointRing> binHoles;
    std::vector<NfpCacheEntry> nfpCache;
    std::vector<IfpCacheEntry> ifpCache;  // Clipper placer only
    NfpPlacerSettings settings;
};

// A placement input the placers refuse: the bin cannot be used, or a no-fit
// cache entry holds no polygon. The text names the argument and field.
struct PlacementRefusal : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// ½ Σ (x_i + x_(i−1)) · (y_(i−1) − y_i): negative for a counter-clockwise ring
// with y up.
double signedRingArea(const PointRing& ring);

// An `ifpCache` polygon and its children as inner-fit paths: the polygon,
// then each child of three or more points, reversed where it winds like the
// polygon, so that every hole winds against it.
void appendIfpPaths(std::vector<PointRing>& paths, PointRing polygon, std::vector<PointRing> children);

// Log lines go to standard output, one flushed line each.
NfpPlacementResult placePathsGreedy(const NfpPlacementInput& input);
NfpPlacementResult placePathsClipper(const NfpPlacementInput& input);

}  // namespace nfp
