#include "quorvane_tool/geometry/outline_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace quorvane::geometry {
namespace {

std::vector<Point> box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::vector<Point> closed(std::vector<Point> ring) {
  ring.push_back(ring.front());
  return ring;
}

std::vector<Point> circle(double cx, double cy, double r, int n) {
  std::vector<Point> out;
  for (int i = 0; i <= n; ++i) {
    const double t = 2 * std::numbers::pi * i / n;
    out.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  return out;
}

TEST(OutlineFit, TheDistanceBetweenACutLineAndItsOutline) {
  const std::vector<Point> outline = box(0, 0, 100, 60);
  struct Case {
    const char* name;
    std::vector<std::vector<Point>> cuts;
    double distance;
  };
  const std::vector<Case> cases = {
      {"the same line", {closed(box(0, 0, 100, 60))}, 0.0},
      {"inside by an offset", {closed(box(0.2, 0.2, 99.8, 59.8))}, std::hypot(0.2, 0.2)},
      {"moved 8.5", {closed(box(8.5, 0, 108.5, 60))}, 8.5},
      {"half again as large", {closed(box(0, 0, 150, 90))}, std::hypot(50.0, 30.0)},
      // A hole and a kiss cut inside the outline are no fault.
      {"with a hole", {closed(box(0, 0, 100, 60)), circle(50, 30, 5, 64), closed(box(3, 3, 97, 57))}, 0.0},
      // A cut line outside the outline runs into a neighbour.
      {"with a stray line", {closed(box(0, 0, 100, 60)), {{120, 0}, {130, 0}}}, std::hypot(30.0, 0.0)},
      {"only a part of it", {{{0, 0}, {100, 0}}}, 60.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(outline_fit(outline, c.cuts).distance, c.distance, 1e-9);
  }
  EXPECT_EQ(outline_fit(outline, {}).distance, std::numeric_limits<double>::infinity());
}

// A mirrored L does not fit its outline, though its box is the same.
TEST(OutlineFit, AMirroredOutlineIsFarFromItsCutLine) {
  const std::vector<Point> l{{0, 0}, {100, 0}, {100, 20}, {30, 20}, {30, 60}, {0, 60}};
  std::vector<Point> mirrored;
  for (const Point& p : l) mirrored.push_back({100 - p.x, p.y});
  EXPECT_NEAR(outline_fit(l, {closed(l)}).distance, 0.0, 1e-12);
  EXPECT_GT(outline_fit(mirrored, {closed(l)}).distance, 30.0);
}

// Many points (a traced outline and its cut line) stay quick and exact.
TEST(OutlineFit, ADenseOutline) {
  const std::vector<Point> cut = circle(500, 500, 400, 4000);
  std::vector<Point> outline(cut.begin(), cut.end() - 1);
  for (Point& p : outline) p = {500 + (p.x - 500) * 1.001, 500 + (p.y - 500) * 1.001};
  const OutlineFit fit = outline_fit(outline, {cut});
  EXPECT_NEAR(fit.outline_to_cut, 0.4, 1e-3);
  EXPECT_EQ(fit.cut_outside, 0.0);
  EXPECT_TRUE(inside_ring(outline, {500, 500}));
  EXPECT_FALSE(inside_ring(outline, {0, 0}));
}

}  // namespace
}  // namespace quorvane::geometry
