#pragma once
// Thinning of a closed outline that never cuts into it.
//
// Douglas-Peucker picks the vertices to keep, as for a two-sided thinning;
// then every kept edge moves outward, parallel to itself, just past the
// points it replaces (their farthest distance beyond the chord, plus each
// point's own slack), and neighbouring edges meet again: at
// their crossing where that stays close to the kept vertex, otherwise by a
// short joining edge between the moved ends. The result is checked against
// every input point (even-odd inside, or on an edge): points a construction
// leaves out are kept as vertices and the ring is built again; when that does
// not settle it, the whole ring grown by its largest slack, else the input
// itself, is the answer. So the thinned ring always holds every point of the
// input, and lies outside it by at most about `epsilon` plus the slack.
// Nesting polygons use it: a polygon that lay inside its cut line would let
// two nested parts overlap.

#include <cstddef>
#include <functional>
#include <vector>

#include "quorvane_tool/geometry/polyline.hpp"

namespace quorvane::geometry {

struct OutwardThinning {
  double epsilon = 0.0;  // Douglas-Peucker tolerance for the kept vertices
  // Per input point, how far the true outline may lie beyond the chord from
  // that point to the next (a sampled curve between its samples); empty: 0.
  std::vector<double> slack;
  // As for rdp: called with the points each split measures.
  std::function<void(std::size_t)> on_work;
};

// `ring`: the outline's points in order, closing edge implied (a repeated
// first point at the end is allowed). Either winding. The result has the
// same form as the input (closed again when the input was), with the same
// winding. Rings of fewer than 3 points, or of no area, come back as they
// are.
Ring thin_ring_outward(const Ring& ring, const OutwardThinning& settings);

}  // namespace quorvane::geometry
