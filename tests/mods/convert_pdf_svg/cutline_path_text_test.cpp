#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

TEST(ScalePathD, ReplacesNumbersInPlace) {
  struct Case {
    std::string d;
    double scale;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"M10,20L30 40Z", 0.5, "M5.000000,10.000000L15.000000 20.000000Z"},
      {"", 2.0, ""},
      {"M 1e-3 2E2", 1.0, "M 0.001000 200.000000"},  // exponents read, never written
      {"M -1e-9 5", 1.0, "M -0.000000 5.000000"},
      {"M 0 0", -1.0, "M -0.000000 -0.000000"},
      {"  m1.5.5  z\t", 2.0, "  m3.0000001.000000  z\t"},  // 1.5 and .5, nothing between
      {"C 1 2 3 4 5 6", 0.1, "C 0.100000 0.200000 0.300000 0.400000 0.500000 0.600000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(scale_path_d(c.d, c.scale), c.expected);
  }
}

TEST(TranslateD, RebuildsTokensAndAlternatesAcrossCommands) {
  struct Case {
    std::string d;
    double dx, dy;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"M10,20L30 40Z", 1, -2, "M 11.000000 18.000000 L 31.000000 38.000000 Z"},
      {"", 5, 5, ""},
      {"M 0.0000001 -0.0000001", 0, -0.0, "M 0.000000 -0.000000"},
      {"M 10 20", -10, -20, "M 0.000000 0.000000"},
      // An odd count (H 5) shifts x and y for the rest of the string.
      {"M 0 0 H 5 L 1 1", 10, 100, "M 10.000000 100.000000 H 15.000000 L 101.000000 11.000000"},
      // Lower-case letters are kept and their numbers moved like any other.
      {"m 1 2 l 3 4 z", 1, 1, "m 2.000000 3.000000 l 4.000000 5.000000 z"},
      // Letters glued to numbers, exponents and stray punctuation.
      {"M1e1;2e0#C", 0, 0, "M 10.000000 2.000000 C"},
      {"1e", 1, 1, "2.000000 e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(translate_d(c.d, c.dx, c.dy), c.expected);
  }
}

