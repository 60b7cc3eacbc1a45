#pragma once
// How far a placed part's cut lines lie from the outline it was nested as.
//
// The nesting outline holds the part's die cut: it follows the cut line, a
// little outside where thinning or a small offset moved it. Both directions
// count: every point of the outline must lie near some cut line (else the
// cut sits elsewhere: moved, turned, mirrored or resized), and no cut line
// may leave the outline (else the cutter runs into a neighbour). Cut lines
// inside the outline (holes, kiss cuts) are the part's own business.

#include <cstddef>
#include <vector>

#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::geometry {

struct OutlineFit {
  // The largest of the two distances below (same unit as the points).
  double distance = 0.0;
  // The farthest outline point from every cut line.
  double outline_to_cut = 0.0;
  // The farthest cut-line point outside the outline from the outline.
  double cut_outside = 0.0;
};

// `outline`: a closed ring (the last point need not repeat the first), at
// least three points. `cuts`: polylines (a closed one repeats its first
// point), at least one with two points. Outline points are its vertices and
// the middles of its edges; cut points are the polylines' vertices, so
// curves are to be flattened finely beforehand.
OutlineFit outline_fit(const std::vector<Point>& outline, const std::vector<std::vector<Point>>& cuts);

// True when `p` lies inside the closed ring (even-odd rule).
bool inside_ring(const std::vector<Point>& ring, const Point& p);

}  // namespace quorvane::geometry
