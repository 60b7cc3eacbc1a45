/*
 * Runs the path extraction on small PDFs built in memory and checks both the SVG path strings and
 * the diagnostic lines it prints. The tests write content streams by hand, add them as pages to a
 * PdfFixture and call testing::extract, which captures stdout during the call. PDF y grows upwards
 * and SVG y downwards, so on a page with its origin at 0 an expected y is the page height minus
 * the PDF y: 10 on a page 100 high becomes 90. Several tests compare the printed lines in full, so
 * a change in wording, order or number format breaks them.
 */
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction.hpp"

#include <gtest/gtest.h>

#include "path_extraction_fixtures.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

using testing::PdfFixture;
using Strings = std::vector<std::string>;

// A page with a cut-line layer "칼선" (/MC0) and an artwork layer (/MC1).
constexpr const char* kLayeredContent =
    "q 0 0 1 rg 0 0 100 100 re f Q\n"
    "/OC /MC0 BDC\n"
    "10 10 m 50 10 l 50 50 l h S\n"
    "EMC\n"
    "/OC /MC1 BDC 0 0 5 5 re f EMC\n";

// The blue background rectangle lies outside both marked sections, so it belongs to no layer and
// appears only when every layer is selected. The layer objects come from the same fixture as the
// page, as QPDF objects belong to one document.
struct LayeredPage {
  PdfFixture fx;
  LayeredPage() {
    QPDFObjectHandle res = PdfFixture::resources({{"/MC0", fx.layer("칼선")}, {"/MC1", fx.layer("Art")}}, {});
    fx.add_page(kLayeredContent, {0, 0, 200, 100}, res);
    fx.round_trip();  // content arrives Flate-encoded
  }
};

TEST(ExtractPaths, KeepsThePathsOfTheTargetLayer) {
  LayeredPage page;
  auto got = testing::extract(page.fx.pdf(), 0, LayerSelection::named("칼선"));
  EXPECT_EQ(got.result.width, 200.0);
  EXPECT_EQ(got.result.height, 100.0);
  EXPECT_EQ(got.result.paths, Strings{"M 10.0000 90.0000 L 50.0000 90.0000 L 50.0000 50.0000 Z"});
  // Lists every layer name met on the page in order of appearance, not just the selected one.
  EXPECT_EQ(got.result.layer_names, (Strings{"칼선", "Art"}));
  // Operands and operators each count as one token, inside the layer or not: 12 for the background
  // line, 3 for the first BDC, 11 for the triangle, 1 for EMC and 10 for the artwork line make 37.
  // The coordinate range covers only the kept triangle; with the background in it, X would run
  // from 0 to 100.
  EXPECT_EQ(got.lines, (Strings{
                           "      페이지 크기: 200.0 x 100.0",
                           "      전체 토큰 수: 37",
                           "      ✓ BDC: /MC0 → 칼선  → in_target=True",
                           "      ✓ BDC: /MC1 → Art  → in_target=False",
                           "      발견된 BDC 패턴 (2개):",
                           "        /MC0 -> 칼선",
                           "        /MC1 -> Art",
                           "      추출된 레이어 이름 후보: {'칼선', 'Art'}",
                           "      추출된 path: 1개",
                           "      PDF 좌표 범위: X(10.00 ~ 50.00), Y(10.00 ~ 50.00)",
                       }));
}

