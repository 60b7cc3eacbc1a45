/*
 * Feeds small SVG documents, mostly built as strings, through parse_xml_text into
 * parse_svg_nesting and checks the NestPart list that comes back. Parts come in one of two forms,
 * polygons or groups carrying data-source-id, and the tests pin down which elements count, where
 * parts land and what input is refused. parse_viewbox gets its own table, and one test reads from
 * disk to cover the path overload and its errors.
 */
#include "quorvane_tool/mods/creating_nest_pdf/nest_result_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::creating_nest_pdf {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// An empty ns leaves the xmlns attribute out altogether, which puts the elements in no namespace.
std::vector<NestPart> parts_of(const std::string& body,
                               const std::string& ns = "http://www.w3.org/2000/svg") {
  const std::string xmlns = ns.empty() ? "" : " xmlns=\"" + ns + "\"";
  return parse_svg_nesting(parse_xml_text("<svg" + xmlns + ">" + body + "</svg>"));
}

TEST(ParseSvgNesting, PolygonForm) {
  EXPECT_TRUE(parts_of("").empty());
  // Without data-uuid or id there is nothing to name the part by, so the polygon is dropped
  // although its points are good.
  EXPECT_TRUE(parts_of("<polygon points=\"0,0 1,0 1,1\"/>").empty());

  // data-uuid wins over id, and its presence marks the part pre_transformed.
  auto both =
      parts_of("<polygon data-uuid=\"u1\" id=\"p1\" data-rotation=\"90\" points=\"0,0 1,0 1,1\"/>");
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].src_path, "u1");
  EXPECT_TRUE(both[0].pre_transformed);
  EXPECT_EQ(both[0].rotation, 90.0);

  // The points of a data-uuid polygon count as final: neither the group's translate(100,0) nor its
  // own scale(3) touches them, and tx and ty stay 0.
  auto pre = parts_of(
      "<g transform=\"translate(100,0)\"><polygon data-uuid=\"u\" transform=\"scale(3)\" "
      "points=\"5,6 7,8 9,10\"/></g>");
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0].tx, 0.0);
  EXPECT_EQ(pre[0].ty, 0.0);
  EXPECT_EQ(pre[0].rotation, 0.0);  // no data-rotation
  EXPECT_THAT(pre[0].points, ElementsAre(Point{5, 6}, Point{7, 8}, Point{9, 10}));

  // With only an id the transforms count. tx sums group and polygon, 100 + 10 = 110, while offx
  // and offy hold just the polygon's own translate, and the points stay untransformed.
  auto placed = parts_of(
      "<g transform=\"translate(100, 0)\"><polygon id=\"A\" transform=\"translate(10, 20)\" "
      "points=\"0,0 10,0 10,5\"/></g>");
  ASSERT_EQ(placed.size(), 1u);
  const NestPart& a = placed[0];
  EXPECT_EQ(a.src_path, "A");
  EXPECT_EQ(a.tx, 110.0);
  EXPECT_EQ(a.ty, 20.0);
  EXPECT_EQ(a.rotation, 0.0);
  EXPECT_EQ(a.offx, 10.0);
  EXPECT_EQ(a.offy, 20.0);
  EXPECT_FALSE(a.pre_transformed);
  EXPECT_THAT(a.points, ElementsAre(Point{0, 0}, Point{10, 0}, Point{10, 5}));

  EXPECT_EQ(parts_of("<polygon id=\"r\" transform=\"rotate(90)\" points=\"0,0 1,1\"/>")[0].rotation,
            90.0);
  // Rotation comes back as a signed angle, so 270 reads as -90, compared with a tolerance for
  // rounding.
  EXPECT_NEAR(
      parts_of("<polygon id=\"r\" transform=\"rotate(270)\" points=\"0,0 1,1\"/>")[0].rotation, -90,
      1e-12);
  // Coordinates pair up in order and a leftover one is dropped: 1 2 3 gives just (1, 2).
  EXPECT_THAT(parts_of("<polygon id=\"o\" points=\"1 2 3\"/>")[0].points, ElementsAre(Point{1, 2}));

  auto blank = parts_of("<polygon data-uuid=\"  \" points=\"0,0 1,1\"/>");
  ASSERT_EQ(blank.size(), 1u);
  EXPECT_EQ(blank[0].src_path, "  ");
}

