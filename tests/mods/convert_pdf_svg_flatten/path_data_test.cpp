#include "quorvane_tool/mods/convert_pdf_svg_flatten/path_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::convert_pdf_svg_flatten {
namespace {

// Tokens written back as text: command letters as themselves, numbers by %g.
std::string token_text(const std::vector<PathToken>& toks) {
  std::string out;
  for (const PathToken& t : toks) {
    if (!out.empty()) out += ' ';
    if (t.command) {
      out += t.command;
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", t.number);
      out += buf;
    }
  }
  return out;
}

TEST(TokenizePath, NumberSyntax) {
  struct Case {
    const char* d;
    const char* tokens;
  };
  const Case cases[] = {
      {"M10,20L30 40z", "M 10 20 L 30 40 z"},
      {"10-5", "10 -5"},
      {".5.5", "0.5 0.5"},
      {"1.", "1"},
      {"- . -. +5", "5"},
      {"1.5e-3", "0.0015"},
      {"2E+2 3e2", "200 300"},
      {"1e", "1"},
      {"1e+", "1"},
      {"-0", "-0"},
      {"0 0 10-5.5.5", "0 0 10 -5.5 0.5"},
      {"x1y2", "1 2"},  // other letters separate
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(token_text(tokenize_path(c.d)), c.tokens);
  }
}

TEST(TokenizePath, OutOfRangeNumbers) {
  const auto big = tokenize_path("1e999 -1e999 1e-999 -0.0e-999");
  ASSERT_EQ(big.size(), 4u);
  EXPECT_EQ(big[0].number, HUGE_VAL);
  EXPECT_EQ(big[1].number, -HUGE_VAL);
  EXPECT_EQ(big[2].number, 0.0);
  EXPECT_TRUE(std::signbit(big[3].number));
}

TEST(TokenizePath, UnsupportedCommandsFail) {
  for (const char* d : {"M 0 0 H 10 V 10 Z", "M0 0 q 1 1 2 2", "M 0 0 A 5 5 0 0 1 10 10", "M0 0 S1 1 2 2",
                        "M0 0 T 1 1"}) {
    SCOPED_TRACE(d);
    EXPECT_THROW(tokenize_path(d), ValueError);
  }
}

TEST(FlattenCubic, ControlPointsOnTheChordGiveTheEndPoint) {
  EXPECT_EQ(flatten_cubic({0, 0}, {1, 0}, {2, 0}, {3, 0}, 0.01), (std::vector<Point>{{3, 0}}));
  EXPECT_EQ(flatten_cubic({2, 2}, {2, 2}, {2, 2}, {2, 2}, 0.01), (std::vector<Point>{{2, 2}}));
}

TEST(FlattenCubic, QuarterCircleWithinTolerance) {
  const double k = 10 * 0.5522847498;
  const Point p0{10, 0}, p1{10, k}, p2{k, 10}, p3{0, 10};
  const std::vector<Point> pts = flatten_cubic(p0, p1, p2, p3, 0.01);
  ASSERT_GT(pts.size(), 4u);
  EXPECT_EQ(pts.back(), p3);
  EXPECT_NE(pts.front(), p0);
  Point prev = p0;
  for (const Point& p : pts) {
    EXPECT_NEAR(std::hypot(p.x, p.y), 10.0, 0.01);
    // Each chord stays within the tolerance of the arc between its ends.
    const Point m = mid(prev, p);
    EXPECT_LE(10.0 - std::hypot(m.x, m.y), 0.01 + 1e-9);
    prev = p;
  }
}

TEST(FlattenCubic, DepthIsBounded) {
  // A tolerance far below the double's resolution would otherwise split forever.
  const std::vector<Point> pts = flatten_cubic({0, 0}, {0, 1e6}, {1e6, 1e6}, {1e6, 0}, 1e-300);
  EXPECT_EQ(pts.size(), std::size_t{1} << kMaxFlattenDepth);
  EXPECT_EQ(pts.back(), (Point{1e6, 0}));
}

TEST(FlattenCubic, RefusesBadInput) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(flatten_cubic({0, 0}, {inf, 1}, {2, 2}, {3, 0}, 0.1), ValueError);
  EXPECT_THROW(flatten_cubic({0, 0}, {1, 1}, {2, nan}, {3, 0}, 0.1), ValueError);
  EXPECT_THROW(flatten_cubic({0, 0}, {1, 1}, {2, 2}, {3, 0}, 0.0), ValueError);
  EXPECT_THROW(flatten_cubic({0, 0}, {1, 1}, {2, 2}, {3, 0}, -1.0), ValueError);
  EXPECT_THROW(flatten_cubic({0, 0}, {1, 1}, {2, 2}, {3, 0}, nan), ValueError);
}