// Selecting nothing and selecting everything are different. A default selection takes all content,
// while an empty text or empty list matches no layer, yields no paths and gives no warning. The
// warning is for a real name that was not found, and "art" does not find "Art".
TEST(ExtractPaths, LayerSelections) {
  LayeredPage page;
  struct Case {
    std::string name;
    LayerSelection target;
    Strings paths;
    bool warns;
  };
  const std::string background = "M 0.0000 100.0000 L 100.0000 100.0000 L 100.0000 0.0000 L 0.0000 0.0000 Z";
  const std::string cut = "M 10.0000 90.0000 L 50.0000 90.0000 L 50.0000 50.0000 Z";
  const std::string art = "M 0.0000 100.0000 L 5.0000 100.0000 L 5.0000 95.0000 L 0.0000 95.0000 Z";
  const std::vector<Case> cases = {
      {"every layer, marked or not", LayerSelection::every_layer(), {background, cut, art}, false},
      {"a list of two layers", LayerSelection::any_of({"칼선", "Art"}), {cut, art}, false},
      {"exact match only", LayerSelection::named("art"), {}, true},
      {"an empty text names nothing", LayerSelection::named(""), {}, false},
      {"an empty list names nothing", LayerSelection::any_of({}), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = testing::extract(page.fx.pdf(), 0, c.target);
    EXPECT_EQ(got.result.paths, c.paths);
    // The warning, when there is one, is the last line printed, so looking at back() is enough.
    bool warned = !got.lines.empty() && got.lines.back().find("레이어를 찾지 못했습니다!") != std::string::npos;
    EXPECT_EQ(warned, c.warns);
    bool bdc_lines = std::any_of(got.lines.begin(), got.lines.end(),
                                 [](const std::string& l) { return l.find("✓ BDC") != std::string::npos; });
    // The per-section lines are printed whenever there is a selection, even an empty one that can
    // match nothing.
    EXPECT_EQ(bdc_lines, !c.target.is_every_layer());
  }
  auto missing = testing::extract(page.fx.pdf(), 0, LayerSelection::named("art"));
  EXPECT_EQ(missing.lines.back(), "      ⚠ 'art' 레이어를 찾지 못했습니다!");
  // With no points there is no coordinate range line, so the path count comes directly before the
  // warning.
  EXPECT_EQ(missing.lines[missing.lines.size() - 2], "      추출된 path: 0개");
}

// A page whose cut layer invokes a form XObject with a /Matrix.
TEST(ExtractPaths, ExpandsFormsInsideTheLayer) {
  PdfFixture fx;
  QPDFObjectHandle form = fx.form("0 0 m 5 5 l S", std::vector<double>{2, 0, 0, 2, 10, 20});
  QPDFObjectHandle res = PdfFixture::resources({{"/MC0", fx.layer("CutContour")}}, {{"/Fm0", form}});
  // The segment from 10 10 to 20 20 is drawn before the section opens and must not appear in the
  // result. The first Do runs inside the section with the CTM shifted by 100; the second comes
  // after EMC and adds nothing.
  fx.add_page("10 10 m 20 20 l /OC /MC0 BDC 0 0 m 1 0 l q 1 0 0 1 100 0 cm /Fm0 Do Q EMC /Fm0 Do",
              {0, 0, 612, 792}, res);
  auto got = testing::extract(fx.pdf(), 0, LayerSelection::named("CutContour"));
  // The pending path comes out first; the form matrix applies before the CTM.
  EXPECT_EQ(got.result.paths, (Strings{"M 0.0000 792.0000 L 1.0000 792.0000", "M 110.0000 772.0000 L 120.0000 762.0000"}));
  // The 29 tokens are those of the page alone; the form's own content is not counted, though its
  // points do widen the range to 120 and 30.
  EXPECT_EQ(got.lines, (Strings{
                           "      페이지 크기: 612.0 x 792.0",
                           "      전체 토큰 수: 29",
                           "      ✓ BDC: /MC0 → CutContour  → in_target=True",
                           "      ✓ XObject /Fm0 펼침 → path 1개 추출 (레이어 'CutContour')",
                           "      발견된 BDC 패턴 (1개):",
                           "        /MC0 -> CutContour",
                           "      추출된 레이어 이름 후보: {'CutContour'}",
                           "      추출된 path: 2개",
                           "      PDF 좌표 범위: X(0.00 ~ 120.00), Y(0.00 ~ 30.00)",
                       }));
}

TEST(ExtractPaths, FormLineNamesNoneOutsideEveryLayer) {
  PdfFixture fx;
  QPDFObjectHandle form = fx.form("0 0 m 5 5 l S");
  fx.add_page("/Fm0 Do", {0, 0, 10, 10}, PdfFixture::resources({}, {{"/Fm0", form}}));
  auto got = testing::extract(fx.pdf(), 0);
  // Index 2 follows the page size and the token count, since no section line is printed here. The
  // form is expanded because the default selection takes content outside every layer too.
  EXPECT_EQ(got.lines[2], "      ✓ XObject /Fm0 펼침 → path 1개 추출 (레이어 'None')");
}

TEST(ExtractPaths, ClipOnlyPathsAreLeftOutUnlessAsked) {
  PdfFixture fx;
  // After W, the n ends the path without painting it, so the rectangle serves only as a clip. A
  // clip that is also painted counts as drawing and is kept, as InterpreterRules shows.
  fx.add_page("0 0 100 100 re W n 10 10 m 20 20 l S", {0, 0, 100, 100});
  auto cut = testing::extract(fx.pdf(), 0);
  EXPECT_EQ(cut.result.paths, Strings{"M 10.0000 90.0000 L 20.0000 80.0000"});
  // The range still covers the dropped clip.
  EXPECT_EQ(cut.lines.back(), "      PDF 좌표 범위: X(0.00 ~ 100.00), Y(0.00 ~ 100.00)");
  auto all = testing::extract(fx.pdf(), 0, {}, true);
  EXPECT_EQ(all.result.paths.size(), 2u);
  EXPECT_EQ(all.result.paths[0], "M 0.0000 100.0000 L 100.0000 100.0000 L 100.0000 0.0000 L 0.0000 0.0000 Z");
}

TEST(ExtractPaths, SkipsInlineImagesWhole) {
  PdfFixture fx;
  // The image data holds a complete path and two false endings: EIx runs on after the letters, and
  // the EI after \xff has no white space before it. Only the last EI ends the image. The literal
  // is split because E is a hex digit and would otherwise be read as part of the \xff escape.
  std::string data = "q BI /W 4 /H 2 /CS /G /BPC 8 ID \x01 0 0 m 9 9 l S EIx\xff" "EI\n EI Q 1 1 m 2 2 l S";
  fx.add_page(data, {0, 0, 10, 10});
  auto got = testing::extract(fx.pdf(), 0);
  EXPECT_EQ(got.result.paths, Strings{"M 1.0000 9.0000 L 2.0000 8.0000"});
  // q, Q and the seven tokens of the final path make 9, so nothing from BI to EI is counted.
  // Stopping at a false ending would raise the number.
  EXPECT_EQ(got.lines[1], "      전체 토큰 수: 9");
}

TEST(ExtractPaths, JoinsSeveralContentStreams) {
  PdfFixture fx;
  // One path spans three streams, so they have to be read as one sequence with white space between
  // them; otherwise "m" and "10" would run together into a single token.
  fx.add_page(Strings{"0 0 m", "10 0 l", "S"}, {0, 0, 10, 10});
  auto got = testing::extract(fx.pdf(), 0);
  EXPECT_EQ(got.result.paths, Strings{"M 0.0000 10.0000 L 10.0000 10.0000"});

  // An entry that is no stream is skipped with a warning.
  QPDFObjectHandle page = fx.add_page(Strings{"0 0 m", "1 1 l", "5 5 l S"}, {0, 0, 10, 10});
  // Replacing the middle stream removes "1 1 l", so the path goes straight from 0 0 to 5 5 while
  // the streams around it are still read.
  page.getKey("/Contents").setArrayItem(1, QPDFObjectHandle::newInteger(7));
  auto skipped = testing::extract(fx.pdf(), 1);
  EXPECT_EQ(skipped.result.paths, Strings{"M 0.0000 10.0000 L 5.0000 5.0000"});
  EXPECT_EQ(skipped.lines[0], "      [경고] Contents 항목 읽기 실패: object is not a stream");
}

TEST(ExtractPaths, OffsetMediaBoxLandsInsideThePageFrame) {
  PdfFixture fx;
  // The page frame subtracts the left edge from x and takes y from the top edge: 150 250 becomes
  // 150 - 50 = 100 and 400 - 250 = 150. to_user goes the other way, so 0 0 gives back the top left
  // corner 50 400.
  fx.add_page("50 400 m 250 100 l S 150 250 m 160 260 l S", {50, 100, 250, 400});
  auto got = testing::extract(fx.pdf(), 0);
  EXPECT_EQ(got.result.width, 200.0);
  EXPECT_EQ(got.result.height, 300.0);
  EXPECT_EQ(got.result.paths,
            (Strings{"M 0.0000 0.0000 L 200.0000 300.0000", "M 100.0000 150.0000 L 110.0000 140.0000"}));
  EXPECT_EQ(got.result.frame.to_user({0, 0}), (PathPoint{50, 400}));
  EXPECT_EQ(got.lines[0], "      페이지 크기: 200.0 x 300.0");
  // The diagnostic range stays in PDF user space.
  EXPECT_EQ(got.lines.back(), "      PDF 좌표 범위: X(50.00 ~ 250.00), Y(100.00 ~ 400.00)");
}

TEST(ExtractPaths, ReversedMediaBoxCornersGiveTheSamePaths) {
  // [250 400 50 100] is the page [50 100 250 400] written right to left and
  // top to bottom: W and H come out negative, the paths as on the upright box.
  const std::string content = "50 400 m 250 100 l S 150 250 m 160 260 l S";
  PdfFixture fx;
  fx.add_page(content, {50, 100, 250, 400});
  fx.add_page(content, {250, 400, 50, 100});
  fx.add_page(content, {50, 400, 250, 100});
  auto upright = testing::extract(fx.pdf(), 0);
  ASSERT_EQ(upright.result.paths,
            (Strings{"M 0.0000 0.0000 L 200.0000 300.0000", "M 100.0000 150.0000 L 110.0000 140.0000"}));
  struct Case {
    int page;
    double width, height;
  };
  // The sizes keep the sign of second corner minus first: 50 - 250 = -200 and 100 - 400 = -300 on
  // page 1. Page 2 swaps only the vertical corners, so its width stays positive.
  for (const Case& c : {Case{1, -200.0, -300.0}, Case{2, 200.0, -300.0}}) {
    SCOPED_TRACE(c.page);
    auto got = testing::extract(fx.pdf(), c.page);
    EXPECT_EQ(got.result.paths, upright.result.paths);
    EXPECT_EQ(got.result.frame.to_user({0, 0}), (PathPoint{50, 400}));
    EXPECT_EQ(got.result.width, c.width);
    EXPECT_EQ(got.result.height, c.height);
  }
}

TEST(ExtractPaths, PaintingOutsideTheLayerEndsThePath) {
  PdfFixture fx;
  QPDFObjectHandle res = PdfFixture::resources({{"/MC0", fx.layer("Cut")}, {"/MC1", fx.layer("Art")}}, {});
  // EMC closes the section but does not end the path, which stays current until a painting
  // operator. The line to 10 0 is therefore still pending when the Art section starts, while the
  // points 5 5 and 6 6 belong to Art and are dropped.
  fx.add_page(
      "/OC /MC0 BDC 0 0 m 10 0 l EMC "
      "/OC /MC1 BDC 5 5 m 6 6 l f EMC "
      "/OC /MC0 BDC 20 0 m 30 0 l S EMC",
      {0, 0, 100, 100}, res);
  auto got = testing::extract(fx.pdf(), 0, LayerSelection::named("Cut"));
  // The first path is painted by the other layer's f: it is closed and kept
  // alone, never merged into the next path of the layer.
  EXPECT_EQ(got.result.paths,
            (Strings{"M 0.0000 100.0000 L 10.0000 100.0000 Z", "M 20.0000 100.0000 L 30.0000 100.0000"}));
}

// One small content stream per rule, all sharing the same resources. A default selection tests the
// drawing operators by themselves; the rows with "Cut" or "Escaped" test which sections count as
// inside the layer.
TEST(ExtractPaths, InterpreterRules) {
  PdfFixture fx;
  QPDFObjectHandle form = fx.form("0 0 m 5 5 l S", std::vector<double>{2, 0, 0, 2, 10, 20});
  // A marked-content entry without a /Name. It resolves to no layer, so its section must leave the
  // current state as it was.
  QPDFObjectHandle ocmd = QPDFObjectHandle::newDictionary();
  ocmd.replaceKey("/Type", QPDFObjectHandle::newName("/OCMD"));
  QPDFObjectHandle res = PdfFixture::resources(
      {{"/MC0", fx.layer("Cut")}, {"/MC1", fx.layer("Art")}, {"/MC2", fx.layer("")}, {"/MC3", ocmd},
       {"/M0", fx.layer("Escaped")}},
      {{"/Fm0", form}, {"/Im0", fx.image()}});
  struct Case {
    std::string name;
    std::string content;
    LayerSelection target;
    Strings paths;
  };
  const LayerSelection cut = LayerSelection::named("Cut");
  // Expected values follow from the page height of 100: with cm 1 0 0 1 20 30 the origin moves to
  // 20 30, giving y 100 - 30 = 70. A cm with too few operands leaves the matrix alone. In a PDF
  // name #30 is the character 0, so /M#30 means /M0 and /Fm#30 means /Fm0. Nested sections go by
  // the innermost resolved layer, and EMC returns to the state before its BDC or BMC.
  const std::vector<Case> cases = {
      {"fill closes", "0 0 m 10 0 l 10 10 l f", {}, {"M 0.0000 100.0000 L 10.0000 100.0000 L 10.0000 90.0000 Z"}},
      {"stroke does not close", "0 0 m 10 0 l S", {}, {"M 0.0000 100.0000 L 10.0000 100.0000"}},
      {"h S has one Z", "0 0 m 10 0 l h S", {}, {"M 0.0000 100.0000 L 10.0000 100.0000 Z"}},
      {"b* closes", "0 0 m 1 1 l b*", {}, {"M 0.0000 100.0000 L 1.0000 99.0000 Z"}},
      {"n without clip keeps the path", "0 0 m 10 10 l n", {}, {"M 0.0000 100.0000 L 10.0000 90.0000"}},
      {"a filled clip is kept", "0 0 10 10 re W f", {},
       {"M 0.0000 100.0000 L 10.0000 100.0000 L 10.0000 90.0000 L 0.0000 90.0000 Z"}},
      {"unpainted path is flushed at the end", "1 2 m 3 4 l", {}, {"M 1.0000 98.0000 L 3.0000 96.0000"}},
      {"unmatched Q keeps the identity", "Q Q 1 1 m S", {}, {"M 1.0000 99.0000"}},
      {"q Q restore", "q 1 0 0 1 50 0 cm Q 1 1 m S", {}, {"M 1.0000 99.0000"}},
      {"names do not enter the operands", "/P 1 0 0 1 20 30 cm 0 0 m S", {}, {"M 20.0000 70.0000"}},
      {"a string between cm operands", "1 0 0 (x) 1 20 30 cm 0 0 m S", {}, {"M 20.0000 70.0000"}},
      {"cm with two operands", "0 0 cm 5 5 m S", {}, {"M 5.0000 95.0000"}},
      {"an operator forgets the name", "/Fm0 [ ] Do", {}, {}},
      {"image Do adds nothing", "/Im0 Do", {}, {}},
      {"unknown name adds nothing", "/Nope Do", {}, {}},
      {"form Do outside the layer adds nothing", "/Fm0 Do", cut, {}},
      {"content outside every section", "0 0 m 1 1 l S", cut, {}},
      {"escaped names resolve", "/OC /M#30 BDC 1 1 m S /Fm#30 Do EMC", LayerSelection::named("Escaped"),
       {"M 1.0000 99.0000", "M 10.0000 80.0000 L 20.0000 70.0000"}},
      {"inline property list resolves nothing", "/OC << /Name (Cut) >> BDC 1 1 m S EMC", cut, {}},
      {"BMC inside the layer stays in", "/OC /MC0 BDC /Tag BMC 1 1 m S EMC EMC", cut, {"M 1.0000 99.0000"}},
      {"BMC outside every layer stays out", "/Tag BMC 1 1 m S EMC", cut, {}},
      {"target nested in another layer", "/OC /MC1 BDC /OC /MC0 BDC 1 1 m S EMC 2 2 m S EMC", cut,
       {"M 1.0000 99.0000"}},
      {"other layer nested in the target", "/OC /MC0 BDC /OC /MC1 BDC 1 1 m S EMC 2 2 m S EMC", cut,
       {"M 2.0000 98.0000"}},
      {"second EMC returns to outside", "/OC /MC0 BDC EMC EMC 1 1 m S", cut, {}},
      {"empty /Name changes nothing", "/OC /MC0 BDC /OC /MC2 BDC 1 1 m S EMC EMC", cut, {"M 1.0000 99.0000"}},
      {"group without /Name changes nothing", "/OC /MC3 BDC 1 1 m S EMC", cut, {}},
  };
  // Every case gets its own page in table order, so the case index is also the page index in the
  // loop below.
  for (std::size_t i = 0; i < cases.size(); ++i) fx.add_page(cases[i].content, {0, 0, 100, 100}, res);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto got = testing::extract(fx.pdf(), static_cast<int>(i), cases[i].target);
    EXPECT_EQ(got.result.paths, cases[i].paths);
  }
}

