#include "quorvane_tool/geometry/affine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorvane::geometry {
namespace {

void expect_near(const Affine& got, const Affine& want) {
  const auto g = got.numbers();
  const auto w = want.numbers();
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(g[i], w[i], 1e-12) << "entry " << i;
}

TEST(Affine, AppliesTheSixNumbersAsPdfDoes) {
  // x' = a·x + c·y + e, y' = b·x + d·y + f
  const Affine m{2, 3, 5, 7, 11, 13};
  EXPECT_EQ(apply(m, Point{1, 0}), (Point{13, 16}));
  EXPECT_EQ(apply(m, Point{0, 1}), (Point{16, 20}));
  EXPECT_EQ(apply(kIdentity, Point{-4.5, 9}), (Point{-4.5, 9}));
  EXPECT_EQ(Affine::from_numbers(m.numbers()), m);
}

TEST(Affine, ThenAppliesTheFirstMatrixFirst) {
  // Scale, then move: (1, 1) → (2, 2) → (12, 2).
  const Affine scale_then_move = scale(2, 2).then(translate(10, 0));
  EXPECT_EQ(apply(scale_then_move, Point{1, 1}), (Point{12, 2}));
  // Move, then scale: (1, 1) → (11, 1) → (22, 2).
  const Affine move_then_scale = translate(10, 0).then(scale(2, 2));
  EXPECT_EQ(apply(move_then_scale, Point{1, 1}), (Point{22, 2}));
  // A product equals applying one matrix after the other, for any point.
  const Affine a{0.5, 0.25, -1.5, 2, 3, -4};
  const Affine b{1.25, -0.75, 0.5, 0.125, -6, 7};
  for (Point p : std::vector<Point>{{0, 0}, {1, 2}, {-3.5, 8}}) {
    const Point once = apply(a.then(b), p);
    const Point twice = apply(b, apply(a, p));
    EXPECT_NEAR(once.x, twice.x, 1e-12);
    EXPECT_NEAR(once.y, twice.y, 1e-12);
  }
  EXPECT_EQ(a.then(kIdentity), a);
  EXPECT_EQ(kIdentity.then(a), a);
}

TEST(Affine, PreConcatenatesAsCmDoes) {
  // Starting from the identity, 2 0 0 2 10 20 cm then 1 0 0 1 5 5 cm: the
  // later translation is scaled by the earlier scale.
  Affine ctm = kIdentity.pre({2, 0, 0, 2, 10, 20});
  EXPECT_EQ(ctm, (Affine{2, 0, 0, 2, 10, 20}));
  ctm = ctm.pre({1, 0, 0, 1, 5, 5});
  EXPECT_EQ(ctm, (Affine{2, 0, 0, 2, 20, 30}));
  EXPECT_EQ(apply(ctm, Point{1, 1}), (Point{22, 32}));  // the reverse order gives (17, 27)
  const Affine m{1.5, 0.25, -2, 3, 7, -9};
  EXPECT_EQ(kIdentity.pre(m), m);
  EXPECT_EQ(m.pre(kIdentity), m);
  // The same order of application as then(), with the argument first.
  const Affine a{0.5, 0.25, -1.5, 2, 3, -4};
  const Affine b{1.25, -0.75, 0.5, 0.125, -6, 7};
  EXPECT_EQ(b.pre(a), a.then(b));
}

TEST(Affine, PreSumsTheThirdRowTermsToo) {
  // A half turn after a quarter turn: the 2×2 terms of entry a are -0 and -0.
  // then() keeps -0; pre() adds e·0 = +0 as the full 3×3 product does.
  const Affine half = rotate(180);
  const Affine quarter = rotate(90);
  EXPECT_TRUE(std::signbit(quarter.then(half).a));
  EXPECT_FALSE(std::signbit(half.pre(quarter).a));
  // A translation that is not finite reaches the linear part through e·0.
  const Affine far{1, 0, 0, 1, INFINITY, 0};
  EXPECT_EQ(kIdentity.then(far).a, 1);
  EXPECT_TRUE(std::isnan(far.pre(kIdentity).a));
  EXPECT_EQ(far.pre(kIdentity).d, 1);
}

TEST(Affine, QuarterTurnsAreExact) {
  EXPECT_EQ(rotate(90), (Affine{0, 1, -1, 0, 0, 0}));
  EXPECT_EQ(rotate(-90), (Affine{0, -1, 1, 0, 0, 0}));
  EXPECT_EQ(rotate(180), (Affine{-1, 0, -0.0, -1, 0, 0}));
  EXPECT_EQ(rotate(450), rotate(90));
  EXPECT_EQ(apply(rotate(90), Point{1, 0}), (Point{0, 1}));  // counter-clockwise, y up
  expect_near(rotate(30), Affine{std::sqrt(3.0) / 2, 0.5, -0.5, std::sqrt(3.0) / 2, 0, 0});
}

TEST(Affine, InvertUndoesAndRefusesSingularMatrices) {
  const Affine m{2, 1, -1, 3, 10, -20};
  const auto inv = invert(m);
  ASSERT_TRUE(inv);
  expect_near(m.then(*inv), kIdentity);
  expect_near(inv->then(m), kIdentity);
  const Point p = apply(*inv, apply(m, Point{4, -7}));
  EXPECT_NEAR(p.x, 4, 1e-12);
  EXPECT_NEAR(p.y, -7, 1e-12);
  EXPECT_FALSE(invert(Affine{1, 2, 2, 4, 0, 0}));  // rank one
  EXPECT_FALSE(invert(Affine{0, 0, 0, 0, 5, 5}));
  EXPECT_FALSE(invert(Affine{INFINITY, 0, 0, 1, 0, 0}));
}

TEST(Affine, BoxOfTheTransformedCorners) {
  const Box unit{0, 0, 2, 1};
  EXPECT_EQ(apply(translate(3, 4), unit), (Box{3, 4, 5, 5}));
  EXPECT_EQ(apply(rotate(90), unit), (Box{-1, 0, 0, 2}));
  EXPECT_EQ(apply(scale(-1, 1), unit), (Box{-2, 0, 0, 1}));
  EXPECT_EQ(unit.width(), 2);
  EXPECT_EQ(unit.height(), 1);
}

}  // namespace
}  // namespace quorvane::geometry
