/*
 * Checks, one step at a time, how a nested result and the jobs' flattened outlines become offsets.
 * parse_nested_result gives the placed ids with their turns, and parse_flattened_svg gives a job's
 * page size, outline and unit transform. outline_points_pt brings that outline to points,
 * outline_on_page moves it into the frame of the placed page, and calculate_offset finds where its
 * corner lies once the page is turned. The two parsers report trouble as lines on standard output,
 * which the tests capture, while calculate_offset throws ValueError when it has no points.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/stdout_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::calculate_offset_pos {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::read_file;
using testing::TempDir;

const std::string kA = "0123456789abcdef0123456789abcdef";
const std::string kB = "fedcba9876543210fedcba9876543210";

// The offset is the outline's smallest x and y after the whole page is turned. At 90 degrees that
// is (page height - max y, min x) = (50 - 15, 10); at 180 it is (100 - 30, 50 - 15); at -90 it is
// (min y, page width - max x) = (5, 100 - 30). 270 must agree with -90, and 360 must leave the
// corner at (10, 5). With no points there is no corner, hence the throw.
TEST(CalculateOffset, QuarterTurnsAndFailures) {
  // Page 100 x 50, outline (10, 5)-(30, 15) in points.
  const std::vector<Point> pts{{10, 5}, {30, 5}, {30, 15}, {10, 15}};
  struct Case {
    double rot, x, y;
  };
  for (const Case& c : {Case{90, 35, 10}, Case{180, 70, 35}, Case{-90, 5, 70}, Case{270, 5, 70},
                        Case{360, 10, 5}}) {
    SCOPED_TRACE(c.rot);
    const Offset o = calculate_offset(100, 50, pts, c.rot);
    EXPECT_NEAR(o.x, c.x, 1e-9);
    EXPECT_NEAR(o.y, c.y, 1e-9);
  }
  EXPECT_THROW(calculate_offset(100, 50, {}, 90), ValueError);
}

// Without a unit transform each coordinate is multiplied by 10, so 1 becomes 10 and 1.5 becomes
// 15. With one, the value is divided by the scale and the translation is then subtracted, which is
// why a negative translation adds.
TEST(OutlinePoints, TheFilesUnitTransformOrTheFallbackScale) {
  FlattenedOutline o{100, 50, {{1, 0.5}, {3, 1.5}}, std::nullopt, std::nullopt};
  const std::vector<Point> fallback = outline_points_pt(o);
  EXPECT_EQ(fallback[0].x, 10);
  EXPECT_EQ(fallback[1].y, 15);
  o.unit = svg::SvgUnitTransform{0.5, -4, 2};
  const std::vector<Point> mapped = outline_points_pt(o);
  EXPECT_EQ(mapped[0].x, 6);   // 1 / 0.5 + 4
  EXPECT_EQ(mapped[0].y, -1);  // 0.5 / 0.5 - 2
}

// The outline moves into the frame of the page the composition places.
TEST(OutlineOnPage, ThePlacedPagesFrame) {
  // Units are points here (scale 1, no translation).
  FlattenedOutline o{200, 100, {{30, 20}, {60, 20}, {60, 50}}, svg::SvgUnitTransform{1, 0, 0},
                     geometry::Box{30, 20, 60, 50}};
  struct Case {
    const char* name;
    std::optional<PlacedPage> page;
    double w, h, x0, y0;
    const char* frame;
  };
  // A page box seen from its media box (entries as written).
  auto page = [](pdf::PageFrame media, geometry::Box box) {
    // The placed size is the media box's size here, so no case scales the page.
    return PlacedPage{pdf::PlacedBox{media, box}, media.width(), media.height()};
  };
  // Box entries count y upwards while the outline counts it downwards, so the outline moves by the
  // box's left and top insets. The crop box (10, 0)-(190, 90) in a 200 x 100 page has a left inset
  // of 10 and a top inset of 100 - 90 = 10, and (30, 20) becomes (20, 10). The sticker page is
  // known by its size: the 30 x 30 cut box with 0.5 on each side is 31 x 31, so the outline starts
  // at (0.5, 0.5). An 80 x 80 page fits neither rule and falls back to the metadata's frame.
  const std::vector<Case> cases = {
      {"no page: the metadata's", std::nullopt, 200, 100, 30, 20, "metadata"},
      {"the metadata's page", page({0, 0, 200, 100}, {0, 0, 200, 100}), 200, 100, 30, 20, "page"},
      {"its crop box", page({0, 0, 200, 100}, {10, 0, 190, 90}), 180, 90, 20, 10, "page"},
      {"a media box off the origin", page({-20, -10, 180, 90}, {-20, -10, 180, 90}), 200, 100, 30,
       20, "page"},
      {"a crop box inside a media box off the origin", page({-20, -10, 180, 90}, {-10, -10, 170, 80}),
       180, 90, 20, 10, "page"},
      {"a sticker page: cut box plus 0.5", page({0, 0, 31, 31}, {0, 0, 31, 31}), 31, 31, 0.5, 0.5,
       "sticker"},
      {"another page", page({0, 0, 80, 80}, {0, 0, 80, 80}), 200, 100, 30, 20, "metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageOutline got = outline_on_page(o, c.page);
    EXPECT_EQ(got.frame, c.frame);
    EXPECT_NEAR(got.box_w, c.w, 1e-12);
    EXPECT_NEAR(got.box_h, c.h, 1e-12);
    // The first vertex is enough to show the shift, as it is also the outline's top left corner.
    EXPECT_NEAR(got.points[0].x, c.x0, 1e-12);
    EXPECT_NEAR(got.points[0].y, c.y0, 1e-12);
  }
}

std::string group(const std::string& transform, const std::string& id) {
  return "<g transform=\"" + transform + "\"><polygon id=\"" + id + "\" points=\"0,0 1,1\"/></g>";
}

// Every positioned polygon counts, its turn read from its transforms and its
// groups' together in any form of the transform grammar, as the composition
// reads it: the offset it writes is found under the composition's key.
TEST(ParseNestedResult, EveryTransformFormGivesItsTurn) {
  TempDir dir;
  // Some entries test what is left out or kept: the polygon with an empty id and the ungrouped one
  // with data-uuid give no item, while the second "a" gives one of its own. A group from another
  // namespace still turns its polygon.
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\">" + group("translate(120 40) rotate(90)", "a") +
      group("rotate(90 50 50)", "b") + group("rotate(90,50,50)", "c") + group("rotate(+90)", "d") +
      group("rotate(1e2)", "e") + group("rotate(0)", "f") + group("rotate(-0)", "g") +
      "<g><polygon id=\"h\" points=\"0,0 1,1\"/></g>" + group("rotate(360)", "i") +
      group("rotate(-90.5)", "j") + group("rotate(45)", "") +
      "<g transform=\"rotate(180)\"><g transform=\"rotate(90)\"><polygon id=\"k\"/></g></g>" +
      group("rotate(90)", "a") +
      "<x:g xmlns:x=\"urn:other\" transform=\"rotate(90)\">"
      "<polygon id=\"l\"/></x:g>" +
      group("matrix(1 0 0 1 10 20)", "m") + group("matrix(0,1,-1,0,30,5)", "n") +
      group("rotate(2.70e+02)", "o") + group("rotate(450e-1)", "p") +
      group("translate(5,5)\n\t rotate( 30 )  ", "q") +
      "<g transform=\"rotate(10)\"><polygon id=\"r\" transform=\"rotate(20 3 3)\" points=\"0,0 1,1\"/></g>"
      "<polygon data-uuid=\"s\" id=\"s\" points=\"0,0 1,1\"/></svg>";
  NestedScan scan;
  const auto lines =
      testing::stdout_lines([&] { scan = parse_nested_result(dir.write("n.svg", svg)); });
  EXPECT_TRUE(scan.read);
  EXPECT_THAT(lines, IsEmpty());
  // Items come in document order. The nested 180 and 90 of "k" add up to 270 and are read as -90,
  // the same turn, whereas a lone rotate(270) or rotate(360) keeps its written number. A matrix
  // gives its turn through its first column: (0, 1) for "n" is 90 degrees.
  EXPECT_THAT(scan.items,
              ElementsAre(NestedItem{"a", 90}, NestedItem{"b", 90}, NestedItem{"c", 90}, NestedItem{"d", 90},
                          NestedItem{"e", 100}, NestedItem{"f", 0}, NestedItem{"g", 0}, NestedItem{"h", 0},
                          NestedItem{"i", 360}, NestedItem{"j", -90.5}, NestedItem{"k", -90},
                          NestedItem{"a", 90}, NestedItem{"l", 90}, NestedItem{"m", 0},
                          NestedItem{"n", 90}, NestedItem{"o", 270}, NestedItem{"p", 45},
                          NestedItem{"q", 30}, NestedItem{"r", 30}));
}

// A part placed scaled, mirrored or skewed has no offset (the composition
// refuses the result); the others are read.
TEST(ParseNestedResult, PartsPlacedWithMoreThanATurnArePassedOver) {
  TempDir dir;
  // scale(1) changes nothing, so "b" stays. skewX(10) puts tan(10) = 0.176327 into the matrix and
  // leaves its axes 90 - 10 = 80 degrees apart; scale(-1 1) has determinant -1, a mirror. The
  // warnings quote these figures, so they follow the combined matrix and not the transform's name.
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><g id=\"sheet\">" +
      group("translate(28 3)", "a") + group("translate(5 5) scale(1)", "b") +
      group("matrix(0 1 -1 0 5 5)", "c") + group("skewX(10)", "d") +
      "<g transform=\"translate(9 9)\"><g><polygon id=\"e\" points=\"0,0 1,1\"/></g></g>" +
      "<g transform=\"translate(1 1)\">" + group("rotate(90)", "f") + "</g>" +
      group("scale(-1 1)", "g") + "</g></svg>";
  NestedScan scan;
  const auto lines =
      testing::stdout_lines([&] { scan = parse_nested_result(dir.write("n.svg", svg)); });
  EXPECT_THAT(scan.items, ElementsAre(NestedItem{"a", 0}, NestedItem{"b", 0}, NestedItem{"c", 90},
                                      NestedItem{"e", 0}, NestedItem{"f", 90}));
  EXPECT_THAT(lines, ElementsAre("[Warning] Skipping d: placed with a skew (matrix(1 0 0.176327 1 0 0), "
                                 "axes 80 degrees apart)",
                                 "[Warning] Skipping g: placed with a mirror (matrix(-1 0 0 1 0 0), "
                                 "determinant -1)"));
}

// The turn is the matrix's: a group that translates after turning keeps it.
TEST(ParseNestedResult, ARotationBeforeATranslationIsRead) {
  TempDir dir;
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\">"
      "<g transform=\"rotate(90) translate(5 5)\"><polygon id=\"a\" points=\"0,0 1,0 1,1\"/></g>"
      "</svg>";
  NestedScan scan;
  const auto lines =
      testing::stdout_lines([&] { scan = parse_nested_result(dir.write("n.svg", svg)); });
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_THAT(scan.items, ElementsAre(NestedItem{"a", 90}));
}

// A transform that cannot be read costs its own part and one error line; the groups after it are
// still read, as "d" shows between two bad ones.
TEST(ParseNestedResult, ABadTransformLosesOnlyItsGroup) {
  TempDir dir;
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + group("rotate(90)", "a") +
                          group("rotate(1.2.3)", "b") + group("rotate(-)", "c") +
                          group("rotate(-90)", "d") + group("translate()", "e") + "</svg>";
  NestedScan scan;
  const auto lines =
      testing::stdout_lines([&] { scan = parse_nested_result(dir.write("n.svg", svg)); });
  // 1.2.3 is the two numbers 1.2 and .3, as in path data: a turn of 1.2 degrees.
  EXPECT_THAT(scan.items, ElementsAre(NestedItem{"a", 90}, NestedItem{"b", 1.2}, NestedItem{"d", -90}));
  EXPECT_THAT(lines, ElementsAre("[Error] Parsing nested_result.svg: rotate() needs a number",
                                 "[Error] Parsing nested_result.svg: translate() needs a number"));
}

// `read` tells a file that could not be read from one that was read and held no items. The caller
// needs the difference, because both leave the list of items empty.
TEST(ParseNestedResult, MissingAndMalformedFiles) {
  TempDir dir;
  NestedScan scan;
  auto lines = testing::stdout_lines([&] { scan = parse_nested_result(dir.path() / "none.svg"); });
  EXPECT_FALSE(scan.read);
  EXPECT_THAT(lines, ElementsAre("[Error] Nested result file not found: " +
                                 (dir.path() / "none.svg").string()));
  lines = testing::stdout_lines(
      [&] { scan = parse_nested_result(dir.write("bad.svg", "<svg><g></svg>")); });
  EXPECT_FALSE(scan.read);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[Error] Parsing nested_result.svg: "));
}

// Gives each test a flattened SVG made by the real job, and a way to change one piece of its text.
// A change to the format the job writes therefore shows up here as a failure.
class FlattenedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with an empty
    // `real_`.
    ASSERT_TRUE(testing::make_nest_jobs(hot_.path(), {{kA}}));
    real_ = read_file(testing::flattened_svg(hot_.path(), kA));
  }
  // Each variant starts from the unchanged text and replaces the first match of `from` only. The
  // result goes to the same variant.svg every time, so a variant must be parsed before the next
  // one is written.
  std::optional<FlattenedOutline> read_variant(const std::string& from, const std::string& to,
                                               std::vector<std::string>* lines = nullptr) {
    std::string text = real_;
    const auto at = text.find(from);
    // An ASSERT cannot be used in a function that returns a value, so the test goes on after a
    // failed search and the replacement needs its own check.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    const fs::path p = hot_.write("variant.svg", text);
    std::optional<FlattenedOutline> out;
    auto l = testing::stdout_lines([&] { out = parse_flattened_svg(p); });
    if (lines) *lines = l;
    return out;
  }
  TempDir hot_;
  std::string real_;
};

TEST_F(FlattenedFiles, TheRealFile) {
  std::optional<FlattenedOutline> o;
  const auto lines = testing::stdout_lines(
      [&] { o = parse_flattened_svg(testing::flattened_svg(hot_.path(), kA)); });
  EXPECT_THAT(lines, IsEmpty());
  ASSERT_TRUE(o);
  EXPECT_EQ(o->pdf_w, 200);
  EXPECT_EQ(o->pdf_h, 100);
  ASSERT_EQ(o->points.size(), 4u);
  ASSERT_TRUE(o->unit);
  EXPECT_EQ(o->unit->scale, 0.1);
  EXPECT_EQ(o->unit->tx, -10);
  EXPECT_EQ(o->unit->ty, -20);
  // The ring lies 0.01 units outside the cut line (10, 20)-(110, 70): at 90
  // degrees the offset is (100 - 70.1, 9.9).
  const Offset off = calculate_offset(o->pdf_w, o->pdf_h, outline_points_pt(*o), 90);
  EXPECT_NEAR(off.x, 29.9, 1e-9);
  EXPECT_NEAR(off.y, 9.9, 1e-9);
}

TEST_F(FlattenedFiles, Variants) {
  // Must match the job's output to the character, six decimals included, or the search in
  // read_variant fails.
  const std::string page = "<pdf width=\"200.000000\" height=\"100.000000\"/>";
  // The page size is read strictly: width comes before height, and an exponent or a minus sign is
  // not accepted. 1.2.3 gets as far as the number conversion, so it is the one that has its error
  // line checked.
  EXPECT_EQ(read_variant(page, "<pdf height=\"100\" width=\"200\"/>"), std::nullopt);
  EXPECT_EQ(read_variant(page, "<pdf width=\"2e2\" height=\"100\"/>"), std::nullopt);
  EXPECT_EQ(read_variant(page, "<pdf width=\"-200\" height=\"100\"/>"), std::nullopt);
  std::vector<std::string> lines;
  EXPECT_EQ(read_variant(page, "<pdf width=\"1.2.3\" height=\"100\"/>", &lines), std::nullopt);
  EXPECT_THAT(
      lines,
      ElementsAre("[Error] Reading flattened SVG: could not convert string to float: '1.2.3'"));

  // Needs at least one character between the quotes, and every match in the file is replaced, so
  // no original outline remains to be picked up instead.
  const std::regex points("points=\"[^\"]+\"");
  auto with_points = [&](const std::string& pts) {
    const fs::path p =
        hot_.write("variant.svg", std::regex_replace(real_, points, "points=\"" + pts + "\""));
    std::optional<FlattenedOutline> out;
    testing::stdout_lines([&] { out = parse_flattened_svg(p); });
    return out;
  };
  // The flatteners write shortest number text: exponents are numbers.
  auto exp = with_points("1e-05,2 3,-4.5E-1 5");
  ASSERT_TRUE(exp);
  ASSERT_EQ(exp->points.size(), 2u);
  EXPECT_EQ(exp->points[0].x, 1e-05);
  EXPECT_EQ(exp->points[1].y, -0.45);
  // Text without numbers still gives an outline, only one with no vertices; a file with no points
  // attribute at all, further down, gives no outline.
  EXPECT_TRUE(with_points("abc")->points.empty());
  // An empty value is passed over for the next one.
  auto next =
      read_variant("<polygon ", "<polyline points=\"\"/><polyline points=\"7,8 9,10\"/><polygon ");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->points[0].x, 7);
  EXPECT_EQ(read_variant("points=", "pts="), std::nullopt);
  // The unit transform is optional: without it the outline is still returned, and
  // outline_points_pt uses its fallback scale.
  auto no_unit = read_variant("<transform scale=", "<transformed scale=");
  ASSERT_TRUE(no_unit);
  EXPECT_FALSE(no_unit->unit);

  auto missing = testing::stdout_lines(
      [&] { EXPECT_EQ(parse_flattened_svg(hot_.path() / "nope.svg"), std::nullopt); });
  EXPECT_THAT(missing, ElementsAre("[Warning] Flattened SVG not found: " +
                                   (hot_.path() / "nope.svg").string()));
  // The path exists but is a folder, so it gets past the "not found" warning and fails as a read
  // error.
  auto folder = testing::stdout_lines(
      [&] { EXPECT_EQ(parse_flattened_svg(hot_.path() / "queued"), std::nullopt); });
  ASSERT_EQ(folder.size(), 1u);
  EXPECT_THAT(folder[0], HasSubstr("[Error] Reading flattened SVG: [Errno 22] Invalid argument"));
}

}  // namespace
}  // namespace quorvane::calculate_offset_pos
