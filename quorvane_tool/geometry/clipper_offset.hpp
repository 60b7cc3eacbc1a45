#pragma once
// Miter offset of one ring through Clipper, on integer coordinates.
//
// The ring is scaled (coordinates times `scale`, truncated toward zero),
// split at its self-intersections with the non-zero fill rule, and offset as
// one set of closed polygons with miter joins; a positive distance grows the
// outline whatever the direction its points run in. The pieces come back
// unscaled, largest absolute area first (equal areas keep Clipper's order),
// holes included.

#include <cstddef>
#include <vector>

#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::geometry {

struct MiterOffsetResult {
  std::vector<std::vector<Point>> pieces;  // empty when the offset consumed the ring
  std::size_t simple_polygons = 0;         // polygons the self-intersection split gave
};

struct MiterOffsetSettings {
  double scale = 10000.0;
  double miter_limit = 2.0;
};

// ValueError when a scaled coordinate or the scaled distance is not finite
// or beyond 1e15 in magnitude (Clipper's integers would overflow).
MiterOffsetResult offset_ring_miter(const std::vector<Point>& ring, double distance,
                                    const MiterOffsetSettings& settings = {});

}  // namespace quorvane::geometry