TEST(ParseSvgNesting, PolygonsWithoutPointsAreSkippedWithTheirChildren) {
  // Neither an empty list nor the lone 5 makes a point, so both outer polygons go. The search
  // doesn't descend into them either: inner and inner2 are lost although their own points are
  // good.
  auto parts = parts_of(
      "<polygon data-uuid=\"u\" id=\"p\" points=\"\"><polygon id=\"inner\" points=\"0,0 1,1\"/>"
      "</polygon><polygon id=\"q\" points=\"5\"><polygon id=\"inner2\" points=\"0,0 1,1\"/>"
      "</polygon><polygon id=\"last\" points=\"0,0 2,2\"/>");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].src_path, "last");
}

TEST(ParseSvgNesting, PolygonsInAnyNamespaceAndOrder) {
  auto parts = parts_of(
      "<g><polygon id=\"a\" points=\"0,0 1,1\"/><g><polygon id=\"b\" points=\"0,0 1,1\"/></g></g>"
      "<polygon id=\"c\" points=\"0,0 1,1\"/>",
      "");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].src_path, "a");
  EXPECT_EQ(parts[1].src_path, "b");
  EXPECT_EQ(parts[2].src_path, "c");
  // A document in no namespace: no part groups.
  EXPECT_TRUE(parts_of("<g><g data-source-id=\"x\"/></g>", "").empty());
}

TEST(ParseSvgNesting, ABadRotationFailsTheRead) {
  // An empty data-rotation is an error, unlike a missing one, which reads as 0.
  for (const char* r : {"ninety", "nan", "inf", ""}) {
    SCOPED_TRACE(r);
    EXPECT_THROW(parts_of(std::string("<polygon data-uuid=\"u\" data-rotation=\"") + r +
                          "\" points=\"0,0 1,1\"/>"),
                 ValueError);
  }
  EXPECT_EQ(parts_of("<polygon data-uuid=\"u\" data-rotation=\" -45.5 \" points=\"0,0 1,1\"/>")[0]
                .rotation,
            -45.5);
}

TEST(ParseSvgNesting, GroupForm) {
  // Only a part group's own transform and its parent group's count.
  auto parts = parts_of(
      "<g transform=\"translate(100,100)\"><g transform=\"translate(5,5)\">"
      "<g data-source-id=\"job1\" transform=\"translate(1,2) rotate(90)\"/>"
      "<g data-source-id=\"\"/><g/>"
      "<g data-source-id=\"job2\"><g data-source-id=\"inner\"/></g>"
      "</g></g><g data-source-id=\"at_root\"/>");
  // An empty or missing data-source-id makes no part, and neither does at_root, whose parent is
  // the svg element and not a group.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].src_path, "job1");
  // Parent (5,5) plus own (1,2) gives (6,7).
  EXPECT_EQ(parts[0].tx, 6.0);
  EXPECT_EQ(parts[0].ty, 7.0);
  EXPECT_EQ(parts[0].rotation, 90.0);
  EXPECT_TRUE(parts[0].points.empty());
  EXPECT_EQ(parts[1].src_path, "job2");
  EXPECT_EQ(parts[1].tx, 5.0);
  EXPECT_EQ(parts[1].ty, 5.0);
  EXPECT_EQ(parts[2].src_path, "inner");
  // The direct parent, job2, has no transform, so inner gets 0 despite the translate(5,5) one
  // level further up.
  EXPECT_EQ(parts[2].tx, 0.0);

  // The polygon form wins when both are present.
  auto mixed =
      parts_of("<g><g data-source-id=\"grp\"/></g><polygon id=\"poly\" points=\"0,0 1,1\"/>");
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].src_path, "poly");
}

TEST(ParseSvgNesting, ReadsTheFileAndFailsOnBadOnes) {
  testing::TempDir dir;
  const fs::path good = dir.write(
      "nested_result.svg",
      testing::nested_result_svg({{"job_1", "0,0 10,0 10,5", "translate(120 40) rotate(90)"}}));
  auto parts = parse_svg_nesting(good);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].src_path, "job_1");
  EXPECT_EQ(parts[0].tx, 120.0);
  EXPECT_EQ(parts[0].ty, 40.0);
  EXPECT_EQ(parts[0].rotation, 90.0);
  EXPECT_THROW(parse_svg_nesting(dir.path() / "missing.svg"), OSError);
  EXPECT_THROW(parse_svg_nesting(dir.write("bad.svg", "<svg><g></svg>")), Error);
}

