// Douglas-Peucker over line runs and the two-stage simplification.

#include "quorvane_tool/mods/simplify_path/line_simplify.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/mods/simplify_path/printers.hpp"

namespace quorvane::simplify_path {
namespace {

using ::testing::HasSubstr;

// Checks how straight runs are thinned, first on bare point lists, then on path commands, then
// behind curve flattening. The path-level tests go through run_lines, which returns the simplified
// path together with the text printed on the way, so a case can check either. The tables compare
// coordinates exactly, because thinning picks among the input points and computes no new ones. The
// last test calls the two-stage function directly and uses a circle, whose true radius gives an
// independent measure of the error.
struct Simplified {
  Path path;
  std::string out;
};

// The sink is declared before the redirect, so it is destroyed after it and outlives the
// redirection that writes into it. The text is copied into the result while both still exist.
Simplified run_lines(const Path& commands, double eps) {
  CaptureStream sink;
  StdoutRedirect redirect(sink);
  Path p = simplify_lines(commands, eps);
  return {std::move(p), sink.text};
}

TEST(DouglasPeucker, KeepsPointsStrictlyBeyondTolerance) {
  struct Case {
    std::vector<Point> in;
    double eps;
    std::vector<Point> out;
  };
  // In the zigzag at 2.9, the peaks lie 3 from the chord (0,0)-(8,0), so one of them splits the
  // run. From (2,3) to (8,0) the other peak is about 3.58 off and splits again. The middle point
  // (4,0) then lies on the chord between the two peaks and goes.
  const std::vector<Case> cases = {
      {{}, 1.0, {}},
      {{{1, 1}}, 1.0, {{1, 1}}},
      {{{0, 0}, {1, 1}}, 1.0, {{0, 0}, {1, 1}}},
      {{{0, 0}, {5, 0}, {10, 0}}, 0.0, {{0, 0}, {10, 0}}},
      {{{0, 0}, {5, 1.0}, {10, 0}}, 1.0, {{0, 0}, {10, 0}}},            // exactly at the tolerance: dropped
      {{{0, 0}, {5, 1.0000001}, {10, 0}}, 1.0, {{0, 0}, {5, 1.0000001}, {10, 0}}},
      {{{0, 0}, {3, 2}, {7, 2}, {10, 0}}, 0.5, {{0, 0}, {3, 2}, {7, 2}, {10, 0}}},
      // Each level keeps its split point; a point on its chord goes.
      {{{0, 0}, {2, 3}, {4, 0}, {6, -3}, {8, 0}}, 2.9, {{0, 0}, {2, 3}, {6, -3}, {8, 0}}},
      // A closed run: the chord has no length, the farthest point from the start splits.
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1.0, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(douglas_peucker(c.in, c.eps), c.out);
}

TEST(DouglasPeucker, NegativeToleranceIsRefused) {
  // All points on the chord at distance 0 would split for ever.
  EXPECT_THROW(douglas_peucker({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, -1.0), ValueError);
  // NaN compares false with everything, so a bare eps < 0 test would let it through.
  EXPECT_THROW(douglas_peucker({{0, 0}, {1, 0}, {2, 0}}, NAN), ValueError);
  // The same refusal has to reach callers that come in through path commands.
  EXPECT_THROW(run_lines({{'M', {0, 0}}, {'L', {1, 0}}, {'L', {2, 0}}}, -0.1), ValueError);
}

TEST(SimplifyLines, RunsTable) {
  struct Case {
    const char* name;
    Path in;
    double eps;
    Path out;
  };
  // A closing Z brings the run back to its start, so closed runs are measured from that point. In
  // "closed run near its start" the farthest vertex is about 0.28 away, under 1.0, and just the
  // move and the close remain. With no move in front, the first line's point (5,5) serves as the
  // start of the run and is not written back.
  const std::vector<Case> cases = {
      {"bump within tolerance", {{'M', {0, 0}}, {'L', {5, 0.5}}, {'L', {10, 0}}}, 1.0, {{'M', {0, 0}}, {'L', {10, 0}}}},
      {"square kept",
       {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'L', {0, 10}}, {'Z', {}}},
       1.0,
       {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'L', {0, 10}}, {'Z', {}}}},
      {"closed run near its start",
       {{'M', {0, 0}}, {'L', {0.2, 0}}, {'L', {0.2, 0.2}}, {'Z', {}}},
       1.0,
       {{'M', {0, 0}}, {'Z', {}}}},
      {"move, line, close", {{'M', {0, 0}}, {'L', {3, 3}}, {'Z', {}}}, 1.0, {{'M', {0, 0}}, {'Z', {}}}},
      {"move, line at the end", {{'M', {0, 0}}, {'L', {3, 3}}}, 1.0, {{'M', {0, 0}}}},
      {"z keeps its case",
       {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'z', {}}},
       1.0,
       {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'z', {}}}},
      {"two open subpaths",
       {{'M', {0, 0}}, {'L', {5, 0.1}}, {'L', {10, 0}}, {'M', {20, 0}}, {'L', {25, 0.1}}, {'L', {30, 0}}},
       1.0,
       {{'M', {0, 0}}, {'L', {10, 0}}, {'M', {20, 0}}, {'L', {30, 0}}}},
      {"lines before any move",
       {{'L', {5, 5}}, {'L', {10, 0}}, {'L', {10, 10}}, {'Z', {}}},
       0.1,
       {{'L', {10, 0}}, {'L', {10, 10}}, {'Z', {}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(run_lines(c.in, c.eps).path, c.out) << c.name;
}

// The statistics describe the path that came back: its line count against
// the input's, and the rate from the two.
TEST(SimplifyLines, StatisticsCountTheLinesOfTheResult) {
  auto lines = [](const Path& p) {
    int n = 0;
    for (const PathCommand& c : p) n += c.cmd == 'L';
    return n;
  };
  // Each input needs at least one L, since the rate below divides by the input's line count. The
  // first goes from 2 lines to 1 and prints 50.0, the third from 1 to 0 and prints 100.0.
  const std::vector<Path> cases = {
      {{'M', {0, 0}}, {'L', {5, 0.5}}, {'L', {10, 0}}},
      {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'L', {0, 10}}, {'Z', {}}},
      {{'M', {0, 0}}, {'L', {3, 3}}, {'Z', {}}},
      {{'M', {0, 0}}, {'L', {1, 0.01}}, {'L', {2, 0}}, {'L', {3, 0.01}}, {'L', {4, 0}}, {'M', {9, 9}}, {'L', {9, 19}}},
  };
  for (const Path& in : cases) {
    const Simplified r = run_lines(in, 1.0);
    const int before = lines(in), after = lines(r.path);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", 100.0 * (before - after) / before);
    EXPECT_EQ(r.out, "직선 단순화:\n  원본 직선: " + std::to_string(before) + "개\n  단순화 후: " +
                         std::to_string(after) + "개\n  감소율: " + rate + "%\n");
  }
  // No line, no statistics.
  EXPECT_EQ(run_lines({{'M', {0, 0}}, {'Z', {}}}, 1.0).out, "");
}

TEST(SimplifyPathCommands, BothStagesWithHeaders) {
  CaptureStream sink;
  StdoutRedirect redirect(sink);
  // A circle of four cubics around (50, 50), radius 40.
  const double k = 40 * 0.5522847498;
  // The control points sit about 22.09 from the axis points, which makes each cubic a close
  // quarter circle. The first runs from (90,50) to (50,90).
  const Path circle = {{'M', {90, 50}},
                       {'C', {90, 50 + k, 50 + k, 90, 50, 90}},
                       {'C', {50 - k, 90, 10, 50 + k, 10, 50}},
                       {'C', {10, 50 - k, 50 - k, 10, 50, 10}},
                       {'C', {50 + k, 10, 90, 50 - k, 90, 50}},
                       {'Z', {}}};
  // Twenty samples for each of four curves give the 80 lines that the second stage reports as its
  // input.
  auto [path, dev] = simplify_path_commands(circle, 20, 0.1);
  // Eighty chords on radius 40 span 4.5 degrees each and bow by about 40 * (1 - cos 2.25°) =
  // 0.031, which fits between the two bounds.
  EXPECT_GT(dev, 0.0);
  EXPECT_LT(dev, 0.1);
  // Every kept vertex lies on the sampled circle, and the thinning loses at most the tolerance.
  ASSERT_GT(path.size(), 10u);
  for (const PathCommand& c : path) {
    if (c.cmd == 'L') {
      // The cubics themselves stray from a true circle by up to about 0.011 at this radius, so
      // 0.02 leaves room for that but not for a misplaced vertex.
      EXPECT_NEAR(std::hypot(c.params[0] - 50, c.params[1] - 50), 40.0, 0.02);
    }
  }
  EXPECT_EQ(path.front(), circle.front());
  EXPECT_EQ(path.back(), circle.back());
  // rfind with position 0 finds a match at the very start or not at all, so this is a starts-with
  // check.
  EXPECT_EQ(sink.text.rfind("\n[1단계] 베지어 → 직선 변환\n베지어 → 직선 변환:\n", 0), 0u);
  EXPECT_THAT(sink.text, HasSubstr("\n\n[2단계] 직선 단순화\n직선 단순화:\n  원본 직선: 80개\n"));
}

}  // namespace
}  // namespace quorvane::simplify_path
