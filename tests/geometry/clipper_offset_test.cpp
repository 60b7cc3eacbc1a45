// The Clipper miter offset of one ring.

#include "quorvane_tool/geometry/clipper_offset.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quorvane::geometry {
namespace {

Box box_of(const std::vector<Point>& ring) {
  Box b{ring[0].x, ring[0].y, ring[0].x, ring[0].y};
  for (const Point& p : ring) b = b.grown(p);
  return b;
}

TEST(OffsetRingMiter, GrowsSquaresOfEitherWinding) {
  const std::vector<Point> cw = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<Point> ccw(cw.rbegin(), cw.rend());
  for (const auto& ring : {cw, ccw}) {
    const MiterOffsetResult r = offset_ring_miter(ring, 2.0);
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.simple_polygons, 1u);
    EXPECT_EQ(box_of(r.pieces[0]), (Box{-2, -2, 12, 12}));
  }
}

TEST(OffsetRingMiter, MiterLimitCutsSharpCorners) {
  // A spike of about 11 degrees: a full miter would reach far beyond twice the distance.
  const std::vector<Point> spike = {{0, 0}, {100, 5}, {0, 10}};
  const MiterOffsetResult r = offset_ring_miter(spike, 1.0);
  ASSERT_EQ(r.pieces.size(), 1u);
  EXPECT_LE(box_of(r.pieces[0]).max_x, 102.0 + 1e-9);
  EXPECT_GT(r.pieces[0].size(), 3u);  // the squared-off corner adds points
}

TEST(OffsetRingMiter, SelfIntersectionsSplitAndPiecesSortByArea) {
  // Figure eight with lobes of different size, shrunk so that they stay apart.
  const std::vector<Point> eight = {{0, 0}, {30, 30}, {30, 0}, {0, 30}};
  const MiterOffsetResult split = offset_ring_miter(eight, -0.5);
  EXPECT_EQ(split.simple_polygons, 2u);
  EXPECT_EQ(split.pieces.size(), 2u);
  const std::vector<Point> lopsided = {{0, 0}, {40, 40}, {40, 0}, {0, 10}};
  const MiterOffsetResult r = offset_ring_miter(lopsided, -0.5);
  ASSERT_EQ(r.pieces.size(), 2u);
  EXPECT_GT(box_of(r.pieces[0]).width(), box_of(r.pieces[1]).width());
  // Consumed by a large inward distance.
  EXPECT_TRUE(offset_ring_miter({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, -3.0).pieces.empty());
}

TEST(OffsetRingMiter, OutOfRangeValuesAreRefused) {
  EXPECT_THROW(offset_ring_miter({{0, 0}, {1e12, 0}, {0, 1}}, 1.0), std::exception);
  EXPECT_THROW(offset_ring_miter({{0, 0}, {1, 0}, {0, 1}}, 1e300), std::exception);
  EXPECT_THROW(offset_ring_miter({{0, 0}, {1, 0}, {0, 1}}, 0.0 / 0.0), std::exception);
}

}  // namespace
}  // namespace quorvane::geometry
