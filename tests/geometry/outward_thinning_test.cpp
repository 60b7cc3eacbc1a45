#include "quorvane_tool/geometry/outward_thinning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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


// Douglas-Peucker can drop a point near the line through a chord but beyond
// the chord's end, where neither the edge's push nor the corner join reaches
// it: such rings (found by fuzzing) still come back holding every point.
TEST(OutwardThinning, HoldsThePointsBeyondAChordsEnd) {
  struct Case {
    std::string name;
    Ring ring;
    double epsilon;
  };
  auto scaled_ring = [](double k) {
    Ring r;
    for (const Point& p : Ring{{6, 5}, {6, 4}, {4, 34}, {19, 14}}) r.push_back({p.x * k, p.y * k});
    return r;
  };
  const std::vector<Case> cases = {
      {"a 4-point cut line at 0.2, epsilon 0.1", scaled_ring(0.2), 0.1},
      {"the same at 1, epsilon 0.5", scaled_ring(1), 0.5},
      {"the same closed, reversed", [&] {
         Ring r = scaled_ring(1);
         std::reverse(r.begin(), r.end());
         r.push_back(r.front());
         return r;
       }(),
       0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ring out = thin_ring_outward(c.ring, OutwardThinning{c.epsilon, {}, {}});
    ASSERT_GE(out.size(), 3u);
    for (const Point& p : c.ring)
      EXPECT_TRUE(inside_even_odd(p, out) || nearest_edge(p, out) < 1e-9) << p.x << "," << p.y << " left out";
  }
}

// Random rings, tolerances and slack at scales from 1e-3 to 1e4: every
// result holds every input point (the fuzz target's promise, on a fixed
// seed), and rings that need no repair are still thinned.
TEST(OutwardThinning, RandomRingsAlwaysHoldTheirPoints) {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state % 1'000'000) / 1'000'000.0;
  };
  int thinned = 0;
  for (int run = 0; run < 3000; ++run) {
    const double scale = std::pow(10.0, -3 + static_cast<int>(next() * 8));
    const int n = 4 + static_cast<int>(next() * 12);
    Ring ring;
    // A star-shaped ring (random radius at increasing angles), so most are simple.
    for (int i = 0; i < n; ++i) {
      const double a = 2 * std::numbers::pi * (i + 0.8 * next()) / n;
      const double r = scale * (0.2 + next());
      ring.push_back({r * std::cos(a), r * std::sin(a)});
    }
    if (next() < 0.5) std::reverse(ring.begin(), ring.end());
    OutwardThinning settings{scale * 0.3 * next(), {}, {}};
    if (next() < 0.3)
      for (int i = 0; i < n; ++i) settings.slack.push_back(scale * 0.05 * next());
    const Ring out = thin_ring_outward(ring, settings);
    ASSERT_GE(out.size(), 3u);
    if (out.size() < ring.size()) ++thinned;
    for (const Point& p : ring) {
      ASSERT_TRUE(inside_even_odd(p, out) || nearest_edge(p, out) <= 1e-8 * scale)
          << "run " << run << ": " << p.x << "," << p.y << " lies " << nearest_edge(p, out) << " outside";
    }
  }
  EXPECT_GT(thinned, 300);
}

// A comb of 3,000 tall teeth: every edge of its thinning spans the whole
// height, so no strip layout makes the containment check cheap. The check
// stays within its budget (no strip table of every edge in every strip) and
// the ring, which it could not check, comes back as it is.
TEST(OutwardThinning, ACombTooCostlyToCheckComesBackAsItIs) {
  Ring comb = {{3000, 0}, {0, 0}};
  for (int t = 0; t < 3000; ++t) {
    const double x = t;
    comb.push_back({x, 100});
    comb.push_back({x + 0.5, 100});
    comb.push_back({x + 0.5, 1});
    comb.push_back({x + 1, 1});
  }
  const Ring out = thin_ring_outward(comb, OutwardThinning{0.05, {}, {}});
  EXPECT_EQ(out, comb);
}

}  // namespace
}  // namespace quorvane::geometry
