// Curve sampling and its measured chord error.

#include "quorvane_tool/mods/simplify_path/bezier_sampling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/mods/simplify_path/printers.hpp"

namespace quorvane::simplify_path {
namespace {

using ::testing::ElementsAre;

struct Sampled {
  Path path;
  double dev = 0.0;
  std::string out;
};

Sampled sample(const Path& commands, double n) {
  CaptureStream sink;
  StdoutRedirect redirect(sink);
  auto [path, dev] = convert_bezier_to_lines(commands, n);
  return {std::move(path), dev, sink.text};
}

std::size_t lines_in(const Path& p) {
  std::size_t n = 0;
  for (const PathCommand& c : p) n += c.cmd == 'L';
  return n;
}

TEST(BezierPoint, EndsExactlyAndMiddleAsWeighed) {
  const Point p0{0, 0}, p1{0, 10}, p2{10, 10}, p3{10.3, 0.7};
  const Point end = bezier_point(1.0, p0, p1, p2, p3);
  EXPECT_EQ(end.x, 10.3);
  EXPECT_EQ(end.y, 0.7);
  const Point mid = bezier_point(0.5, p0, p1, p2, p3);
  EXPECT_DOUBLE_EQ(mid.x, (0 + 3 * 0 + 3 * 10 + 10.3) / 8);
  EXPECT_DOUBLE_EQ(mid.y, (0 + 3 * 10 + 3 * 10 + 0.7) / 8);
}

TEST(PointToSegmentDistance, ClampsAndTreatsTinySegmentsAsPoints) {
  struct Case {
    Point p, a, b;
    double d;
  };
  const std::vector<Case> cases = {
      {{5, 3}, {0, 0}, {10, 0}, 3.0},          // over the segment
      {{-3, 4}, {0, 0}, {10, 0}, 5.0},         // beyond a
      {{13, 4}, {0, 0}, {10, 0}, 5.0},         // beyond b
      {{3, 4}, {0, 0}, {1e-11, 0}, 5.0},       // squared length 1e-22: the point a
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(point_to_segment_distance(c.p, c.a, c.b), c.d);
  // Just above the threshold it is a proper segment: u clamps to b.
  EXPECT_DOUBLE_EQ(point_to_segment_distance({5, 4}, {0, 0}, {1e-9, 0}), std::hypot(5 - 1e-9, 4.0));
}

TEST(ConvertBezierToLines, SamplesAndMeasuresChordDeviation) {
  // A quarter-circle-like arc of radius 100.
  const Path arc = {{'M', {100, 0}}, {'C', {100, 55.2285, 55.2285, 100, 0, 100}}};
  double previous = INFINITY;
  for (int n : {1, 4, 20, 100}) {
    const Sampled s = sample(arc, n);
    EXPECT_EQ(lines_in(s.path), static_cast<std::size_t>(n));
    EXPECT_EQ(s.path.back(), (PathCommand{'L', {0, 100}})) << "the last sample is the end point";
    // Chord sagitta of a circle: r (1 - cos(theta / 2)) with theta = (pi / 2) / n.
    const double sagitta = 100 * (1 - std::cos(M_PI / 4 / n));
    // The curve's parameter is not its arc length: within an eighth of the circle's.
    EXPECT_NEAR(s.dev, sagitta, sagitta * 0.125) << n;
    EXPECT_LT(s.dev, previous);
    previous = s.dev;
  }
  // n = 1: the distance of the curve's middle from the straight chord p0-p3.
  const Point mid = bezier_point(0.5, {100, 0}, {100, 55.2285}, {55.2285, 100}, {0, 100});
  EXPECT_DOUBLE_EQ(sample(arc, 1).dev, point_to_segment_distance(mid, {100, 0}, {0, 100}));
}

TEST(ConvertBezierToLines, EdgeCases) {
  // Control points on the chord: no deviation up to rounding.
  EXPECT_NEAR(sample({{'M', {0, 0}}, {'C', {1, 1, 2, 2, 3, 3}}}, 10).dev, 0.0, 1e-12);
  // A curve of one point: n lines at that point.
  const Sampled dot = sample({{'M', {2, 2}}, {'C', {2, 2, 2, 2, 2, 2}}}, 3);
  ASSERT_EQ(dot.path.size(), 4u);
  for (const PathCommand& c : dot.path) {
    EXPECT_DOUBLE_EQ(c.params[0], 2.0);
    EXPECT_DOUBLE_EQ(c.params[1], 2.0);
  }
  EXPECT_NEAR(dot.dev, 0.0, 1e-12);
  // 7.9 samples 7; 0 and negative drop the curve, the next command going on from its end.
  EXPECT_EQ(lines_in(sample({{'M', {0, 0}}, {'C', {0, 1, 1, 1, 1, 0}}}, 7.9).path), 7u);
  for (double n : {0.0, -3.0}) {
    const Sampled s = sample({{'M', {0, 0}}, {'C', {0, 1, 1, 1, 1, 0}}, {'C', {2, 1, 3, 1, 3, 0}}}, n);
    EXPECT_EQ(s.path, (Path{{'M', {0, 0}}})) << n;
    EXPECT_THAT(s.out, ::testing::HasSubstr("  베지어 곡선: 2개\n"));
  }
  // A curve before any M starts at (0, 0); after Z at the last M.
  const Sampled before = sample({{'C', {0, 0, 0, 0, 4, 0}}}, 2);
  EXPECT_EQ(before.path[0].params[0], bezier_point(0.5, {0, 0}, {0, 0}, {0, 0}, {4, 0}).x);
  const Sampled after = sample({{'M', {10, 10}}, {'L', {20, 10}}, {'z', {}}, {'C', {10, 10, 10, 10, 10, 14}}}, 2);
  EXPECT_EQ(after.path[3].params[1], bezier_point(0.5, {10, 10}, {10, 10}, {10, 10}, {10, 14}).y);
  // A C of four numbers leaves no trace.
  Path short_c = {{'M', {0, 0}}, {'C', {}}, {'L', {1, 1}}};
  EXPECT_EQ(sample(short_c, 20).path, (Path{{'M', {0, 0}}, {'L', {1, 1}}}));
  // The worst chord of the path counts: a flat curve after a bent one does not lower it.
  const double bent = sample({{'M', {0, 0}}, {'C', {0, 50, 50, 50, 50, 0}}}, 4).dev;
  EXPECT_EQ(sample({{'M', {0, 0}}, {'C', {0, 50, 50, 50, 50, 0}}, {'C', {60, 0, 70, 0, 80, 0}}}, 4).dev, bent);
}

TEST(ConvertBezierToLines, ProgressLines) {
  const Sampled s = sample({{'M', {0, 0}}, {'L', {1, 0}}, {'L', {1, 1}}, {'C', {1, 2, 0, 2, 0, 1}}, {'Z', {}}}, 20);
  EXPECT_EQ(s.out.substr(0, s.out.rfind("  최대")),
            "베지어 → 직선 변환:\n  베지어 곡선: 1개\n  생성된 직선: 22개\n  베지어당 평균: 22.0개 직선\n");
  EXPECT_EQ(sample({}, 20).out,
            "베지어 → 직선 변환:\n  베지어 곡선: 0개\n  생성된 직선: 0개\n  베지어당 평균: 0.0개 직선\n"
            "  최대 chord 편차: 0.00000px\n");
}

TEST(ConvertBezierToLines, SampleCountsAreBounded) {
  EXPECT_EQ(samples_per_curve(1e12), kMaxSamplesPerCurve);
  EXPECT_EQ(samples_per_curve(20.0), 20);
  EXPECT_THROW(samples_per_curve(NAN), ValueError);
  EXPECT_THROW(samples_per_curve(INFINITY), ValueError);
  // A huge request samples at the cap...
  EXPECT_EQ(lines_in(sample({{'M', {0, 0}}, {'C', {0, 1, 1, 1, 1, 0}}}, 1e15).path),
            static_cast<std::size_t>(kMaxSamplesPerCurve));
  // ...and a path that would still gain too many lines is refused.
  Path many = {{'M', {0, 0}}};
  for (int i = 0; i < 101; ++i) many.push_back({'C', {0, 1, 1, 1, 1, 0}});
  EXPECT_THROW(sample(many, 1e15), ValueError);
}

}  // namespace
}  // namespace quorvane::simplify_path
