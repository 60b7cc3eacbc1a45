/*
 * Checks the polyline helpers: distances to lines and segments, two ways of dropping points, the
 * signed area and the even-odd inside test. The simplifiers rest on the point-to-line distance, so
 * its degenerate case, where both line points coincide, also decides how closed rings and spikes
 * are treated. The tables compare whole point lists exactly, which fixes both the points that stay
 * and the ties at the tolerance.
 */
#include "quorvane_tool/geometry/polyline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvane::geometry {
namespace {

using Pts = std::vector<Point>;
using Tagged = std::vector<TaggedPoint>;

// The line runs on past its two points: (5, 1) is 1 away, though the segment ends at (1, 0).
// Coinciding points leave the plain distance, 5 for (3, 4), and -0.0 must count as equal to 0
// there.
TEST(DistPointToLine, MeasuresToTheInfiniteLine) {
  EXPECT_EQ(dist_point_to_line({5, 1}, {0, 0}, {1, 0}), 1.0);
  EXPECT_EQ(dist_point_to_line({3, 4}, {0, 0}, {0, 0}), 5.0);
  EXPECT_EQ(dist_point_to_line({3, 4}, {-0.0, 0}, {0, -0.0}), 5.0);
}

TEST(Rdp, WorkedCases) {
  struct Case {
    const char* name;
    Pts in;
    double eps;
    Pts out;
  };
  // A closed ring's chord has no length, so the first split goes by distance from the start: (2,
  // 2) wins, then (2, 0), and (1, 0.05) is dropped at 0.05 from its chord. In the tie, (1, 1)
  // stays and (2, 1) then lies only 0.447 from the new chord.
  const std::vector<Case> cases = {
      {"distance equal to eps does not split", {{0, 0}, {1, 0.5}, {2, 0}}, 0.5, {{0, 0}, {2, 0}}},
      {"distance above eps splits", {{0, 0}, {1, 0.51}, {2, 0}}, 0.5, {{0, 0}, {1, 0.51}, {2, 0}}},
      {"first of equally far points wins", {{0, 0}, {1, 1}, {2, 1}, {3, 0}}, 0.5, {{0, 0}, {1, 1}, {3, 0}}},
      {"closed ring splits at the point farthest from the start",
       {{0, 0}, {1, 0.05}, {2, 0}, {2, 2}, {0, 2}, {0, 0}},
       0.1,
       {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}},
      {"closed ring collapses", {{0, 0}, {0.01, 0.02}, {0, 0}}, 0.1, {{0, 0}, {0, 0}}},
      {"two points unchanged", {{0, 0}, {5, 5}}, 0.1, {{0, 0}, {5, 5}}},
      {"empty", {}, 0.1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rdp(c.in, c.eps), c.out);
  }
}

TEST(Rdp, LongConvexPolylineKeepsEveryPoint) {
  // Splits fall close to one end, so a recursive form would nest deeply.
  Pts in;
  // Growth of 0.1 % a step bends the line the same way throughout, so each middle point lies off
  // its chord and a tolerance of 0 drops none.
  for (int i = 0; i < 20000; ++i) in.push_back({static_cast<double>(i), std::pow(1.001, i)});
  EXPECT_EQ(rdp(in, 0.0).size(), in.size());
}

TEST(Rdp, NanDistanceNeverSplits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(rdp({{0, 0}, {nan, 1}, {2, 0}}, 0.1), (Pts{{0, 0}, {2, 0}}));
  // The chord's length overflows, so the middle distance is NaN; with a
  // tolerance below -1 the search's start value alone passes the test, and
  // that must not split (it would split at the range's own start for ever).
  EXPECT_EQ(rdp({{-1e308, 0}, {0, 0}, {1e308, 0}}, -2.0), (Pts{{-1e308, 0}, {1e308, 0}}));
  // The leading (5, 5) makes the range with the NaN distance begin at index 1, so the guard must
  // compare with the range's own start and not with 0.
  EXPECT_EQ(rdp({{5, 5}, {-1e308, 0}, {0, 0}, {1e308, 0}}, -2.0), (Pts{{5, 5}, {-1e308, 0}, {1e308, 0}}));
}

TEST(RemoveColinear, WorkedCases) {
  struct Case {
    const char* name;
    Pts in;
    double eps;
    Pts out;
  };
  // With 2.4, (1, 4) lies 0.83 from the line (0, 1)-(2, 4) and goes. Then (2, 4) is measured from
  // the kept (0, 1) and lies 3 from the line to (3, 1), so it stays; measured from the dropped (1,
  // 4) it would be 0.83 and go too.
  const std::vector<Case> cases = {
      {"middle of a straight run", {{0, 0}, {1, 0}, {2, 0}, {2, 1}}, 1e-9, {{0, 0}, {2, 0}, {2, 1}}},
      {"duplicate and colinear", {{0, 0}, {1, 0}, {1, 0}, {2, 0}, {2, 1}}, 1e-9, {{0, 0}, {2, 0}, {2, 1}}},
      {"spike tip stays", {{0, 0}, {1, 0}, {0, 0}}, 1e-9, {{0, 0}, {1, 0}, {0, 0}}},
      {"seam point is never tested",
       {{0.5, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {0.5, 0}},
       1e-9,
       {{0.5, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {0.5, 0}}},
      {"measured from the last kept point", {{0, 1}, {1, 4}, {2, 4}, {3, 1}}, 2.4, {{0, 1}, {2, 4}, {3, 1}}},
      {"two points", {{0, 0}, {0, 0}}, 1e-9, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(remove_colinear(c.in, c.eps), c.out);
  }
}

TEST(RdpBySegments, EachRunWithItsTolerance) {
  struct Case {
    const char* name;
    Tagged in;
    double line_eps, curve_eps;
    Tagged out;
  };
  // Each run reaches to the first point of the next, so the first line run ends at (5, 2). After
  // the split at (4, 0), the point (4, 1) lies 0.447 from its chord: dropped at 0.5, kept at 0.4.
  const Tagged mixed = {{0, 0, 'L'}, {4, 0, 'L'}, {4, 1, 'L'}, {5, 2, 'C'},
                        {5, 3, 'C'}, {0, 3, 'L'}, {0, 0, 'L'}};
  const std::vector<Case> cases = {
      {"boundary points keep the earlier run's tag",
       mixed, 0.5, 0.1,
       {{0, 0, 'L'}, {4, 0, 'L'}, {5, 2, 'L'}, {5, 3, 'C'}, {0, 3, 'C'}, {0, 0, 'L'}}},
      {"tighter line tolerance keeps (4, 1)",
       mixed, 0.4, 0.1,
       {{0, 0, 'L'}, {4, 0, 'L'}, {4, 1, 'L'}, {5, 2, 'L'}, {5, 3, 'C'}, {0, 3, 'C'}, {0, 0, 'L'}}},
      {"a last point alone adds nothing",
       {{0, 0, 'L'}, {1, 0, 'L'}, {2, 0, 'L'}, {3, 1, 'C'}}, 0.5, 0.1,
       {{0, 0, 'L'}, {2, 0, 'L'}, {3, 1, 'L'}}},
      {"short list unchanged", {{0, 0, 'C'}, {1, 0, 'L'}}, 0.5, 0.1, {{0, 0, 'C'}, {1, 0, 'L'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rdp_by_segments(c.in, c.line_eps, c.curve_eps), c.out);
  }
}

TEST(AreaSigned, ShoelaceWithoutClosingEdge) {
  EXPECT_EQ(area_signed({{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}), 1.0);
  EXPECT_EQ(area_signed({{1, 1}, {1, 2}, {2, 2}, {2, 1}, {1, 1}}), -1.0);
  // The open square's terms sum to 3, hence 1.5; the missing closing edge would add -1 and give
  // the true area of 1.
  EXPECT_EQ(area_signed({{1, 1}, {2, 1}, {2, 2}, {1, 2}}), 1.5);
  EXPECT_EQ(area_signed({}), 0.0);
  EXPECT_EQ(area_signed({{3, 4}}), 0.0);
}

TEST(RingTests, InsideEvenOddAndSegmentDistance) {
  // A U shape: the slot between its arms is outside; the ring closes itself.
  const Pts u{{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}};
  // A ray to the right from (15, 20) crosses both sides of one arm, an even count, so the slot is
  // outside; from (5, 25) it crosses three sides.
  const std::pair<Point, bool> cases[] = {
      {{5, 5}, true}, {{5, 25}, true}, {{25, 25}, true}, {{15, 20}, false}, {{15, 5}, true},
      {{-1, 5}, false}, {{31, 5}, false}, {{15, 31}, false},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(inside_even_odd(p, u), want) << p.x << "," << p.y;
  EXPECT_FALSE(inside_even_odd({0, 0}, Pts{}));

  EXPECT_DOUBLE_EQ(distance_to_segment({5, 3}, {0, 0}, {10, 0}), 3.0);
  EXPECT_DOUBLE_EQ(distance_to_segment({13, 4}, {0, 0}, {10, 0}), 5.0);  // past the end
  EXPECT_DOUBLE_EQ(distance_to_segment({3, 4}, {0, 0}, {0, 0}), 5.0);    // a point
}

}  // namespace
}  // namespace quorvane::geometry
