// The sheet composition's own arithmetic: offset keys, registration marks.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/nesting_run.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/registration.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/registration_marks.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/sheet_composition.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/sheet_finishing.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace quorvane::creating_nest_pdf {
namespace {

// The angle is rounded before it is wrapped, with halves going away from zero: -90.5 becomes -91
// and then 269, while wrapping first would give 269.5 and end at 270. A negative zero and a full
// turn both key as 0, so one placement angle cannot have two spellings.
TEST(OffsetKey, AnglesAreRoundedAndBroughtIntoOneTurn) {
  const std::pair<double, const char*> cases[] = {
      {90.0, "abc_90"},   {270.0, "abc_270"},     {-90.0, "abc_270"},
      {-90.5, "abc_269"}, {29.9999999, "abc_30"}, {89.9, "abc_90"},
      {360.0, "abc_0"},   {-0.0, "abc_0"},        {720.4, "abc_0"},
      // A half degree read from a matrix keys as the offsets' written one.
      {37.49999999999999, "abc_38"}, {37.5, "abc_38"}};
  for (const auto& [rot, key] : cases) EXPECT_EQ(offset_key("abc", rot), key) << rot;
  // NaN has no place on the turn, so it must raise an error rather than yield a key that no offset
  // could match.
  EXPECT_THROW(offset_key("abc", std::nan("")), ValueError);
  // Huge angles stay within one turn (no integer overflow).
  const int huge = std::stoi(offset_key("abc", -1e300).substr(4));
  // substr(4) drops the "abc_" prefix, leaving the degrees. Only the range is checked, since which
  // degree so large a double lands on carries no meaning.
  EXPECT_GE(huge, 0);
  EXPECT_LT(huge, 360);
}

// The exact key keeps the angle (six decimals, one turn) for copies whose
// angles round alike.
TEST(OffsetKey, TheExactKeyKeepsTheAngle) {
  // Six decimals absorb the noise of a matrix, so 37.49999999999999 reads 37.5, yet 36.8 stays
  // apart from 37, which the rounded key would merge. Wrapping must also hold after rounding:
  // 359.9999999 rounds to 360 and has to come out as 0. The "@" keeps these keys distinct from the
  // "_" ones.
  const std::pair<double, const char*> cases[] = {
      {37.49999999999999, "abc@37.5"}, {36.8, "abc@36.8"}, {-90.0, "abc@270"},
      {270.0, "abc@270"},               {-0.0, "abc@0"},    {359.9999999, "abc@0"}};
  for (const auto& [rot, key] : cases) EXPECT_EQ(exact_offset_key("abc", rot), key) << rot;
  EXPECT_THROW(exact_offset_key("abc", INFINITY), ValueError);
}

// Returns line n, counted from 0, by stepping past n newlines. The last line needs no newline:
// find then gives npos and substr stops at the end of the text. n must be below the number of
// lines, because a failed find makes npos + 1, which is 0, and the search starts over at the first
// line.
std::string line(const std::string& text, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Only a turn and a move are placed; a host's rounded matrix still is one.
TEST(PlacingFault, TurnsAndMovesPassScalesMirrorsAndSkewsDoNot) {
  struct Case {
    const char* transform;
    std::optional<std::string> fault;
  };
  // The columns of the matrix are judged by length, angle and determinant. The rounded 0.8660
  // matrix has columns about 0.99998 long, so the check needs a tolerance. A skew is named ahead
  // of a scale: the 0.8 matrix has a first column of only 0.943, yet its fault is the angle of
  // 87.995345 degrees between the axes.
  const Case cases[] = {
      {"", std::nullopt},
      {"translate(20 5) rotate(30)", std::nullopt},
      {"translate(20 5) scale(1) rotate(-135)", std::nullopt},
      {"matrix(0.8660 0.5 -0.5 0.8660 10 10)", std::nullopt},
      {"translate(20 20) scale(0.5) rotate(30)",
       "a scale (matrix(0.433013 0.25 -0.25 0.433013 20 20), x 0.5, y 0.5)"},
      {"scale(1 2)", "a scale (matrix(1 0 0 2 0 0), x 1, y 2)"},
      {"matrix(0.8 0.5 -0.5 0.8660 0 0)",
       "a skew (matrix(0.8 0.5 -0.5 0.866 0 0), axes 87.995345 degrees apart)"},
      // A mirror keeps its columns' lengths: the figures that tell are the
      // matrix's own and its determinant.
      {"scale(-1 1)", "a mirror (matrix(-1 0 0 1 0 0), determinant -1)"},
      {"translate(40 5) rotate(90) scale(1 -1)", "a mirror (matrix(0 1 1 0 40 5), determinant -1)"},
      {"skewX(10)", "a skew (matrix(1 0 0.176327 1 0 0), axes 80 degrees apart)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transform);
    EXPECT_EQ(placing_fault(parse_transform_to_matrix(c.transform)), c.fault);
  }
}

TEST(RegistrationMarks, CirclesAsThePartPinsThem) {
  const std::string c = circle_marks_content(264, 137, 2.5, 2.0, 5);
  EXPECT_EQ(line(c, 0), "q");
  EXPECT_EQ(line(c, 1), "0 0 0 1 k");
  EXPECT_EQ(line(c, 2), "26.929134 368.503937 m");
  // Four Bezier arcs run anticlockwise from the rightmost point and end where they began. Each
  // control point lies 3.913829 pt along the tangent, which is 0.552285 of the radius, the usual
  // factor for a quarter circle.
  EXPECT_EQ(line(c, 3), "26.929134 372.417766 23.756349 375.590551 19.84252 375.590551 c");
  EXPECT_EQ(line(c, 4), "15.928691 375.590551 12.755906 372.417766 12.755906 368.503937 c");
  EXPECT_EQ(line(c, 5), "12.755906 364.590108 15.928691 361.417323 19.84252 361.417323 c");
  EXPECT_EQ(line(c, 6), "23.756349 361.417323 26.929134 364.590108 26.929134 368.503937 c");
  EXPECT_EQ(line(c, 7), "f");
  // The closing Q pairs with the q of the first line, so the black fill colour does not leak into
  // whatever is drawn after the marks.
  EXPECT_EQ(c.substr(c.size() - 2), "\nQ");
  // With a radius of 4 mm and the extra last argument the centre stays at 19.84252, and only the
  // outline grows: 19.84252 + 11.338583 = 31.181102.
  const std::string second = circle_marks_content(264, 137, 4.0, 2.0, 5, 2.5);
  EXPECT_EQ(line(second, 2), "31.181102 368.503937 m");
  EXPECT_EQ(line(second, 3), "31.181102 374.766063 26.104646 379.84252 19.84252 379.84252 c");
}

// Regions measure y downwards from the sheet's top, while the content measures it upwards, so each
// expected y is the sheet height less the content's y. Both must describe the same shapes, or an
// overlap would be reported where no mark is drawn.
TEST(RegistrationMarks, RegionsAreWhereTheContentDrawsThem) {
  // The first circle of the content: centre (19.84252, 368.503937) in PDF
  // space, on a sheet 137 mm (388.346457 pt) high.
  const std::vector<MarkRegion> circles = circle_mark_regions(264, 137, 2.5, 2.0, 5);
  ASSERT_EQ(circles.size(), 4u);
  EXPECT_EQ(circles[0].corner, "top-left");
  EXPECT_NEAR(circles[0].centre.x, 19.84252, 1e-5);
  EXPECT_NEAR(circles[0].centre.y, 137 * kPointsPerMm - 368.503937, 1e-5);
  EXPECT_NEAR(circles[0].radius, 2.5 * kPointsPerMm, 1e-9);
  EXPECT_EQ(circles[3].corner, "bottom-right");
  // The top-left L: its outer corner at (m - h, m - h) from the top-left.
  const std::vector<MarkRegion> ls = l_mark_regions(210, 297, 20, 1.0, 15, 0);
  // The seven points are the L's six corners and one more on its outer left edge, where the path
  // starts. Index 1 is therefore the outer corner, 15 - 0.5 = 14.5 mm, or 41.102362 pt, from both
  // edges.
  ASSERT_EQ(ls[0].polygon.size(), 7u);
  EXPECT_NEAR(ls[0].polygon[1].x, 41.102362, 1e-5);
  EXPECT_NEAR(ls[0].polygon[1].y, 297 * kPointsPerMm - 800.787402, 1e-5);
}

TEST(RegistrationMarks, OverlapWithAnOutline) {
  // The disc covers 13 to 27 on both axes. The L has its outer corner at (10, 10), arms 3 thick
  // and 60 long, and the disc sits in its inner angle.
  const MarkRegion disc{"top-left", {20, 20}, 7, {}};
  const MarkRegion ell{"top-left", {}, 0, {{10, 13}, {10, 10}, {70, 10}, {70, 13}, {13, 13}, {13, 70}, {10, 70}}};
  auto square = [](double x, double y, double s) {
    return std::vector<geometry::Point>{{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
  };
  struct Case {
    const char* name;
    std::vector<geometry::Point> ring;
    bool disc, ell;
  };
  // Each case needs a different test to succeed. The 60 square has no edge within 7 of the disc's
  // centre, so only containment finds it. The square from x = 25 holds neither the centre nor a
  // corner in the disc, but its edge passes 5 from the centre. The one from x = 27 is exactly
  // tangent, which does not count. Two points enclose no area, even though their line crosses the
  // disc.
  const std::vector<Case> cases = {
      {"far away", square(100, 100, 30), false, false},
      {"the disc inside the part", square(0, 0, 60), true, true},
      {"an edge through the disc", square(25, 0, 40), true, true},
      {"beside the disc, inside the L's arm", square(40, 8, 4), false, true},
      {"inside the L's corner, clear of both", square(14, 14, 0.5), false, false},
      {"touching the disc's edge", square(27, 15, 10), false, false},
      {"too few points", {{0, 0}, {100, 100}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mark_overlaps(disc, c.ring), c.disc);
    EXPECT_EQ(mark_overlaps(ell, c.ring), c.ell);
  }
}

TEST(RegistrationMarks, LShapesAsThePartPinsThem) {
  const std::string l = l_marks_content(210, 297, 20, 1.0, 15, 0);
  const char* expected[] = {"41.102362 797.952756 m", "41.102362 800.787402 l",
                            "99.212598 800.787402 l", "99.212598 797.952756 l",
                            "43.937008 797.952756 l", "43.937008 742.677165 l",
                            "41.102362 742.677165 l", "h f"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(line(l, 2 + i), expected[i]) << i;
  EXPECT_EQ(line(l, 10), "554.173228 797.952756 m");
}

namespace fs = std::filesystem;

// Stand-in finishing steps: save the sheet to the print path, write a cut
// file and answer a report (or fail, when told to).
FinishingSteps fake_finishing(bool fail) {
  // The flag is captured by value because the steps run after this function has returned.
  FinishingSteps steps;
  steps.check_settings = [](const Json&) {};
  steps.save_staged = [fail](QPDF& sheet, QPDFObjectHandle page, const Json& settings, const fs::path& print,
                             const fs::path& cut) -> production::finishing::StagedOutputs {
    // The page handed over must belong to the sheet being saved, so the object identity is
    // compared and not just the content.
    EXPECT_EQ(page.getObjGen(), sheet.getAllPages().front().getObjGen());
    EXPECT_EQ(settings.value("cutlineNames", Json()), Json::array({"CutLine"}));
    pdf::save_atomic(sheet, print);
    std::ofstream(cut) << "cut";
    std::ofstream(cut.parent_path() / "nested_cut_preview.svg") << "<svg/>";
    // The failure comes after all three files are written, as a late check would, so the caller
    // meets an error with outputs already on disk.
    if (fail) throw RuntimeError("인쇄/칼선 PDF 크기·원점 불일치(저장 후): x");
    // Only part of this report reaches the layer summary: the first item of each display_order
    // pair becomes a layer name, while assign and the parts count are dropped.
    return {Json{
        {"display_order",
         Json::array({Json::array({"화이트", 3}), Json::array({"RegisterMark", "marks"})})},
        {"assign", Json::object()},
        {"cut_pdf", {{"parts", 2}, {"summary", {{"strokes", 4}}}}},
        {"pdfx4_issues", Json::array()},
        {"print_cut_separations", Json::array({"page 1: Separation CutLine"})},
        {"cut_pdf_issues", Json::array()},
        {"output_intent", {{"identifier", "Custom"}}},
        {"cut_preview", {{"path", (cut.parent_path() / "nested_cut_preview.svg").string()}}}}, {}};
  };
  return steps;
}

TEST(Finishing, TheSheetGoesThroughTheFinishingEntryAndTheSummaryIsOneLine) {
  testing::TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  // A job id, so that the part is found (and placed) under queued/.
  const std::string job = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(testing::make_nest_jobs(hot, {{job}}));
  const fs::path run = testing::write_nesting_run(
      hot, "r1",
      testing::nested_result_svg({{job, testing::flattened_points(hot, job), "translate(5,5)"}},
                                 60, 40));
  // Stale content, so that the later comparison can succeed only if the run really rewrites the
  // summary.
  std::ofstream(run / "nested.layers.json") << "old";
  NestingParams p;
  p.process_id = "r1";
  p.hotfolder = hot.string();
  p.ratio = 0.1;
  p.finalize = {{"cutlineNames", Json::array({"CutLine"})}};
  // The group form's offset, as calculate_offset_pos gives it: the cut box's
  // corner on the page, less the outline's 0.1 pt offset.
  p.offsets_data = Json::array({{{"polygon_id", job}, {"rotate", 0.0}, {"x", 9.9}, {"y", 19.9}}});
  LogCapture logs;
  // The optional lets one set of steps be withdrawn and another installed within the same test,
  // without nesting scopes.
  std::optional<ScopedFinishingSteps> finishing;
  finishing.emplace(fake_finishing(false));
  ASSERT_EQ(process_nesting(p), 0) << logs.text();
  // The summary is compared as text, so key order and spacing count too. The preview's full path
  // is cut down to its file name, which keeps the entry valid if the run folder is moved.
  EXPECT_EQ(
      read_file(run / "nested.layers.json"),
      "{\"version\": 2, \"cut_mode\": \"qv\", \"layers\": [\"화이트\", \"RegisterMark\"], "
      "\"cut_pdf\": "
      "\"nested_cut.pdf\", \"pdfx4_issues\": [], \"print_cut_separations\": [\"page 1: Separation "
      "CutLine\"], "
      "\"cut_pdf_issues\": [], \"output_intent\": {\"identifier\": \"Custom\"}, \"cut_preview\": "
      "\"nested_cut_preview.svg\"}");
  EXPECT_TRUE(testing::qpdf_check(run / "nested.pdf").ok());
  // The count in the message comes from the single entry of print_cut_separations.
  EXPECT_NE(logs.text().find("[creating_nest_pdf] [finalize] 인쇄 PDF 에 칼선 별색 남음 1건"),
            std::string::npos);
  EXPECT_EQ(logs.text().find("summary"), std::string::npos);

  // A failing finishing deletes nothing (the finishing entry renames its
  // files only after a whole run) and writes no new layer summary.
  const std::string summary = read_file(run / "nested.layers.json");
  finishing.reset();
  finishing.emplace(fake_finishing(true));
  // The exception from the steps is turned into the return value 1 and does not escape
  // process_nesting.
  EXPECT_EQ(process_nesting(p), 1);
  EXPECT_EQ(read_file(run / "nested.layers.json"), summary);

  // A plain run removes the finishing outputs of the earlier one.
  p.finalize = Json::object();
  // The failing steps are still installed, so a result of 0 also shows that an empty finalize
  // never calls save_staged.
  ASSERT_EQ(process_nesting(p), 0) << logs.text();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(run)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the exact list is
  // compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"nested.pdf", "nested_result.svg"}));
}

// The entry takes the offsets as its eighth parameter or by the keyword
// "offsets_data"; "offsets" is the request's key, never the entry's.
TEST(ProcessNestingEntry, TheOffsetsUnderTheEntrysKey) {
  testing::TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const std::string job = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(testing::make_nest_jobs(hot, {{job}}));
  testing::write_nesting_run(
      hot, "r1",
      testing::nested_result_svg({{job, testing::flattened_points(hot, job), "translate(5,5)"}}, 60, 40));
  ModuleRegistry registry;
  register_creating_nest_pdf(registry);
  // Going through the registry exercises the binding of positional and keyword arguments, which a
  // direct C++ call to process_nesting would bypass.
  const EntryFn& entry = registry.entry("quorvane_tool.mods.creating_nest_pdf", "process_nesting");
  const Json offsets = Json::array({{{"polygon_id", job}, {"rotate", 0.0}, {"x", 9.9}, {"y", 19.9}}});
  const Call calls[] = {
      Call{Json::array({"r1", hot.string(), 0.1, 1.0, true, 10, 2.5, offsets})},
      Call{Json::array({"r1", hot.string()}), Json{{"ratio", 0.1}, {"offsets_data", offsets}}},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(text_form(call.args));
    // A fresh capture for each call keeps the first call's message from satisfying the check on
    // the second.
    LogCapture logs;
    EXPECT_EQ(entry(call), 0) << logs.text();
    EXPECT_NE(logs.text().find("[process_nesting] Loaded 1 offsets from args (direct)"), std::string::npos)
        << logs.text();
  }
  LogCapture quiet;
  // An unknown keyword has to be an error: if it were ignored, the run would go on without the
  // offsets and give no sign of it.
  EXPECT_THROW(entry(Call{Json::array({"r1", hot.string()}), Json{{"offsets", offsets}}}), TypeError);
}

}  // namespace
}  // namespace quorvane::creating_nest_pdf
