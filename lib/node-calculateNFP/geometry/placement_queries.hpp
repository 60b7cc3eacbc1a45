#pragma once
// The placement queries of the host's own nesting loop: row candidates, pair
// and rotation choices, window scans, refinements, the near-placed search and
// the relocation of a rejected part. Each is a pure search over plain records;
// src/query_functions.cpp reads and writes the JavaScript side.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "placement_query.hpp"

namespace nfp {

// A setting that would make a search loop for ever or read past a list.
class RangeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What every query reads first: the part, the bin and the two obstacle lists.
struct QueryShapes {
    PointRing part;
    PointRing bin;
    ObstacleSet exclusions;
    ObstacleSet placed;
};

// --- Row candidates -------------------------------------------------------

struct RowSettings {
    double scanStep = 0.0;
    std::optional<double> coarseScanStep;
    double padding = 0.0;
    double rowY = 0.0;
    double rowMaxY = 0.0;
    double startX = 0.0;
    std::vector<int> rotations;
    // scanNewRowPosition only.
    int partIndex = 0;
    int groupIndex = 0;
    int prevRotation = -1;
    int rowPartIndex = 1;
    int rowPart1Rotation = -1;
    int rowPart2Rotation = -1;
};

std::optional<PlacementCandidate> checkRowCandidates(const QueryShapes& q, const RowSettings& s);
std::optional<PlacementCandidate> checkRowCandidatesForRemnant(const QueryShapes& q, const RowSettings& s);
std::optional<PlacementCandidate> scanNewRowPosition(const QueryShapes& q, const RowSettings& s);

// --- Pair and rotation ----------------------------------------------------

struct PairResult {
    int part1Rotation = 0;
    int part2Rotation = 0;
    double totalWidth = 999999.0;
    double part2X = 0.0;
    bool valid = false;
};

PairResult findBestPairRotation(const PointRing& part1, const PointRing& part2, const PointRing& bin,
                                const std::vector<int>& rotations1, const std::vector<int>& rotations2,
                                double padding, double scanStep);

struct PlacedOutline {
    PointRing points;
    double x = 0.0;
    double y = 0.0;
    int rotation = 0;
};
bool checkPolygonCollision(const PlacedOutline& a, const PlacedOutline& b, double padding);

struct RotationAtYSettings {
    double scanStep = 0.0;
    std::optional<double> coarseScanStep;
    double padding = 0.0;
    double baseY = 0.0;
    double startX = 0.0;
    std::vector<int> rotations;
};
PlacementCandidate findBestRotationAtY(const QueryShapes& q, const RotationAtYSettings& s);

// --- Window scans ---------------------------------------------------------

// The first free position of one row of a window, refined within one coarse
// cell; none when the row has no free position at a non-negative x.
std::optional<Point> scanRowWindow(const PositionTest& test, double y, double x0, double xEnd,
                                   double yLow, double fine, double coarse);

struct XPrioritySettings {
    double scanStep = 0.0;
    std::optional<double> coarseScanStep;
    double padding = 0.0;
    std::optional<double> exclusionPadding;
    double startX = 0.0;
    double maxX = 0.0;
    double startY = 0.0;
    double maxY = 0.0;
    double timeoutMs = 0.0;
    std::vector<int> rotations;
};
PlacementCandidate findBestPositionXPriority(const QueryShapes& q, const XPrioritySettings& s);

struct XFixedSettings {
    double scanStep = 0.0;
    std::optional<double> coarseScanStep;
    double padding = 0.0;
    std::optional<double> exclusionPadding;
    double startX = 0.0;
    int scanDirection = 0;  // 0 is refused: the columns would never advance
    double minX = 0.0;
    double maxX = 0.0;
    double minY = 0.0;
    double maxY = 0.0;
    std::vector<int> rotations;
};
PlacementCandidate findPositionXFixedYPriority(const QueryShapes& q, const XFixedSettings& s);

struct NearPlacedSettings {
    double scanStep = 0.0;
    std::optional<double> coarseScanStep;
    double padding = 0.0;
    std::optional<double> exclusionPadding;
    double prevY = 0.0;
    double prevMaxX = 0.0;
    int prevRotation = -1;
    double placedMinY = 0.0;
    double placedMaxY = 0.0;
    double tolerance = 0.0;
    double binMinX = 0.0;
    double binMaxX = 0.0;
    std::vector<int> rotations;
};
PlacementCandidate findNextPositionNearPlaced(const QueryShapes& q, const NearPlacedSettings& s);

// --- Refinements ----------------------------------------------------------

struct RotationAtPositionSettings {
    double currentX = 0.0;
    double currentY = 0.0;
    int currentRotation = 0;
    double scanStep = 0.0;
    double padding = 0.0;
    std::optional<double> exclusionPadding;
    int scanDirection = 0;
    double startX = 0.0;
    double minX = 0.0;
    double maxX = 0.0;
    std::vector<int> rotations;
};
PlacementCandidate optimizeRotationAtPosition(const QueryShapes& q, const RotationAtPositionSettings& s);

struct RefineYSettings {
    double scanStep = 0.0;
    double coarseScanStep = 0.0;
    double padding = 0.0;
    std::optional<double> exclusionPadding;
    double currentX = 0.0;
    double currentY = 0.0;
    double minY = 0.0;
    int rotation = 0;
};
struct RefineYResult {
    PlacementCandidate position;
    double improved = 0.0;
};
RefineYResult refineYPositionUpward(const QueryShapes& q, const RefineYSettings& s);

struct StaircaseSettings {
    double scanStep = 0.0;
    double coarseScanStep = 0.0;
    double padding = 0.0;
    std::optional<double> exclusionPadding;
    double startX = 0.0;
    double startY = 0.0;
    double minX = 0.0;
    double maxX = 0.0;
    double minY = 0.0;
    int rotation = 0;
};
struct StaircaseResult {
    PlacementCandidate position;
    double improvedY = 0.0;
    double movedX = 0.0;
};
StaircaseResult findPositionStaircaseYScan(const QueryShapes& q, const StaircaseSettings& s);

struct RelocateInput {
    PointRing rejected;  // in its own coordinates
    double rejectedX = 0.0;
    double rejectedY = 0.0;
    PointRing bin;
    ObstacleSet placed;      // in sheet coordinates
    ObstacleSet exclusions;  // in sheet coordinates
    double gap = 0.0;
};
struct RelocateResult {
    bool success = false;
    double x = 0.0;
    double y = 0.0;
    double dx = 0.0;
    double dy = 0.0;
};
// Grid offsets tried at most, per grid; a finer grid is coarsened to fit.
inline constexpr std::size_t kMaxRelocationOffsets = 250000;
RelocateResult relocateRejectedPart(const RelocateInput& in);

}  // namespace nfp