TEST(BboxFromDStrings, CountsControlPointsAndRestartsPerString) {
  using S = std::vector<std::string>;
  struct Case {
    S d_list;
    std::optional<geometry::Box> expected;
  };
  const std::vector<Case> cases = {
      {{"M 0 0 C 10 -5 20 -5 30 0"}, geometry::Box{0, -5, 30, 0}},
      {{"M 1 2 L 3", "M 4 5"}, geometry::Box{1, 2, 4, 5}},  // 4 is an x again
      {{"M 10,20L30 40Z"}, geometry::Box{10, 20, 30, 40}},
      {{}, std::nullopt},
      {{"Z"}, std::nullopt},
      {{"M 5"}, std::nullopt},
      {{"M 5", "L 7"}, std::nullopt},
      {{"M 5", "L 7 -1"}, geometry::Box{5, -1, 7, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d_list.empty() ? std::string("(none)") : c.d_list.front());
    EXPECT_EQ(bbox_from_d_strings(c.d_list), c.expected);
  }
}

TEST(BezierCubic, EndsExactlyAtItsEndPoints) {
  geometry::Point p0{1, 2}, p1{3, 7}, p2{8, -4}, p3{10.1, 0.3};
  EXPECT_EQ(bezier_cubic(p0, p1, p2, p3, 0.0), p0);
  EXPECT_EQ(bezier_cubic(p0, p1, p2, p3, 1.0), p3);
  geometry::Point mid = bezier_cubic({0, 0}, {0, 8}, {8, 8}, {8, 0}, 0.5);
  EXPECT_DOUBLE_EQ(mid.x, 4.0);
  EXPECT_DOUBLE_EQ(mid.y, 6.0);
}

TEST(PolygonArea, ShoelaceWithoutWrapAround) {
  EXPECT_EQ(polygon_area({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}), 100.0);
  // Not closed: no closing edge is added.
  EXPECT_EQ(polygon_area({{0, 0}, {10, 0}, {10, 10}}), 50.0);
  EXPECT_EQ(polygon_area({{0, 0}, {10, 0}}), 0.0);
  EXPECT_EQ(polygon_area({}), 0.0);
}

TEST(FlattenPathForArea, ClosesEverySubpathOnce) {
  using P = AreaPolygon;
  struct Case {
    std::string d;
    std::vector<P> expected;
  };
  const P square{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const std::vector<Case> cases = {
      {"M 0 0 L 10 0 L 10 10 L 0 10 Z", {square}},
      {"M 0 0 L 10 0 L 10 10 L 0 10", {square}},
      {"M 0 0 L 10 0 L 10 10 L 0 10 L 0 0 Z", {square}},
      {"M0,0L10,0L10,10L0,10Z", {square}},
      {"", {}},
      {"Z", {}},
      {"M 1 1", {P{{1, 1}}}},
      {"M 0 0 L 5 5", {P{{0, 0}, {5, 5}, {0, 0}}}},
      // A further pair under M starts a new polygon.
      {"M 0 0 1 0 L 3 3", {P{{0, 0}}, P{{1, 0}, {3, 3}, {1, 0}}}},
      // Further pairs under L are further segments.
      {"M 0 0 L 1 0 2 2", {P{{0, 0}, {1, 0}, {2, 2}, {0, 0}}}},
      // After Z and before the next M: a polygon without a closing point.
      {"M 0 0 L 4 0 L 4 4 Z L 9 9 L 8 8", {P{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, P{{9, 9}, {8, 8}}}},
      // A path that starts without M starts where its first subpath ends.
      {"L 10 0 L 10 10 L 0 10 L 0 0", {square}},
      {"L 10 0 L 10 10 L 0 10 Z M 5 5", {P{{0, 10}, {10, 0}, {10, 10}, {0, 10}}, P{{5, 5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(flatten_path_for_area(c.d), c.expected);
  }
}

TEST(FlattenPathForArea, SamplesCurvesAtTheGivenSteps) {
  const std::string d = "M 0 0 C 0 10 10 10 10 0 Z";
  auto polys = flatten_path_for_area(d, 24);
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(polys[0].size(), 1u + 24u + 1u);  // start, 24 samples, closing point
  EXPECT_EQ(polys[0][24], (geometry::Point{10, 0}));

  // One step: the chord only.
  EXPECT_EQ(flatten_path_for_area(d, 1), (std::vector<AreaPolygon>{{{0, 0}, {10, 0}, {0, 0}}}));
  // No steps: no point, but the current point moves to the curve's end.
  EXPECT_EQ(flatten_path_for_area("M 0 0 C 0 10 10 10 10 0 L 10 10", 0),
            (std::vector<AreaPolygon>{{{0, 0}, {10, 10}, {0, 0}}}));
}

TEST(ComputePathArea, SignedAndAbsoluteTotals) {
  struct Case {
    std::string d;
    double signed_pt2, abs_pt2;
  };
  const std::vector<Case> cases = {
      {"M 0 0 L 10 0 L 10 10 L 0 10 Z", 100, 100},
      {"M 0 0 L 0 10 L 10 10 L 10 0 Z", -100, 100},
      {"M 1000 1000 L 1010 1000 L 1010 1010 L 1000 1010 Z", 100, 100},
      // An outline with an oppositely wound hole: difference and sum.
      {"M 0 0 L 10 0 L 10 10 L 0 10 Z M 3 3 L 3 7 L 7 7 L 7 3 Z", 84, 116},
      {"M 0 0 L 10 0 L 10 10 L 0 10 Z M 20 0 L 30 0 L 30 10 L 20 10 Z", 200, 200},
      {"", 0, 0},
      {"Z", 0, 0},
      {"M 0 0 L 5 5 Z", 0, 0},
      // First command not M: measured as the loop it draws.
      {"C 3 0 7 0 10 0 L 10 10 L 0 10 L 0 0", 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    PathArea a = compute_path_area_pt2(c.d);
    EXPECT_DOUBLE_EQ(a.signed_pt2, c.signed_pt2);
    EXPECT_DOUBLE_EQ(a.abs_pt2, c.abs_pt2);
  }
}

TEST(ComputePathArea, CircleFromFourCubicsIsCloseToPiRSquared) {
  const double k = 0.5522847498 * 10;
  std::string d = "M 10 0 C 10 " + std::to_string(k) + " " + std::to_string(k) + " 10 0 10 C " +
                  std::to_string(-k) + " 10 -10 " + std::to_string(k) + " -10 0 C -10 " +
                  std::to_string(-k) + " " + std::to_string(-k) + " -10 0 -10 C " +
                  std::to_string(k) + " -10 10 " + std::to_string(-k) + " 10 0 Z";
  PathArea a = compute_path_area_pt2(d);
  EXPECT_NEAR(a.signed_pt2, M_PI * 100, 0.2);
  EXPECT_EQ(a.abs_pt2, a.signed_pt2);
}

TEST(ComputePathArea, MatchesThePolygonsOfTheFlattening) {
  for (const char* d : {"M 0 0 C 0 10 10 10 10 0 Z M 3 3 L 3 7 L 7 7 Z L 1 1", "C 3 0 7 0 10 0 L 10 10 L 0 10",
                        "M 0.1 0.2 C 5 -3 9 4 2 8 C 1 1 0 3 0.1 0.2"}) {
    SCOPED_TRACE(d);
    PathArea want;
    for (const AreaPolygon& poly : flatten_path_for_area(d, 24)) {
      want.signed_pt2 += polygon_area(poly);
      want.abs_pt2 += std::fabs(polygon_area(poly));
    }
    const PathArea got = compute_path_area_pt2(d);
    EXPECT_EQ(got.signed_pt2, want.signed_pt2);  // the same arithmetic, bit for bit
    EXPECT_EQ(got.abs_pt2, want.abs_pt2);
  }
}

TEST(ComputePathArea, HoldsNoPointsOfALongPath) {
  // 200,000 curves sample to 4.8 million points (77 MB as polygons): the
  // area is summed as they come. Measured in a child, whose peak memory
  // starts from what it inherits.
  std::string d = "M 0 0";
  for (int i = 0; i < 200'000; ++i) d += " C 1.5 2.5 3.5 4.5 5.5 6.5";
  d += " Z";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const PathArea a = compute_path_area_pt2(d);
    getrusage(RUSAGE_SELF, &after);
    const long grown_kb = after.ru_maxrss - before.ru_maxrss;
    _exit(std::isfinite(a.abs_pt2) && grown_kb < 16 * 1024 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ComputePathArea, FailsWhenNumbersRunOut) {
  for (const char* d : {"M 1 Z", "M 1", "M 0 0 L 5", "M 0 0 C 1 2 3 4 5", "M 0 0 C 1 2 Z 3 4 5 6"}) {
    SCOPED_TRACE(d);
    EXPECT_THROW(compute_path_area_pt2(d), ValueError);
  }
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
