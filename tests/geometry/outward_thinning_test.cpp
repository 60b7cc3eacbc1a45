#include "quorvane_tool/geometry/outward_thinning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace quorvane::geometry {
namespace {

Ring sampled(int n, double (*radius)(double), bool reverse = false) {
  Ring r;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    r.push_back({radius(a) * std::cos(a), radius(a) * std::sin(a)});
  }
  if (reverse) std::reverse(r.begin(), r.end());
  return r;
}

double nearest_edge(const Point& p, const Ring& r) {
  double best = 1e300;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) best = std::min(best, distance_to_segment(p, r[j], r[i]));
  return best;
}

// The thinned ring holds every input point, stays close outside, and is
// much shorter, whatever the winding and the shape.
TEST(OutwardThinning, HoldsTheInputAndStaysClose) {
  struct Case {
    std::string name;
    Ring ring;
  };
  const std::vector<Case> cases = {
      {"disc", sampled(2000, [](double) { return 10.0; })},
      {"disc clockwise", sampled(2000, [](double) { return 10.0; }, true)},
      {"flower", sampled(3000, [](double a) { return 10.0 + 3.0 * std::cos(5 * a); })},
      {"spiky", sampled(3000, [](double a) { return 10.0 + 6.0 * std::pow(std::fabs(std::cos(3 * a)), 8.0); })},
  };
  const double eps = 0.05;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ring out = thin_ring_outward(c.ring, OutwardThinning{eps, {}, {}});
    EXPECT_LT(out.size(), c.ring.size() / 4);
    for (const Point& p : c.ring) {
      EXPECT_TRUE(inside_even_odd(p, out) || nearest_edge(p, out) < 1e-9) << p.x << "," << p.y;
    }
    double farthest = 0.0;
    for (const Point& q : out) farthest = std::max(farthest, nearest_edge(q, c.ring));
    EXPECT_LE(farthest, 2.5 * eps);
    EXPECT_GT(area_signed(Ring(out.begin(), out.end())) * area_signed(c.ring), 0.0);  // same winding
  }
}

// Slack pushes the edges past the points by that much more: a square whose
// edges carry 0.5 of slack grows to one 0.5 larger on every side.
TEST(OutwardThinning, SlackMovesEdgesFurther) {
  const Ring square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const Ring out = thin_ring_outward(square, OutwardThinning{0.1, {0.5, 0.5, 0.5, 0.5, 0.0}, {}});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out.front(), out.back());
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    EXPECT_NEAR(std::fabs(out[i].x - 5.0), 5.5, 1e-12);
    EXPECT_NEAR(std::fabs(out[i].y - 5.0), 5.5, 1e-12);
  }
  // Without slack nothing moves: the square is its own thinning.
  EXPECT_EQ(thin_ring_outward(square, OutwardThinning{0.1, {}, {}}), square);
}

}  // namespace
}  // namespace quorvane::geometry
