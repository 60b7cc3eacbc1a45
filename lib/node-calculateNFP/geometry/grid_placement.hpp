#pragma once
// Grid placement without no-fit polygons: parts in rows with a 2D scan below
// the row, then rotation changes, leftward and upward compaction, and
// diagonal jumps into gaps. Every decision is logged on standard output.
#include <vector>

#include "types.hpp"

namespace nfp {

struct GridConfig {
    double scanStep = 0.0;  // must be above 0 (RangeError otherwise)
    double padding = 0.0;
    std::vector<int> rotations;  // must not be empty (RangeError otherwise)
};

struct GridPlacementRecord {
    int partIndex = 0;
    double x = 0.0;
    double y = 0.0;
    int rotation = 0;
    bool placed = false;
    int rowNumber = 0;
};

struct GridPlacementResult {
    std::vector<GridPlacementRecord> placements;
    int numPlaced = 0;
    int numSkipped = 0;
};

// Throws nfp::RangeError (placement_queries.hpp) for a scan step that is not
// above 0 or an empty rotation list (the scans would never advance, and the
// row pre-check reads the first rotation), and for a bin outline that crosses
// or touches itself or has no area. A part whose outline does is skipped.
GridPlacementResult runGridPlacement(const std::vector<PointRing>& parts, const PointRing& bin,
                                     const std::vector<PointRing>& exclusions, const GridConfig& config);

}  // namespace nfp