TEST(RoundHalfEven, RoundsTheExactBinaryValue) {
  struct Case {
    double in;
    long decimals;
    double out;
  };
  const Case cases[] = {
      {0.125, 2, 0.12},   {0.375, 2, 0.38},     {2.675, 2, 2.67},  // 2.675 is below the tie
      {1.0005, 3, 1.0},   {-0.0004, 3, -0.0},   {12.3456, 0, 12.0}, {2.5, 0, 2.0},
      {1234.5, -1, 1230}, {1250.0, -2, 1200.0}, {1350.0, -2, 1400}, {-4.0, -1, -0.0},
      {0.1, 400, 0.1},    {5.0, -400, 0.0},     {-5.0, std::numeric_limits<long>::min(), -0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const double got = round_half_even(c.in, c.decimals);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(std::signbit(got), std::signbit(c.out));
  }
}

TEST(RoundHalfEven, AgreesWithFixedPointTextEverywhere) {
  // The quick scaled rounding must give what the exact decimal text gives.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    const double scale = std::pow(10.0, static_cast<int>(rng() % 12) - 4);
    const double v = unit(rng) * scale;
    const int decimals = static_cast<int>(rng() % 8);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    const double expected = std::strtod(buf, nullptr);
    ASSERT_EQ(round_half_even(v, decimals), expected) << buf << " from " << v;
    // Exact ties of the binary value: multiples of 1/8 at two places.
    const double tie = std::round(v * 8) / 8;
    std::snprintf(buf, sizeof buf, "%.*f", 2, tie);
    ASSERT_EQ(round_half_even(tie, 2), std::strtod(buf, nullptr)) << buf;
  }
}

struct PolyCase {
  const char* d;
  std::vector<Ring> rings;
};

void expect_rings(const std::vector<PolyCase>& cases, double tol = 0.05, double eps = 0.1,
                  double min_seg = 0.03) {
  for (const PolyCase& c : cases) {
    SCOPED_TRACE(c.d);
    EXPECT_EQ(parse_path_to_polys(c.d, tol, eps, min_seg, 3), c.rings);
  }
}

TEST(ParsePathToPolys, CommandsAndSubpaths) {
  expect_rings({
      {"", {}},
      {"10 20 L 30 40", {}},  // a number before any command
      {"M 10 20", {}},
      {"M 0 0 Z", {}},
      {"M 0 0 10 0 10 10 z", {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}}},
      {"m 1 1 2 0 0 2 z", {{{1, 1}, {3, 1}, {3, 3}, {1, 1}}}},
      {"M 0 0 M 5 5 L 9 5 L 9 9 Z", {{{5, 5}, {9, 5}, {9, 9}, {5, 5}}}},
      // A subpath after Z starts at the first point it emits.
      {"M 0 0 L 10 0 L 10 10 Z L 5 5 L 0 5 Z",
       {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{5, 5}, {0, 5}, {5, 5}}}},
      // No Z: closed all the same.
      {"M 0 0 L 4 0 L 4 4", {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}}},
      // Colinear middle point goes.
      {"M 0 0 L 5 0 L 10 0 L 10 10 Z", {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}}},
      // An exponent is one number now.
      {"M 1e1 0 L 2E1 0 L 2e1 1.5e1 Z", {{{10, 0}, {20, 0}, {20, 15}, {10, 0}}}},
      {"M 0 0 L 10 0 L L 10 10 Z", {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}}},  // L then L: nothing
  });
}

TEST(ParsePathToPolys, RelativeCurvesAndRounding) {
  // Second group of a relative c is offset by the end of the first.
  const auto rings = parse_path_to_polys("M 0 0 c 0 0 10 0 10 0 0 0 0 10 0 10 L 0 10 Z", 0.05, 0.1, 0.03, 3);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0], (Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));

  const auto rounded = parse_path_to_polys("M -0.0004 0 L 10.12345 0 L 10.12345 10.0006 Z", 0.05, 0.1, 0.03, 3);
  ASSERT_EQ(rounded.size(), 1u);
  EXPECT_TRUE(std::signbit(rounded[0][0].x));
  EXPECT_EQ(rounded[0][1], (Point{10.123, 0}));
  EXPECT_EQ(rounded[0][2], (Point{10.123, 10.001}));
}

