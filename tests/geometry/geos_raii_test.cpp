/*
 * Checks the GEOS wrappers on small shapes whose areas, lengths and coordinates can be worked out
 * by hand. Except in the thread test, each test declares its own Context first, so it is destroyed
 * after the geometries that depend on it. Owning wrappers lend raw pointers through get(), and the
 * query helpers take those together with the context. Failures surface as GeosError, after which
 * the same context must still be usable.
 */
#include "quorvane_tool/geometry/geos_raii.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::geos {
namespace {

// Returns five points, counter-clockwise from the lower left corner, with the first repeated at
// the end because GEOS accepts only closed rings.
std::vector<Point> square(double x0, double y0, double side) {
  return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}};
}

TEST(GeosRaii, PolygonFacts) {
  Context ctx;
  Geometry poly = make_polygon(ctx, square(0, 0, 10), {square(2, 2, 2)});
  EXPECT_EQ(type_id(ctx, poly.get()), GEOS_POLYGON);
  EXPECT_EQ(type_name(ctx, poly.get()), "Polygon");
  EXPECT_TRUE(is_valid(ctx, poly.get()));
  EXPECT_FALSE(is_empty(ctx, poly.get()));
  // The hole counts against the area but adds to the length: 100 - 4 = 96 and 40 + 8 = 48.
  EXPECT_DOUBLE_EQ(area(ctx, poly.get()), 96.0);
  EXPECT_DOUBLE_EQ(length(ctx, poly.get()), 48.0);
  const Box b = bounds(ctx, poly.get());
  EXPECT_EQ(b.min_x, 0);
  EXPECT_EQ(b.max_y, 10);
  EXPECT_EQ(coords_of(ctx, exterior_ring(ctx, poly.get())), square(0, 0, 10));
  // A caller's own point type: from_xy has to build it from two coordinates, and to_xy has to read
  // its x and y back.
  struct Pt {
    Pt(double x_, double y_) : x(x_), y(y_) {}
    double x, y;
  };
  const std::vector<Pt> pts = from_xy<Pt>(square(0, 0, 10));
  EXPECT_EQ(to_xy(pts), square(0, 0, 10));
  ASSERT_EQ(num_interior_rings(ctx, poly.get()), 1);
  EXPECT_EQ(coords_of(ctx, interior_ring_n(ctx, poly.get(), 0)), square(2, 2, 2));
}

TEST(GeosRaii, FailuresCarryGeosMessages) {
  Context ctx;
  try {
    // Four points without the closing repeat of (0, 0), so building the ring fails.
    make_polygon(ctx, std::vector<Point>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    FAIL() << "an open ring was accepted";
  } catch (const GeosError& e) {
    EXPECT_EQ(e.type_name(), "GEOSException");
    EXPECT_NE(std::string(e.what()).find("LinearRing"), std::string::npos) << e.what();
  }
  // The message is used once; the context keeps working afterwards.
  Geometry pt = make_point(ctx, 1, 2);
  EXPECT_EQ(coords_of(ctx, pt.get()), (std::vector<Point>{{1, 2}}));
  EXPECT_THROW(exterior_ring(ctx, pt.get()), GeosError);
  // An empty polygon has no extent, so bounds throws instead of returning a made-up box.
  EXPECT_THROW(bounds(ctx, make_polygon(ctx, std::vector<Point>{}).get()), GeosError);
}

TEST(GeosRaii, ValidityRepairAndParts) {
  Context ctx;
  // The two diagonals cross at (5, 5). Repair splits the bow tie there into two triangles of 25
  // each, hence two parts and an area of 50.
  Geometry bow = make_polygon(ctx, std::vector<Point>{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}});
  EXPECT_FALSE(is_valid(ctx, bow.get()));
  EXPECT_NE(is_valid_reason(ctx, bow.get()).find("Self-intersection"), std::string::npos);
  Geometry fixed = make_valid(ctx, bow.get());
  EXPECT_TRUE(is_valid(ctx, fixed.get()));
  EXPECT_EQ(type_id(ctx, fixed.get()), GEOS_MULTIPOLYGON);
  EXPECT_EQ(num_geometries(ctx, fixed.get()), 2);
  EXPECT_DOUBLE_EQ(area(ctx, fixed.get()), 50.0);

  // A big and a small square: the largest part is the big one, a single polygon is its own part.
  Geometry big = make_polygon(ctx, square(0, 0, 10));
  Geometry small = make_polygon(ctx, square(20, 0, 3));
  // The squares are disjoint, so the union keeps both as parts. The small one is passed first, and
  // the Geometry takes ownership of the raw result.
  Geometry both = Geometry(ctx, GEOSUnion_r(ctx.get(), small.get(), big.get()));
  ASSERT_EQ(type_id(ctx, both.get()), GEOS_MULTIPOLYGON);
  EXPECT_DOUBLE_EQ(area(ctx, largest_part(ctx, both.get())), 100.0);
  // Pointer equality shows that the part is borrowed from its input and not copied, so it must not
  // outlive that input.
  EXPECT_EQ(largest_part(ctx, big.get()), big.get());
  EXPECT_DOUBLE_EQ(area(ctx, unary_union(ctx, both.get()).get()), 109.0);
}

