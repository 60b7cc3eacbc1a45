/*
 * Checks how SVG transform and points text becomes numbers, and how those numbers are read back as
 * a position, an angle or a box. A transform string folds into one affine matrix, which the later
 * cases apply to points, split into a move and a turn, or use to box a polygon. Parsing is lenient
 * about unknown or incomplete items, which mostly leave the matrix alone, but an item that needs a
 * number and has none raises ValueError. Many comparisons are exact, so the order of the
 * floating-point operations matters too.
 */
#include "quorvane_tool/mods/creating_nest_pdf/svg_transform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::creating_nest_pdf {
namespace {

using ::testing::ElementsAre;

TEST(ParseTransform, Table) {
  // cos(90 degrees) is a tiny non-zero double, so the expected matrices must use the computed
  // value to compare equal.
  const double c90 = std::cos(90 * M_PI / 180.0);
  struct Case {
    const char* text;
    Affine expected;
  };
  // Argument counts decide: a matrix of five numbers is skipped, a seventh is ignored, and a
  // rotate with only one centre coordinate turns about the origin. A minus sign also separates
  // numbers, so "5-3" reads as 5 and -3.
  const Case cases[] = {
      {"", geometry::kIdentity},
      {"Translate(5,5)", geometry::kIdentity},  // names are matched in their own case only
      {"translate(10)", {1, 0, 0, 1, 10, 0}},
      {"translate(10,20) scale(2)", {2, 0, 0, 2, 10, 20}},
      {"scale(2)", {2, 0, 0, 2, 0, 0}},
      {"scale(2,3)", {2, 0, 0, 3, 0, 0}},
      {"x scale(2)y", {2, 0, 0, 2, 0, 0}},
      {"scale (2)", {2, 0, 0, 2, 0, 0}},
      {"rotate(90 10 10)", {c90, 1, -1, c90, 20, 0}},
      {"rotate(90 10)", {c90, 1, -1, c90, 0, 0}},
      {"matrix(1 0 0 1 5)", geometry::kIdentity},
      {"matrix(1,0,0,1,5,5,9)", {1, 0, 0, 1, 5, 5}},
      {"translate(5-3)", {1, 0, 0, 1, 5, -3}},
      {"translate(1e1,-2.5E-1)", {1, 0, 0, 1, 10, -0.25}},
      {"translate(5.)", {1, 0, 0, 1, 5, 0}},
      {"skewX()", geometry::kIdentity},
      {"skewX(45)", {1, 0, std::tan(45 * M_PI / 180.0), 1, 0, 0}},
      {"skewY(45)", {1, std::tan(45 * M_PI / 180.0), 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_transform_to_matrix(c.text), c.expected);
  }
  EXPECT_EQ(parse_transform_to_matrix("skewX(45)").c, 0.9999999999999999);
  // rotate(90 10 10) keeps its centre in place.
  const Point p = geometry::apply(parse_transform_to_matrix("rotate(90 10 10)"), Point{10, 10});
  EXPECT_NEAR(p.x, 10, 1e-12);
  EXPECT_NEAR(p.y, 10, 1e-12);
}

TEST(ParseTransform, ItemsFoldSoThatTheLastActsFirst) {
  // (1, 1) is scaled to (2, 2) and then moved to (12, 22); the other order would give (22, 42).
  const Affine m = parse_transform_to_matrix("translate(10,20) scale(2)");
  const Point p = geometry::apply(m, Point{1, 1});
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 22);
  const Affine a = parse_transform_to_matrix("translate(10) rotate(30)");
  EXPECT_EQ(a.e, 10);
  EXPECT_EQ(a.f, 0);
  const Affine b = parse_transform_to_matrix("rotate(30) translate(10)");
  // Here the move happens inside the turned frame: 10 cos 30 = 8.660254 and 10 sin 30 = 5.
  EXPECT_NEAR(b.e, 8.660254, 1e-6);
  EXPECT_NEAR(b.f, 5.0, 1e-12);
}

TEST(ParseTransform, ItemsThatNeedANumberFail) {
  for (const char* t : {"translate()", "scale()", "rotate()", "translate(10) rotate( )"}) {
    SCOPED_TRACE(t);
    EXPECT_THROW(parse_transform_to_matrix(t), ValueError);
  }
}

TEST(MatrixToXyRot, Table) {
  struct Case {
    Affine m;
    double rot;
  };
  // The angle comes from the first column alone, as atan2(b, a). That is why the sign of a zero b
  // chooses between 180 and -180, and a zero column gives 0.
  const Case cases[] = {
      {{0, 1, -1, 0, 5, 7}, 90.0},       {{-1, 0.0, 0, -1, 0, 0}, 180.0},
      {{-1, -0.0, 0, -1, 0, 0}, -180.0}, {{0.0, 0.0, 3, 4, 0, 0}, 0.0},
      {{2, 0, 0, -5, 0, 0}, 0.0},  // scale and mirror of y do not count
  };
  for (const Case& c : cases) {
    const XyRot r = matrix_to_xyrot(c.m);
    EXPECT_EQ(r.x, c.m.e);
    EXPECT_EQ(r.y, c.m.f);
    EXPECT_EQ(r.rot_deg, c.rot);
  }
  EXPECT_NEAR(matrix_to_xyrot(parse_transform_to_matrix("rotate(270)")).rot_deg, -90, 1e-12);
}

TEST(BoxOfMovedPoints, EmptySingleAndMoved) {
  EXPECT_EQ(bbox_of_polygon_points_with_transform({}, geometry::kIdentity), (Box{0, 0, 0, 0}));
  EXPECT_EQ(
      bbox_of_polygon_points_with_transform({{3, 4}}, parse_transform_to_matrix("translate(1 2)")),
      (Box{4, 6, 4, 6}));
  // Negative scaling swaps the extremes, so they are taken after the points are moved.
  EXPECT_EQ(bbox_of_polygon_points_with_transform({{0, 0}, {10, 0}, {10, 5}},
                                                   parse_transform_to_matrix("scale(-1)")),
            (Box{-10, -5, 0, 0}));
}

TEST(PointsAttr, Table) {
  // A trailing number without a partner is dropped.
  EXPECT_THAT(parse_points_attr("1,2 3,4 5"), ElementsAre(Point{1, 2}, Point{3, 4}));
  EXPECT_THAT(parse_points_attr("1-2-3-4"), ElementsAre(Point{1, -2}, Point{-3, -4}));
  EXPECT_THAT(parse_points_attr("0,1e-05 2.5E1,-.5"),
              ElementsAre(Point{0, 1e-05}, Point{25, -0.5}));
  EXPECT_TRUE(parse_points_attr("").empty());
  EXPECT_TRUE(parse_points_attr("7").empty());
}

}  // namespace
}  // namespace quorvane::creating_nest_pdf