TEST(ParsePathToPolys, Thinning) {
  // Distances from the last kept point: 0.02 dropped, 0.04 kept, 0.06 dropped.
  const auto rings = parse_path_to_polys("M 0 0 L 0.02 0 L 0.04 0 L 0.06 0 L 0.04 1 Z", 0.05, 0.0, 0.03, 3);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0], (Ring{{0, 0}, {0.04, 0}, {0.04, 1}, {0, 0}}));
  // A distance equal to min_seg is dropped.
  EXPECT_EQ(parse_path_to_polys("M 0 0 L 0.25 0 L 0.5 0 L 0.75 0 L 0.75 5 Z", 0.05, 0.0, 0.5, 3)[0],
            (Ring{{0, 0}, {0.75, 0}, {0.75, 5}, {0, 0}}));
  // min_seg 0: exact duplicates still go.
  EXPECT_EQ(parse_path_to_polys("M 0 0 L 0 0 L 5 0 L 5 5 Z", 0.05, 0.1, 0.0, 3)[0],
            (Ring{{0, 0}, {5, 0}, {5, 5}, {0, 0}}));
  // The closing corner within min_seg of the start is thinned away and the ring closed again.
  EXPECT_EQ(parse_path_to_polys("M 0 0 L 5 0 L 5 5 L 0.01 0.02 Z", 0.05, 0.0, 0.03, 3)[0],
            (Ring{{0, 0}, {5, 0}, {5, 5}, {0.01, 0.02}, {0, 0}}));
}

TEST(ParsePathToPolys, CurveRunsUseTheirOwnTolerance) {
  // A gentle bulge: kept with a fine curve tolerance, flattened away with a coarse one.
  const char* d = "M 0 0 C 3 1 7 1 10 0 L 10 10 L 0 10 Z";
  const auto fine = parse_path_to_polys(d, 0.01, 5.0, 0.03, 3, 0.01);
  const auto coarse = parse_path_to_polys(d, 0.01, 5.0, 0.03, 3);
  ASSERT_EQ(fine.size(), 1u);
  ASSERT_EQ(coarse.size(), 1u);
  EXPECT_GT(fine[0].size(), coarse[0].size() + 3);
}

TEST(ParsePathToPolys, MalformedDataFails) {
  struct Case {
    const char* d;
    const char* message;
  };
  const Case cases[] = {
      {"M 0 0 L 10 Z", "could not convert string to float: 'Z'"},
      {"M 0 0 L 10", "not enough values to unpack (expected 2, got 1)"},
      {"M 0 0 10-5.5.5", "not enough values to unpack (expected 2, got 1)"},
      {"M 0 0 C 1 1 2 2 3", "not enough values to unpack (expected 6, got 5)"},
      {"M", "not enough values to unpack (expected 2, got 0)"},
      {"M 1e2 3 4", "not enough values to unpack (expected 2, got 1)"},
      {"M 0 0 L 1 0 L 1 1 Z 5 5", "numbers after close-path without a command"},
      {"M 0 0 H 10 V 10 Z", "unsupported path command 'H'"},
      {"M 1e308 0 l 1e308 0 L 0 5 Z", "path coordinate is not finite"},
      {"M 0 0 C 1e999 1 2 2 3 3 Z", "path coordinate is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    try {
      parse_path_to_polys(c.d, 0.05, 0.1, 0.03, 3);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg_flatten

namespace quorvane::convert_pdf_svg_flatten {
namespace {

TEST(ParsePathToPolys, CubicsFlattenWithinAPointBudget) {
  // Each of these cubics stops at the depth limit (65,536 points); enough of
  // them fail the path instead of filling memory.
  std::string d = "M 0 0";
  for (int i = 0; i < 40; ++i) d += " C 0 1e6 1e6 1e6 1e6 0 C 1e6 -1e6 0 -1e6 0 0";
  try {
    parse_path_to_polys(d, 1e-9, 0.1, 0.03, 3);
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "path flattens to more than 4194304 points");
  }
  EXPECT_EQ(parse_path_to_polys("M 0 0 C 0 1e6 1e6 1e6 1e6 0 Z", 1e-9, 0.1, 0.03, 3).size(), 1u);
}

TEST(ParsePathToPolys, ArbitraryDataEndsInRingsOrAValueError) {
  // Data a sloppy writer could produce: every outcome is rings or ValueError, quickly.
  const std::string alphabet = "MmLlCcZz0123456789.-+eE ,\n";
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    std::string d;
    const int len = static_cast<int>(rng() % 60);
    for (int k = 0; k < len; ++k) d += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(d);
    try {
      for (const Ring& r : parse_path_to_polys(d, 0.05, 0.1, 0.03, 3)) {
        ASSERT_GE(r.size(), 3u);
        ASSERT_EQ(r.front(), r.back());
      }
    } catch (const ValueError&) {
    }
  }
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg_flatten