TEST(GeosRaii, BufferSimplifyAndOverlay) {
  Context ctx;
  Geometry sq = make_polygon(ctx, square(0, 0, 10));
  Geometry grown = buffer(ctx, sq.get(), 1.0);  // round joins
  // The square, four side strips of 10 × 1 and four quarter circles that together make one unit
  // circle. The tolerance allows for arcs drawn as short segments.
  EXPECT_NEAR(area(ctx, grown.get()), 100 + 40 + std::numbers::pi, 0.01);
  Geometry mitred = buffer(ctx, sq.get(), 1.0, BufferStyle{.join = JoinStyle::mitre});
  // Mitred corners stay square, giving 12 × 12.
  EXPECT_NEAR(area(ctx, mitred.get()), 144.0, 1e-9);

  // The point (5, 0.1) lies 0.1 off the bottom edge, below the tolerance of 0.5, so both
  // simplifiers drop it and five of six points remain.
  std::vector<Point> wobbly = {{0, 0}, {5, 0.1}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  Geometry w = make_polygon(ctx, wobbly);
  EXPECT_EQ(coords_of(ctx, exterior_ring(ctx, simplify_preserve_topology(ctx, w.get(), 0.5).get())).size(), 5u);
  EXPECT_EQ(coords_of(ctx, exterior_ring(ctx, simplify(ctx, w.get(), 0.5).get())).size(), 5u);

  Geometry other = make_polygon(ctx, square(5, 5, 10));
  // The squares overlap from (5, 5) to (10, 10), which is 25, and leaves 75 of the first.
  EXPECT_DOUBLE_EQ(area(ctx, intersection(ctx, sq.get(), other.get()).get()), 25.0);
  EXPECT_DOUBLE_EQ(area(ctx, difference(ctx, sq.get(), other.get()).get()), 75.0);
  EXPECT_DOUBLE_EQ(area(ctx, clone(ctx, sq.get()).get()), 100.0);
}

TEST(GeosRaii, PreparedPredicates) {
  Context ctx;
  Geometry sq = make_polygon(ctx, square(0, 0, 10));
  PreparedGeometry prepared(ctx, sq.get());
  Geometry inside = make_point(ctx, 5, 5);
  Geometry edge = make_point(ctx, 10, 5);
  Geometry outside = make_point(ctx, 15, 5);
  EXPECT_TRUE(prepared.contains(inside.get()));
  // A point on the boundary does not touch the interior, so contains rejects it while covers and
  // intersects accept it.
  EXPECT_FALSE(prepared.contains(edge.get()));
  EXPECT_TRUE(prepared.covers(edge.get()));
  EXPECT_TRUE(prepared.intersects(edge.get()));
  EXPECT_FALSE(prepared.intersects(outside.get()));
  // Both end points lie outside; only the middle of the line crosses the square.
  Geometry line = make_line_string(ctx, std::vector<Point>{{-5, 5}, {15, 5}});
  EXPECT_TRUE(prepared.intersects(line.get()));
}

TEST(GeosRaii, OwnershipMovesAndReleases) {
  Context ctx;
  CoordSeq seq(ctx, square(0, 0, 1));
  EXPECT_EQ(seq.size(), 5u);
  CoordSeq moved = std::move(seq);
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_EQ(coords_of(ctx, moved.get()), square(0, 0, 1));
  // GEOS takes over the coordinate sequence, so the wrapper must release it or it would be freed
  // twice.
  Geometry ring(ctx, GEOSGeom_createLinearRing_r(ctx.get(), moved.release()));
  Geometry taken = std::move(ring);
  EXPECT_FALSE(ring);
  EXPECT_TRUE(taken);
  GEOSGeometry* raw = taken.release();
  EXPECT_FALSE(taken);
  // After release the wrapper no longer frees the geometry, so the test destroys it by hand.
  GEOSGeom_destroy_r(ctx.get(), raw);
}

TEST(GeosRaii, OneContextPerThread) {
  Context* main_ctx = &thread_context();
  EXPECT_EQ(&thread_context(), main_ctx);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own slot without a lock. After the join the
  // pointers are only compared, not followed.
  std::vector<Context*> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &ok, &seen] {
      Context& ctx = thread_context();
      seen[t] = &ctx;
      for (int i = 0; i < 200; ++i) {
        Geometry g = buffer(ctx, make_point(ctx, t, i).get(), 1.0 + t);
        // Thread t buffers by 1 + t, so the area is near π(1 + t)²; thread 3 expects about 50.27.
        // Four threads of 200 rounds give the 800 below.
        if (std::abs(area(ctx, g.get()) - std::numbers::pi * (1 + t) * (1 + t)) < 0.1) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 800);
  for (int t = 0; t < 4; ++t) EXPECT_NE(seen[t], main_ctx);
}

}  // namespace
}  // namespace quorvane::geos
