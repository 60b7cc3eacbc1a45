// The outward offset of simplified paths through Clipper.

#include "quorvane_tool/mods/simplify_path/outward_offset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/mods/simplify_path/printers.hpp"

namespace quorvane::simplify_path {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Offset {
  Path path;
  std::string out;
  std::vector<std::string> log;
};

Offset grow(const Path& commands, double d) {
  CaptureStream sink;
  LogCapture log;
  StdoutRedirect redirect(sink);
  Path p = offset_polygon_outward(commands, d);
  return {std::move(p), sink.text, log.lines()};
}

Path square(double x0, double y0, double side, bool close = true) {
  Path p = {{'M', {x0, y0}}, {'L', {x0 + side, y0}}, {'L', {x0 + side, y0 + side}}, {'L', {x0, y0 + side}}};
  if (close) p.push_back({'Z', {}});
  return p;
}

struct Bounds {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
};

// Bounds of each M..Z piece.
std::vector<Bounds> pieces(const Path& p) {
  std::vector<Bounds> out;
  for (const PathCommand& c : p) {
    if (c.cmd == 'M') out.emplace_back();
    if (c.cmd == 'M' || c.cmd == 'L') {
      Bounds& b = out.back();
      b.x0 = std::min(b.x0, c.params[0]);
      b.y0 = std::min(b.y0, c.params[1]);
      b.x1 = std::max(b.x1, c.params[0]);
      b.y1 = std::max(b.y1, c.params[1]);
    }
  }
  return out;
}

TEST(OffsetPolygonOutward, NothingToDoComesBackUnchanged) {
  for (const Path& p : {square(0, 0, 10), Path{}, Path{{'Z', {}}, {'z', {}}}}) {
    for (double d : {0.0, -0.0}) {
      const Offset o = grow(p, d);
      EXPECT_EQ(o.path, p);
      EXPECT_EQ(o.out, "");
    }
  }
  EXPECT_EQ(grow({{'Z', {}}}, 1.0).path, (Path{{'Z', {}}}));
}

TEST(OffsetPolygonOutward, GrowsEitherWindingAndClosesWithZ) {
  const Path cw = square(0, 0, 10, false);
  Path ccw = {{'M', {0, 0}}, {'L', {0, 10}}, {'L', {10, 10}}, {'L', {10, 0}}, {'z', {}}};
  for (const Path& p : {cw, ccw}) {
    const Offset o = grow(p, 1.0);
    ASSERT_EQ(o.path.size(), 5u);
    EXPECT_EQ(o.path.back(), (PathCommand{'Z', {}}));
    const Bounds b = pieces(o.path).at(0);
    EXPECT_EQ(b.x0, -1.0);
    EXPECT_EQ(b.y0, -1.0);
    EXPECT_EQ(b.x1, 11.0);
    EXPECT_EQ(b.y1, 11.0);
    EXPECT_EQ(o.out, "폴리곤 확장:\n  offset: 1.0px\n  원본 점: 4개 → 확장 후: 4개\n");
    EXPECT_TRUE(o.log.empty());
  }
  // A negative distance shrinks; one larger than half the width leaves the subpath as it was.
  EXPECT_EQ(pieces(grow(square(0, 0, 10), -1.0).path).at(0).x1, 9.0);
  EXPECT_EQ(grow(square(0, 0, 10), -6.0).path, square(0, 0, 10));
}

TEST(OffsetPolygonOutward, SmallSubpathsPassAndCurvesAreIgnored) {
  EXPECT_EQ(grow({{'M', {0, 0}}, {'L', {5, 5}}}, 1.0).path, (Path{{'M', {0, 0}}, {'L', {5, 5}}, {'Z', {}}}));
  EXPECT_EQ(grow({{'M', {3, 4}}}, 1.0).path, (Path{{'M', {3, 4}}, {'Z', {}}}));
  Path with_c = square(0, 0, 10);
  with_c.insert(with_c.begin() + 2, {'C', {50, 50, 60, 60, 70, 70}});
  const Offset o = grow(with_c, 1.0);
  EXPECT_EQ(pieces(o.path).at(0).x1, 11.0);
  EXPECT_THAT(o.out, HasSubstr("  원본 점: 4개 → 확장 후: 4개\n"));
}

TEST(OffsetPolygonOutward, SubpathsGrowApartInOrder) {
  Path two = square(0, 0, 10);
  const Path second = square(11, 0, 10);
  two.insert(two.end(), second.begin(), second.end());
  const std::vector<Bounds> b = pieces(grow(two, 1.0).path);
  ASSERT_EQ(b.size(), 2u);  // overlapping after growing, still two outlines
  EXPECT_EQ(b[0].x1, 11.0);
  EXPECT_EQ(b[1].x0, 10.0);
}

TEST(OffsetPolygonOutward, FigureEightSplitsAndWarns) {
  const Path eight = {{'M', {0, 0}}, {'L', {10, 10}}, {'L', {10, 0}}, {'L', {0, 10}}, {'Z', {}}};
  const Offset o = grow(eight, 0.5);
  EXPECT_THAT(o.log, ElementsAre("[OffsetWarning] 자기교차 경로 감지 → 단순 폴리곤 2개로 분해 후 확장"));
  EXPECT_EQ(pieces(o.path).size(), 1u);  // the two grown lobes meet in the middle
}

TEST(OffsetPolygonOutward, SeveralPiecesAreAllKeptLargestFirst) {
  // A ring drawn as one self-touching subpath: outer square and inner square
  // joined by a slit; a shrink splits it apart.
  const Path dumbbell = {{'M', {0, 0}},  {'L', {10, 0}}, {'L', {10, 4.8}}, {'L', {30, 4.8}}, {'L', {30, 0}},
                         {'L', {50, 0}}, {'L', {50, 20}}, {'L', {30, 20}}, {'L', {30, 5.2}}, {'L', {10, 5.2}},
                         {'L', {10, 10}}, {'L', {0, 10}}, {'Z', {}}};
  const Offset o = grow(dumbbell, -1.0);
  const std::vector<Bounds> b = pieces(o.path);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].x0, 31.0);  // the larger lobe first
  EXPECT_EQ(b[1].x1, 9.0);
  EXPECT_THAT(o.log, ElementsAre("[OffsetWarning] 확장 결과 2개 조각 — 전부 유지(최대 조각 우선)"));
}