TEST(ExtractPaths, ReportListsTheFirstFivePatterns) {
  PdfFixture fx;
  QPDFObjectHandle res = PdfFixture::resources({{"/MC0", fx.layer("A")}, {"/MC1", fx.layer("B's")}}, {});
  // Eight sections of four tokens each make the 32 tokens. /MC9 is not in the resources, so only
  // seven patterns are counted, of which five are listed.
  fx.add_page("/OC /MC0 BDC EMC /OC /MC1 BDC EMC /OC /MC0 BDC EMC /OC /MC1 BDC EMC /OC /MC0 BDC EMC "
              "/OC /MC1 BDC EMC /OC /MC0 BDC EMC /OC /MC9 BDC EMC",
              {0, 0, 10, 10}, res);
  auto got = testing::extract(fx.pdf(), 0);
  // The names are listed once each despite the repeats, and a name containing an apostrophe is put
  // in double quotes. No section lines appear because nothing was selected, and no range line
  // because nothing was drawn.
  EXPECT_EQ(got.lines, (Strings{
                           "      페이지 크기: 10.0 x 10.0",
                           "      전체 토큰 수: 32",
                           "      발견된 BDC 패턴 (7개):",
                           "        /MC0 -> A",
                           "        /MC1 -> B's",
                           "        /MC0 -> A",
                           "        /MC1 -> B's",
                           "        /MC0 -> A",
                           "      추출된 레이어 이름 후보: {'A', \"B's\"}",
                           "      추출된 path: 0개",
                       }));
  PdfFixture plain;
  plain.add_page("0 0 m", {0, 0, 10, 10});
  auto none = testing::extract(plain.pdf(), 0);
  EXPECT_EQ(none.lines[2], "      BDC 패턴 없음");
}

