#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_path_data.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "quorvane_tool/geometry/svg_path.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

struct Built {
  std::string d;
  Extents extents;
  PathPoint current;
};

// Drives a builder with a tiny stream: numbers are operands, `cm` changes
// the CTM, every other operator goes to the builder.
Built build(const PageFrame& frame, std::string_view text) {
  Built out;
  PathBuilder builder(frame, out.extents);
  Matrix ctm = kIdentity;
  std::vector<double> ops;
  for (const Token& t : tokenize_content(text)) {
    if (t.kind == TokenKind::num) {
      ops.push_back(t.num);
      continue;
    }
    if (t.text == "cm") {
      std::size_t n = ops.size();
      ctm = ctm.pre(Matrix{ops[n - 6], ops[n - 5], ops[n - 4], ops[n - 3], ops[n - 2], ops[n - 1]});
    } else {
      builder.apply(t.text, ops, ctm);
    }
    ops.clear();
  }
  out.current = builder.current_point();
  out.d = builder.take();
  return out;
}

TEST(PathBuilder, BuildsPiecesFromTheOperators) {
  struct Case {
    std::string name;
    PageFrame frame;
    std::string stream;
    std::string d;
  };
  const PageFrame h792{0, 0, 612, 792};
  const PageFrame h100{0, 0, 100, 100};
  const std::vector<Case> cases = {
      {"rectangle", h792, "10 10 100 40 re",
       "M 10.0000 782.0000 L 110.0000 782.0000 L 110.0000 742.0000 L 10.0000 742.0000 Z"},
      {"surplus operands in front are ignored", h792, "1 2 3 m", "M 2.0000 789.0000"},
      {"too few operands", h792, "5 m 1 2 3 c 1 2 3 v 1 2 re", ""},
      {"v on a new page starts at (0, 0)", h100, "10 20 30 40 v", "C 0.0000 100.0000 10.0000 80.0000 30.0000 60.0000"},
      {"y repeats the end point", h100, "10 20 30 40 y", "C 10.0000 80.0000 30.0000 60.0000 30.0000 60.0000"},
      {"v after h uses the last point set", h100, "0 0 m 10 0 l 10 10 l h 20 20 30 30 v",
       "M 0.0000 100.0000 L 10.0000 100.0000 L 10.0000 90.0000 Z C 10.0000 90.0000 20.0000 80.0000 30.0000 70.0000"},
      {"v maps the current point through today's CTM", h100, "5 5 m 2 0 0 2 0 0 cm 10 10 20 20 v",
       "M 5.0000 95.0000 C 10.0000 90.0000 20.0000 80.0000 40.0000 60.0000"},
      {"points go through the CTM", h792, "2 0 0 2 100 100 cm 0 0 m 10 0 l", "M 100.0000 692.0000 L 120.0000 692.0000"},
      {"negative width keeps its winding", PageFrame{0, 0, 200, 200}, "100 100 -50 20 re",
       "M 100.0000 100.0000 L 50.0000 100.0000 L 50.0000 80.0000 L 100.0000 80.0000 Z"},
      {"h h", h792, "h h", "Z Z"},
      {"no moveto is invented", h792, "10 0 l", "L 10.0000 792.0000"},
      {"ties to even and negative zero", PageFrame{0, 0, 1, 0}, "0.03125 0.00001 m", "M 0.0312 -0.0000"},
      {"huge numbers stay fixed point", PageFrame{0, 0, 1, 0}, "1e20 0 m", "M 100000000000000000000.0000 0.0000"},
      {"non-finite points drop their operator", h792, "1e999 0 m 0 0 m 1 0 0 1 1e999 0 cm 5 5 l nan 1 l",
       "M 0.0000 792.0000"},
      {"offset MediaBox", PageFrame{10, 20, 110, 220}, "10 220 m 110 20 l", "M 0.0000 0.0000 L 100.0000 200.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build(c.frame, c.stream).d, c.d);
  }
}

TEST(PathBuilder, GrowsExtentsInPageSpaceWithEveryPoint) {
  Built re = build(PageFrame{0, 0, 612, 792}, "10 10 100 40 re");
  EXPECT_EQ(re.extents.min_x, 10);
  EXPECT_EQ(re.extents.min_y, 10);
  EXPECT_EQ(re.extents.max_x, 110);
  EXPECT_EQ(re.extents.max_y, 50);
  EXPECT_EQ(re.current, (PathPoint{10, 10}));

  Built v = build(PageFrame{0, 0, 100, 100}, "10 20 30 40 v");
  EXPECT_EQ(v.extents.min_x, 0);
  EXPECT_EQ(v.extents.max_y, 40);
  Built y = build(PageFrame{0, 0, 100, 100}, "10 20 30 40 y");
  EXPECT_EQ(y.extents.min_x, 10);
  EXPECT_EQ(y.extents.min_y, 20);

  Built none = build(PageFrame{0, 0, 100, 100}, "5 m");
  EXPECT_TRUE(none.extents.empty());
  EXPECT_EQ(none.current, (PathPoint{0, 0}));

  // The current point holds raw operands, not page points.
  Built scaled = build(PageFrame{0, 0, 612, 792}, "2 0 0 2 100 100 cm 0 0 m 10 0 l");
  EXPECT_EQ(scaled.current, (PathPoint{10, 0}));
}

TEST(PathBuilder, CloseForFillAddsOneZ) {
  Extents e;
  PageFrame frame{0, 0, 10, 10};
  PathBuilder b(frame, e);
  std::vector<double> ops{0, 0};
  b.apply("m", ops, kIdentity);
  b.close_for_fill();
  b.close_for_fill();
  EXPECT_EQ(b.take(), "M 0.0000 10.0000 Z");
  EXPECT_TRUE(b.empty());
  b.apply("h", {}, kIdentity);
  b.close_for_fill();
  EXPECT_EQ(b.take(), "Z");
  EXPECT_FALSE(b.apply("S", {}, kIdentity));
}

// The strings are written into SVG as they are: the full SVG grammar must
// read them back as the segments the operators drew.
TEST(PathData, BuiltStringsReadAsTheSegmentsDrawn) {
  using geometry::Point;
  using geometry::SegmentKind;
  struct Expected {
    SegmentKind kind;
    std::vector<Point> pts;
  };
  const std::string stream = "10 10 20 20 re 0.00004 1 m 30 40 l 1 2 3 4 5 6 c 7 8 9 10 v h";
  const std::string d = build(PageFrame{0, 0, 100, 100}, stream).d;
  const geometry::SvgPath path = geometry::parse_svg_path(d);
  const std::vector<std::vector<Expected>> expected = {
      {{SegmentKind::line, {{10, 90}, {30, 90}}},
       {SegmentKind::line, {{30, 90}, {30, 70}}},
       {SegmentKind::line, {{30, 70}, {10, 70}}},
       {SegmentKind::line, {{10, 70}, {10, 90}}}},
      {{SegmentKind::line, {{0, 99}, {30, 60}}},
       {SegmentKind::cubic, {{30, 60}, {1, 98}, {3, 96}, {5, 94}}},
       {SegmentKind::cubic, {{5, 94}, {5, 94}, {7, 92}, {9, 90}}},
       {SegmentKind::line, {{9, 90}, {0, 99}}}},
  };
  ASSERT_EQ(path.subpaths.size(), expected.size()) << d;
  for (std::size_t s = 0; s < expected.size(); ++s) {
    EXPECT_TRUE(path.subpaths[s].closed) << s;
    ASSERT_EQ(path.subpaths[s].segments.size(), expected[s].size()) << s;
    for (std::size_t k = 0; k < expected[s].size(); ++k) {
      const geometry::PathSegment& got = path.subpaths[s].segments[k];
      EXPECT_EQ(got.kind, expected[s][k].kind) << s << "/" << k;
      for (std::size_t p = 0; p < expected[s][k].pts.size(); ++p) {
        EXPECT_EQ(got.pts[p], expected[s][k].pts[p]) << s << "/" << k << "/" << p;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