TEST(OffsetPolygonOutward, ScalingTruncatesTowardZero) {
  // A distance that truncates to 0 still runs; the points come back on the 1/10000 grid.
  const Path p = {{'M', {1.23456, -1.23456}}, {'L', {5, -1.23456}}, {'L', {5, 3}}, {'Z', {}}};
  const Offset o = grow(p, 0.00004);
  std::vector<double> xs, ys;
  for (const PathCommand& c : o.path) {
    if (c.cmd != 'Z') {
      xs.push_back(c.params[0]);
      ys.push_back(c.params[1]);
    }
  }
  EXPECT_THAT(xs, ::testing::Contains(1.2345));
  EXPECT_THAT(ys, ::testing::Contains(-1.2345));
  EXPECT_THAT(o.out, HasSubstr("  offset: 4e-05px\n"));
}

TEST(OffsetPolygonOutward, CoordinatesBeyondClipperRangeAreRefused) {
  EXPECT_THROW(grow(square(0, 0, 1e14), 1.0), ValueError);
  EXPECT_THROW(grow(square(0, 0, 10), 1e200), ValueError);
}

TEST(OffsetPolygonOutward, OutlinesTooLongToOffsetAreRefused) {
  // Clipper's union of a jagged ring grows faster than its length; one this
  // long would hold the daemon.
  Path ring = {{'M', {0, 0}}};
  for (std::size_t i = 1; i <= kMaxOffsetRingPoints; ++i) {
    ring.push_back({'L', {static_cast<double>(i % 1000), static_cast<double>(i / 1000) + (i % 2) * 0.5}});
  }
  ring.push_back({'Z', {}});
  try {
    grow(ring, 1.0);
    ADD_FAILURE() << "offset";
  } catch (const ValueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("outline too large to offset: 50001 points"));
  }
}

TEST(OffsetPolygonOutward, SevenPointPieceCounts) {
  // A notched pentagon-like shape: one M and five L; the miter limit cuts its sharp spike.
  const Path p = {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'L', {5, 30}}, {'L', {0, 10}}, {'L', {0, 5}}};
  const Offset o = grow(p, 1.0);
  std::size_t points = 0;
  for (const PathCommand& c : o.path) points += c.cmd != 'Z';
  EXPECT_THAT(o.out, HasSubstr("  원본 점: 6개 → 확장 후: " + std::to_string(points) + "개\n"));
  EXPECT_GT(points, 5u);
}

}  // namespace
}  // namespace quorvane::simplify_path