// Each failure must return the empty result with its own message and not throw. The lines are
// compared in full, so no page size or token count may be printed for such a page. Content is
// checked before the MediaBox, which is why page 4, lacking both, reports only the content.
TEST(ExtractPaths, UnreadablePagesGiveTheEmptyResult) {
  PdfFixture fx;
  fx.add_page(Strings{}, {0, 0, 10, 10});                         // 0: no content
  fx.add_page("0 0 m", {});                                       // 1: no MediaBox
  fx.add_page("0 0 m", {0, 0, 10});                               // 2: three entries
  QPDFObjectHandle bad = fx.add_page("0 0 m", {0, 0, 10, 10});    // 3: content not a stream
  bad.replaceKey("/Contents", QPDFObjectHandle::newInteger(3));
  fx.add_page(Strings{}, {});                                     // 4: neither
  struct Case {
    std::string name;
    int page;
    Strings lines;
  };
  // Five pages are added, so 0 to 4 are valid and 5 is the first index beyond the end.
  const std::vector<Case> cases = {
      {"no content", 0, {"      [경고] 페이지 컨텐츠가 비어있음"}},
      {"no MediaBox", 1, {"      [경고] MediaBox 없음"}},
      {"short MediaBox", 2, {"      [에러] 페이지 정보 읽기 실패: /MediaBox has 3 entries, not 4"}},
      {"content not a stream", 3,
       {"      [경고] Contents 읽기 실패: object is not a stream", "      [경고] 페이지 컨텐츠가 비어있음"}},
      {"content is checked first", 4, {"      [경고] 페이지 컨텐츠가 비어있음"}},
      {"index beyond the last page", 5, {"      [에러] 페이지 정보 읽기 실패: page index 5 out of range (5 pages)"}},
      {"negative index", -1, {"      [에러] 페이지 정보 읽기 실패: page index -1 out of range (5 pages)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = testing::extract(fx.pdf(), c.page, LayerSelection::named("Cut"));
    EXPECT_FALSE(got.result.readable());
    EXPECT_EQ(got.result.width, 0.0);
    EXPECT_TRUE(got.result.paths.empty());
    EXPECT_EQ(got.lines, c.lines);
  }
}

// Null selects every layer, a text one layer, and a list of texts several; a number is refused,
// alone or inside a list. The displayed form joins names with a comma and a space, and matching
// does not trim, so "Cut " is not "Cut".
TEST(LayerSelectionJson, ReadsNullTextAndLists) {
  EXPECT_TRUE(LayerSelection::from_json(Json()).is_every_layer());
  EXPECT_EQ(LayerSelection::from_json(Json("칼선")).names(), Strings{"칼선"});
  EXPECT_EQ(LayerSelection::from_json(Json::array({"A", "B"})).names(), (Strings{"A", "B"}));
  EXPECT_THROW(LayerSelection::from_json(Json(3)), TypeError);
  EXPECT_THROW(LayerSelection::from_json(Json::array({"A", 1})), TypeError);
  EXPECT_EQ(layer_name_display(LayerSelection::any_of({"A", "B"})), "A, B");
  EXPECT_EQ(layer_name_display(LayerSelection()), "전체");
  EXPECT_EQ(layer_name_display(LayerSelection::named("Cut")), "Cut");
  EXPECT_TRUE(matches_target_layer("x", LayerSelection()));
  EXPECT_FALSE(matches_target_layer("Cut ", LayerSelection::named("Cut")));
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
