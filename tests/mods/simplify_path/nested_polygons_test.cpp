// The point rule (right and top edges inside) and the nested-polygon test.

#include "quorvane_tool/mods/simplify_path/nested_polygons.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "tests/mods/simplify_path/printers.hpp"

namespace quorvane::simplify_path {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The square (0,0)-(10,10) in both orientations and from every corner.
std::vector<Polygon> squares() {
  const Polygon cw = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::vector<Polygon> out;
  // Eight polygons come out: four starting corners in each of two directions. An edge rule that
  // depended on winding or on the first vertex would give different answers among them.
  for (int dir = 0; dir < 2; ++dir) {
    for (int start = 0; start < 4; ++start) {
      Polygon p;
      // The added 4 keeps the index from going negative when walking backwards: start 0 gives 0,
      // 3, 2, 1.
      for (int k = 0; k < 4; ++k) p.push_back(cw[(dir ? 4 + start - k : start + k) % 4]);
      out.push_back(p);
    }
  }
  return out;
}

// The rule amounts to 0 < x <= 10 and 0 < y <= 10 for this square. That is why (10,10) is the one
// corner inside: each of the others also touches the left or the bottom edge, and being out on one
// axis is enough.
TEST(PointInPolygonRightTopInside, SquareTable) {
  const std::vector<std::pair<Point, bool>> cases = {
      {{5, 5}, true},    {{-1, 5}, false}, {{11, 5}, false}, {{5, -1}, false}, {{5, 11}, false},
      {{10, 5}, true},   {{5, 10}, true},  {{0, 5}, false},  {{5, 0}, false},  // right, top in; left, bottom out
      {{10, 10}, true},  {{0, 0}, false},  {{10, 0}, false}, {{0, 10}, false},
  };
  for (const Polygon& sq : squares()) {
    for (const auto& [p, inside] : cases) {
      EXPECT_EQ(point_in_polygon_right_top_inside(p, sq), inside) << p.x << "," << p.y;
    }
  }
}

TEST(PointInPolygonRightTopInside, DegenerateInputs) {
  // A single vertex encloses nothing, so even the point equal to it is outside.
  EXPECT_FALSE(point_in_polygon_right_top_inside({1, 1}, {{1, 1}}));
  try {
    point_in_polygon_right_top_inside({1, 1}, {});
    // FAIL leaves the test function at once, so a call that returns normally cannot pass
    // unnoticed.
    FAIL();
  } catch (const Error& e) {
    // The catch takes the base class, so the kind of error has to be checked by its type name.
    EXPECT_EQ(e.type_name(), "IndexError");
    EXPECT_STREQ(e.what(), "list index out of range");
  }
}

TEST(PolygonContainsPolygon, Table) {
  const Polygon sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // A U, 30 wide and 30 high: the notch spans x from 10 to 20 and is open from y = 10 up to the
  // top at 30.
  const Polygon u = {{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}};
  struct Case {
    const char* name;
    Polygon outer, inner;
    bool contained;
  };
  // Vertices alone cannot settle these cases. (5,20) and (25,20) are both inside the U, yet the
  // edge between them leaves it from x = 10 to 20. The square does not contain itself, because its
  // corner (0,0) fails the point rule.
  const std::vector<Case> cases = {
      {"triangle inside", sq, {{2, 2}, {8, 2}, {8, 8}}, true},
      {"itself (a corner counts outside)", sq, sq, false},
      {"empty inner", sq, {}, true},
      {"one vertex outside", sq, {{2, 2}, {12, 2}, {8, 8}}, false},
      // Vertices in both arms of the U, the edge between them across the notch.
      {"edge across a concave notch", u, {{5, 20}, {25, 20}, {5, 25}}, false},
      {"inside one arm of the U", u, {{2, 12}, {8, 12}, {5, 28}}, true},
      {"below the notch", u, {{2, 2}, {28, 2}, {28, 8}, {2, 8}}, true},
      // An edge that runs along the notch's bottom, touching without leaving.
      {"touching the notch from below", u, {{2, 2}, {28, 2}, {20, 10}, {10, 10}}, true},
      {"through the notch's corners", u, {{2, 2}, {28, 2}, {28, 20}, {2, 20}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(polygon_contains_polygon(c.outer, c.inner), c.contained) << c.name;
  // An empty outer polygon is an error once there is a vertex to test against it, whereas an empty
  // inner one has nothing to test and counts as contained.
  EXPECT_THROW(polygon_contains_polygon({}, sq), Error);
}

TEST(ParsePolygonPoints, ReadsAndRefuses) {
  const Polygon three = {{0, 0}, {10, 0}, {10, 10}};
  EXPECT_EQ(parse_polygon_points("0.0,0.0 10.0,0.0 10.0,10.0"), three);
  // Spaces, tabs and line ends separate points in any mix, and exponents are read: 1e1 is 10. The
  // path grammar, in contrast, refuses them.
  EXPECT_EQ(parse_polygon_points("  0,0\t10,0   10,1e1\n"), three);
  EXPECT_TRUE(parse_polygon_points("  ").empty());
  // Text is split at white space first and then at commas, so "10 20" fails on the lone "10" with
  // one value instead of being read as a pair. The messages are compared whole.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"10 20 30 40 50 60", "not enough values to unpack (expected 2, got 1)"},
      {"1,2,3", "too many values to unpack (expected 2)"},
      {"1,", "could not convert string to float: ''"},
      {",1", "could not convert string to float: ''"},
      {"1,x", "could not convert string to float: 'x'"},
  };
  for (const auto& [text, message] : bad) {
    try {
      parse_polygon_points(text);
      // ADD_FAILURE records the miss and carries on, so the remaining rows still run.
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

// Each pair is the removed index followed by the index of the polygon that held it. Outer polygons
// are taken in input order, and the pairs come out in that order too.
TEST(FindNestedPolygons, OrderOfRemovals) {
  const Polygon big = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const Polygon mid = {{10, 10}, {90, 10}, {90, 90}, {10, 90}};
  const Polygon small = {{20, 20}, {30, 20}, {30, 30}, {20, 30}};
  const Polygon apart = {{200, 0}, {210, 0}, {210, 10}};
  // Outer first: it takes both; the middle one is never used as outer.
  EXPECT_THAT(find_nested_polygons({big, mid, small}), ElementsAre(Pair(1, 0), Pair(2, 0)));
  // Inner first.
  EXPECT_THAT(find_nested_polygons({small, big}), ElementsAre(Pair(0, 1)));
  // The middle square takes the small one before it is itself removed by the big one at index 3.
  // Being contained later does not undo removals already made.
  EXPECT_THAT(find_nested_polygons({mid, small, apart, big}), ElementsAre(Pair(1, 0), Pair(0, 3)));
  EXPECT_TRUE(find_nested_polygons({big}).empty());
  EXPECT_TRUE(find_nested_polygons({big, apart}).empty());
  // Empty polygons count as contained in anything.
  EXPECT_THAT(find_nested_polygons({big, {}, apart}), ElementsAre(Pair(1, 0)));
}

TEST(FindNestedPolygons, AgreesWithThePairwiseScan) {
  // A grid of parts, each with a hole-like island and an outline sticking out
  // of a notch, compared with the plain all-pairs scan.
  std::vector<Polygon> polys;
  // Parts are 30 wide on a pitch of 40, so neighbours stay 10 apart and containment can occur only
  // within one grid cell.
  for (int gx = 0; gx < 6; ++gx) {
    for (int gy = 0; gy < 6; ++gy) {
      const double x = gx * 40.0, y = gy * 40.0;
      polys.push_back({{x, y}, {x + 30, y}, {x + 30, y + 30}, {x + 20, y + 30}, {x + 20, y + 10}, {x + 10, y + 10},
                       {x + 10, y + 30}, {x, y + 30}});
      // This triangle lies in the left arm and is contained. The next one has its vertices in both
      // arms and an edge across the notch, so it must stay.
      polys.push_back({{x + 2, y + 12}, {x + 8, y + 12}, {x + 5, y + 28}});
      polys.push_back({{x + 5, y + 20}, {x + 25, y + 20}, {x + 5, y + 25}});
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> expected;
  std::vector<char> removed(polys.size(), 0);
  for (std::size_t i = 0; i < polys.size(); ++i) {
    // A removed polygon no longer acts as outer, and the inner loop skips it as well, so each
    // polygon is reported at most once.
    if (removed[i]) continue;
    for (std::size_t j = 0; j < polys.size(); ++j) {
      if (j == i || removed[j]) continue;
      if (polygon_contains_polygon(polys[i], polys[j])) {
        removed[j] = 1;
        expected.emplace_back(j, i);
      }
    }
  }
  // One island for each of the 36 cells. Without this count, two empty lists would also agree.
  EXPECT_EQ(expected.size(), 36u);
  // The vectors are compared element by element, so the order of removals must match the plain
  // scan as well as the set.
  EXPECT_EQ(find_nested_polygons(polys), expected);
}

TEST(FindNestedPolygons, LargeOutlinesUseTheEdgeBands) {
  // Two concentric circles of 200,000 points: the band index keeps it quick.
  Polygon outer, inner;
  // Comparing each edge of one ring with each of the other would take 200,000 * 200,000 = 40
  // billion steps.
  for (int i = 0; i < 200'000; ++i) {
    const double a = 2 * M_PI * i / 200'000;
    outer.push_back({100 * std::cos(a), 100 * std::sin(a)});
    inner.push_back({50 * std::cos(a), 50 * std::sin(a)});
  }
  EXPECT_THAT(find_nested_polygons({outer, inner}), ElementsAre(Pair(1, 0)));
}

}  // namespace
}  // namespace quorvane::simplify_path
