// The outward thinning of nesting outlines against its promise: every input
// point lies inside or on the thinned ring, whatever the ring, its scale,
// the tolerance and the per-point slack. The judge is a plain even-odd test
// with a distance to every edge, independent of the thinning's own check.
//
// Input bytes: [epsilon] [scale] [slack mode], then 5 bytes per point (x and
// y as little-endian int16, the point's slack as a byte), at most 1024 points.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/geometry/outward_thinning.hpp"
#include "quorvane_tool/geometry/polyline.hpp"

namespace {

using quorvane::geometry::Point;
using quorvane::geometry::Ring;

double nearest_edge(const Point& p, const Ring& r) {
  double best = INFINITY;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
    best = std::min(best, quorvane::geometry::distance_to_segment(p, r[j], r[i]));
  return best;
}

}  // namespace

QV_FUZZ_TARGET(outward_thinning) {
  if (size < 3) return 0;
  // Tolerances from 0 (only the slack thins nothing) to 4 units of 1.
  const double epsilon = data[0] < 16 ? 0.0 : data[0] / 64.0;
  // Scales from 1e-3 to 1e4: the outline's own size matters to the joins.
  static const double kScales[] = {1e-3, 0.01, 0.2, 1.0, 1.0, 3.7, 100.0, 1e4};
  const double scale = kScales[data[1] % 8];
  const int slack_mode = data[2] % 4;  // none, small, up to 1, up to 10 units
  Ring ring;
  std::vector<double> slack;
  for (std::size_t at = 3; at + 5 <= size && ring.size() < 1024; at += 5) {
    const auto x = static_cast<std::int16_t>(data[at] | (data[at + 1] << 8));
    const auto y = static_cast<std::int16_t>(data[at + 2] | (data[at + 3] << 8));
    ring.push_back({x * scale / 256.0, y * scale / 256.0});
    const double unit = slack_mode == 0 ? 0.0 : slack_mode == 1 ? 0.01 : slack_mode == 2 ? 1.0 : 10.0;
    slack.push_back(data[at + 4] / 255.0 * unit * scale);
  }
  if (ring.size() < 3) return 0;
  quorvane::geometry::OutwardThinning settings;
  settings.epsilon = epsilon * scale;
  if (slack_mode != 0) settings.slack = slack;
  const Ring out = quorvane::geometry::thin_ring_outward(ring, settings);

  double extent = 0.0;
  for (const Point& p : ring) extent = std::max({extent, std::fabs(p.x), std::fabs(p.y)});
  const double tol = 1e-8 * std::max(1.0, extent);
  if (out.size() < 3) {
    if (out != ring) throw std::logic_error("a ring of " + std::to_string(ring.size()) + " points lost its outline");
    return 0;
  }
  for (const Point& p : ring) {
    if (quorvane::geometry::inside_even_odd(p, out)) continue;
    const double miss = nearest_edge(p, out);
    if (miss > tol)
      throw std::logic_error("input point (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") lies " +
                             std::to_string(miss) + " outside the thinned ring");
  }
  return 0;
}
