/*
 * Checks how offset_polygon moves the corners of closed and open rings by a signed distance.
 * Positive distances grow the form in either winding and negative ones shrink it, while an open
 * list comes back open although its closing edge still counts. A table holds worked rings compared
 * within 1e-12; the smaller tests take up exact bits, inputs returned untouched, the miter length
 * and repeated points.
 */
#include "quorvane_tool/geometry/polygon_offset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quorvane::geometry {
namespace {

// The corner arithmetic ends two representable steps short of 1. Around 9 or 11 doubles lie too
// far apart to show that, so only coordinates near 1 need these constants.
constexpr double kAlmostMinusOne = -0.9999999999999998;
constexpr double kAlmostOne = 0.9999999999999998;

TEST(OffsetPolygon, WorkedCases) {
  struct Case {
    const char* name;
    Ring in;
    double dist;
    Ring out;
  };
  // Without its closing edge, the form at y = 1000 has a shoelace sum of -99900 and its winding is
  // misread; that edge adds 100100, which gives 200, and the form grows. The spike's tip would run
  // far out, but is held to three times the distance, from x = 100 to 103. Beside the zero-length
  // edge, each copy of (10, 0) moves 1.414 along the normal of its one real edge.
  const std::vector<Case> cases = {
      {"square grows, clockwise as drawn",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1,
       {{kAlmostMinusOne, kAlmostMinusOne}, {11, kAlmostMinusOne}, {11, 11}, {kAlmostMinusOne, 11},
        {kAlmostMinusOne, kAlmostMinusOne}}},
      {"square grows, other winding",
       {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, 1,
       {{kAlmostMinusOne, kAlmostMinusOne}, {kAlmostMinusOne, 11}, {11, 11}, {11, kAlmostMinusOne},
        {kAlmostMinusOne, kAlmostMinusOne}}},
      {"square shrinks",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, -1,
       {{kAlmostOne, kAlmostOne}, {9, kAlmostOne}, {9, 9}, {kAlmostOne, 9}, {kAlmostOne, kAlmostOne}}},
      {"open form stays open",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1,
       {{kAlmostMinusOne, kAlmostMinusOne}, {11, kAlmostMinusOne}, {11, 11}, {kAlmostMinusOne, 11}}},
      {"open form counts its implied closing edge",
       {{0, 1001}, {0, 1000}, {100, 1000}, {100, 1001}}, 1,
       {{kAlmostMinusOne, 1002}, {kAlmostMinusOne, 999}, {101, 999}, {101, 1002}}},
      {"point on a straight edge moves by the distance",
       {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1,
       {{kAlmostMinusOne, kAlmostMinusOne}, {5, -1}, {11, kAlmostMinusOne}, {11, 11},
        {kAlmostMinusOne, 11}, {kAlmostMinusOne, kAlmostMinusOne}}},
      {"thin spike is capped at three",
       {{0, 0}, {100, 1}, {0, 2}, {0, 0}}, 1,
       {{-1, -1.0100499987500626}, {103, 1}, {-1, 3.0100499987500626}, {-1, -1.0100499987500626}}},
      {"repeated vertex",
       {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1,
       {{kAlmostMinusOne, kAlmostMinusOne}, {10, -1.414213562373095}, {11.414213562373096, 0}, {11, 11},
        {kAlmostMinusOne, 11}, {kAlmostMinusOne, kAlmostMinusOne}}},
      {"colinear points, open", {{0, 0}, {5, 0}, {10, 0}}, 1, {{0, -3}, {5, 1}, {10, 3}}},
      {"distance of exactly 1e-10 applies",
       {{0, 0}, {5, 0}, {10, 0}}, 1e-10, {{0, -3e-10}, {5, 1e-10}, {10, 3e-10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ring got = offset_polygon(c.in, c.dist);
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // Exact where the expected value is exact; the spike's base within 1e-12.
      EXPECT_NEAR(got[i].x, c.out[i].x, 1e-12);
      EXPECT_NEAR(got[i].y, c.out[i].y, 1e-12);
    }
  }
}

TEST(OffsetPolygon, SquareCornersAreBitExact) {
  const Ring got = offset_polygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1);
  EXPECT_EQ(got[0], (Point{kAlmostMinusOne, kAlmostMinusOne}));
  EXPECT_EQ(got[2], (Point{11.0, 11.0}));
  EXPECT_EQ(offset_polygon({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1)[1], (Point{5, -1}));
}

// The 9e-11 here and the 1e-10 in the worked table bracket the smallest distance that applies. The
// last ring has three points, but its closing copy leaves only two distinct ones.
TEST(OffsetPolygon, ReturnsInputUnchanged) {
  const std::vector<std::pair<Ring, double>> cases = {
      {{{0, 0}, {1, 0}}, 1.0},                       // fewer than 3 points
      {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, 0.0},    // no distance
      {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, 9e-11},  // below the threshold
      {{{0, 0}, {10, 0}, {0, 0}}, 1.0},              // closed, two distinct points
  };
  for (const auto& [ring, dist] : cases) {
    SCOPED_TRACE(dist);
    EXPECT_EQ(offset_polygon(ring, dist), ring);
  }
}

// Each edge normal lies pi/36 away from the radius through its corner, so a corner moves outward
// by 1 / cos(pi/36), about 1.0038.
TEST(OffsetPolygon, RegularPolygonMovesByTheMiterFactor) {
  Ring ring;
  for (int i = 0; i < 36; ++i) {
    const double a = i * std::numbers::pi / 18.0;
    ring.push_back({10 * std::cos(a), 10 * std::sin(a)});
  }
  ring.push_back(ring.front());
  for (const Point& p : offset_polygon(ring, 1.0)) {
    EXPECT_NEAR(std::hypot(p.x, p.y), 10 + 1 / std::cos(std::numbers::pi / 36), 1e-9);
  }
}

// Both edges at the middle copy have zero length, so they give it no direction to move in.
TEST(OffsetPolygon, ThreeEqualPointsKeepTheMiddleOne) {
  const Ring got = offset_polygon({{0, 0}, {5, 5}, {5, 5}, {5, 5}, {10, 0}, {0, 0}}, 1);
  EXPECT_EQ(got[2], (Point{5, 5}));
}

}  // namespace
}  // namespace quorvane::geometry