TEST(ParseViewbox, Table) {
  struct Case {
    const char* attrs;
    ViewBox expected;
  };
  // Exactly four numbers are needed, or the result is a default ViewBox. The lowercase spelling
  // steps in when viewBox is empty or absent, but not when it holds unusable text such as none. A
  // sign can start a new number without a separator, so 10-20 splits into 10 and -20, and a zero
  // width is passed through.
  const Case cases[] = {
      {"viewBox=\"0 0 100 50\"", {0, 0, 100, 50}},
      {"viewBox=\"0,0,100,50\"", {0, 0, 100, 50}},
      {"viewBox=\"0 0 100\"", {}},
      {"viewBox=\"0 0 100 50 1\"", {}},
      {"viewbox=\"0 0 5 5\"", {0, 0, 5, 5}},
      {"viewBox=\"\" viewbox=\"0 0 5 5\"", {0, 0, 5, 5}},
      {"viewBox=\"none\" viewbox=\"0 0 5 5\"", {}},
      {"viewBox=\"-.5 +3 1.5e-3 10\"", {-0.5, 3, 0.0015, 10}},
      {"viewBox=\"0 0 10-20\"", {0, 0, 10, -20}},
      {"viewBox=\"0 0 0 50\"", {0, 0, 0, 50}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    EXPECT_EQ(parse_viewbox(parse_xml_text(std::string("<svg ") + c.attrs + "/>")), c.expected);
  }
}

// Parts placed by nan, inf or numbers beyond the double range refuse the
// whole result, also in the composition's reading that leaves other faults out.
TEST(ParseSvgNesting, NonFinitePlacementsRefuseTheResultNamingThePart) {
  struct Case {
    const char* body;
    const char* message;
  };
  // In the second row each number is finite by itself, but 10 * 1e308 overflows a double, so the
  // message blames the placement and not a transform. The other rows quote the attribute that
  // holds the bad number.
  const Case cases[] = {
      {"<g transform=\"translate(inf inf)\"><polygon id=\"p\" points=\"0,0 1,1\"/></g>",
       "nested_result.svg: part 'p': transform 'translate(inf inf)' holds a number that is not finite"},
      {"<g transform=\"scale(10) translate(1e308 0)\"><polygon id=\"p\" points=\"0,0 1,1\"/></g>",
       "nested_result.svg: part 'p' is placed at a number that is not finite"},
      {"<polygon data-uuid=\"u\" points=\"0,0 1e999,1\"/>",
       "nested_result.svg: part 'u': points '0,0 1e999,1' holds a number that is not finite"},
      {"<polygon data-uuid=\"u\" data-rotation=\"-Infinity\" points=\"0,0 1,1\"/>",
       "nested_result.svg: part 'u': data-rotation '-Infinity' holds a number that is not finite"},
      {"<g><g data-source-id=\"job\" transform=\"rotate(nan)\"/></g>",
       "nested_result.svg: part 'job': transform 'rotate(nan)' holds a number that is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const XmlNode root = parse_xml_text(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\">") + c.body + "</svg>");
    std::vector<std::string> warnings;
    // Caught by hand because the exact message matters, not just the type; ADD_FAILURE is reached
    // only if nothing was thrown.
    try {
      parse_svg_nesting(root, &warnings);
      ADD_FAILURE() << "read";
    } catch (const NotFiniteError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_THROW(parse_svg_nesting(root), NotFiniteError);
  }
  // Outside any part it changes nothing in the composition's reading.
  std::vector<std::string> warnings;
  // The rect is no part, so its scale(nan) neither stops the read nor leaves a warning.
  EXPECT_EQ(parse_svg_nesting(parse_xml_text("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect transform=\"scale(nan)\"/>"
                                             "<polygon data-uuid=\"u\" points=\"0,0 1,1\"/></svg>"),
                              &warnings)
                .size(),
            1u);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace quorvane::creating_nest_pdf
