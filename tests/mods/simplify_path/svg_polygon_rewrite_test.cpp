// One cut-line SVG rewritten into the flattened polygon SVG (and the
// path-preserving variant).

#include "quorvane_tool/mods/simplify_path/svg_polygon_rewrite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/simplify_path/line_simplify.hpp"
#include "quorvane_tool/mods/simplify_path/nested_polygons.hpp"
#include "quorvane_tool/mods/simplify_path/path_commands.hpp"
#include "tests/mods/simplify_path/cutline_svgs.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::simplify_path {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::cutline_metadata;
using testing::cutline_svg;
using testing::path_element;
using testing::read_file;
using testing::rounded_rect_d;
using testing::square_d;
using testing::TempDir;

// The tolerance these cases were written for (a looser one than the request's).
PolygonRewriteOptions coarse() {
  PolygonRewriteOptions o;
  o.line_epsilon = 1.0;
  return o;
}

// Everything one conversion leaves behind: the returned counts, the text printed, the log lines,
// and the output file read back.
struct Rewrite {
  RewriteCounts counts;
  std::string out;
  std::vector<std::string> log;
  std::string file;
};

// Writes the input as job.svg and reads job_flattened.svg next to it, so a second call with the
// same directory replaces the files of the first. The sink and the log are declared before the
// redirect and are copied while still active.
Rewrite rewrite(const TempDir& dir, const std::string& svg, PolygonRewriteOptions o = coarse()) {
  const fs::path src = dir.write("job.svg", svg);
  CaptureStream sink;
  LogCapture log;
  StdoutRedirect redirect(sink);
  Rewrite r;
  r.counts = convert_svg_paths_to_polygons(src, o);
  r.out = sink.text;
  r.log = log.lines();
  r.file = read_file(dir.path() / "job_flattened.svg");
  return r;
}

// Returns the message of whatever standard exception the conversion throws, or a fixed text when
// it succeeds, so that a test can compare both outcomes as strings. It does not read the output
// file; tests that care look at it themselves.
std::string failure_of(const TempDir& dir, const std::string& svg, PolygonRewriteOptions o = coarse()) {
  const fs::path src = dir.write("job.svg", svg);
  CaptureStream sink;
  StdoutRedirect redirect(sink);
  try {
    convert_svg_paths_to_polygons(src, o);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(converted)";
}

TEST(ConvertSvgPathsToPolygons, CutLineBecomesPolygonsWithMetadataKept) {
  TempDir dir;
  const std::string body = "  <g id=\"layer\">\n" + path_element("cut", rounded_rect_d(10, 10, 60, 40, 8)) +
                           "  </g>\n  <path id=\"empty\" d=\"\"/>\n" + path_element("line", "M 0 0 L 10 0");
  const Rewrite r = rewrite(dir, cutline_svg(body));
  // Two paths were converted and one polygon was made. The path with an empty d is not counted,
  // while the two-point line is counted but yields no polygon and stays a path in the file.
  EXPECT_EQ(r.counts, (RewriteCounts{2, 1}));
  // Everything but the converted path is as it was read, the metadata byte for byte.
  EXPECT_THAT(r.file, HasSubstr(cutline_metadata()));
  EXPECT_EQ(r.file.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                         "version=\"1.1\" viewBox=\"0 0 200.000000 100.000000\"",
                         0),
            0u);
  // The other attributes move over in their old order, and points takes the place of d.
  EXPECT_THAT(r.file, HasSubstr("<g id=\"layer\">\n  <polygon id=\"cut\" fill=\"none\" stroke=\"black\" "
                                "stroke-width=\"0.005000\" points=\""));
  // The straight sides stay where they were; only the corners' chords move out.
  EXPECT_THAT(r.file, HasSubstr(" 18.0,10.0 62.0,10.0 "));
  EXPECT_THAT(r.file, HasSubstr(" 62.0,50.0 18.0,50.0 "));
  EXPECT_THAT(r.file, HasSubstr("<path id=\"empty\" d=\"\"/>"));
  // Dropping two characters removes the element's indentation, so the match does not depend on the
  // white space before it.
  EXPECT_THAT(r.file, HasSubstr(path_element("line", "M 0 0 L 10 0").substr(2)));
  EXPECT_THAT(r.out, HasSubstr("\n============================================================\nPath 1 → Polygon 1\n"));
  // The number in the header is given before the outcome is known: the line is announced as
  // Polygon 2 and then gets the warning that it has no usable points.
  EXPECT_THAT(r.out, HasSubstr("Path 2 → Polygon 2\n"));
  EXPECT_THAT(r.out, HasSubstr("⚠ 경고: 유효한 polygon 점이 없음\n"));
  EXPECT_THAT(r.out, HasSubstr("\n중첩 폴리곤 제거 중...\n============================================================\n"
                               "  중첩 확인할 폴리곤이 1개 이하입니다.\n"));
  EXPECT_THAT(r.out, HasSubstr("변환된 path: 2개\n생성된 polygon: 1개\n원본 베지어 곡선: 4개\n"));
  EXPECT_THAT(r.out, HasSubstr("\n저장됨: " + (dir.path() / "job_flattened.svg").string() + "\n"));
  EXPECT_TRUE(r.log.empty());
}

TEST(ConvertSvgPathsToPolygons, OutlinesOfOnePathGetPartIdsAndNestedOnesGo) {
  TempDir dir;
  // An outer square holding a smaller one (a hole), and a second part apart.
  const std::string d = square_d(0, 0, 50) + " " + square_d(10, 10, 10) + " " + square_d(100, 0, 20);
  const Rewrite r = rewrite(dir, cutline_svg(path_element("cut", d)));
  // The returned count is taken after the nested square is gone, whereas the printed summary below
  // still says 3 polygons and 12 points, because it comes before the removal.
  EXPECT_EQ(r.counts, (RewriteCounts{1, 2}));
  EXPECT_THAT(r.file, HasSubstr("<polygon id=\"cut_part1\" fill=\"none\" stroke=\"black\" stroke-width=\"0.005000\" "
                                "points=\"0.0,0.0 50.0,0.0 50.0,50.0 0.0,50.0\"/>"));
  EXPECT_THAT(r.file, Not(HasSubstr("cut_part2")));
  // Part numbers are given before nesting is resolved, so the third outline keeps its number and
  // the sequence shows a gap.
  EXPECT_THAT(r.file, HasSubstr("<polygon id=\"cut_part3\""));
  EXPECT_THAT(r.out, HasSubstr("생성된 polygon: 3개\n총 점 개수: 12개\n"));
  EXPECT_THAT(r.out, HasSubstr("  Polygon 2이 Polygon 1 안에 포함되어 제거됨\n\n제거된 중첩 polygon: 1개\n남은 polygon: 2개\n"));
  // Kept when asked to.
  PolygonRewriteOptions keep = coarse();
  // Same input with the removal switched off: the hole survives, and the step's heading is not
  // printed either.
  keep.remove_nested = false;
  const Rewrite all = rewrite(dir, cutline_svg(path_element("cut", d)), keep);
  EXPECT_EQ(all.counts.polygon_count, 3);
  EXPECT_THAT(all.out, Not(HasSubstr("중첩 폴리곤 제거 중")));
}

TEST(ConvertSvgPathsToPolygons, AnOutlineStickingOutOfAConcavePartIsKept) {
  TempDir dir;
  const std::string u = "M 0 0 L 30 0 L 30 30 L 20 30 L 20 10 L 10 10 L 10 30 L 0 30 Z";
  // All three vertices lie inside the arms of the U, but the edge at y = 20 crosses the open notch
  // from x = 10 to 20. Testing vertices alone would delete this part.
  const std::string across = "M 5 20 L 25 20 L 5 25 Z";
  const Rewrite r = rewrite(dir, cutline_svg(path_element("u", u) + path_element("across", across)));
  EXPECT_EQ(r.counts.polygon_count, 2);
  EXPECT_THAT(r.file, HasSubstr("id=\"across\""));
}

TEST(ConvertSvgPathsToPolygons, PolygonCountIsWhatThisCallWrote) {
  TempDir dir;
  // The input already holds two polygons inside the new one: they go, and the
  // count stays the one polygon written (never below zero).
  const std::string body = "  <polygon points=\"10,10 20,10 20,20\"/>\n  <polygon points=\"30,30 40,30 40,40\"/>\n" +
                           path_element("cut", square_d(0, 0, 100));
  const Rewrite r = rewrite(dir, cutline_svg(body));
  EXPECT_EQ(r.counts, (RewriteCounts{1, 1}));
  // The printed lines count the whole document: three polygons less two leaves one. The returned
  // count covers what this call wrote, and here both happen to be 1.
  EXPECT_THAT(r.out, HasSubstr("제거된 중첩 polygon: 2개\n남은 polygon: 1개\n"));
  EXPECT_THAT(r.file, Not(HasSubstr("10,10 20,10")));
}

TEST(ConvertSvgPathsToPolygons, DocumentWithoutDefaultNamespace) {
  TempDir dir;
  const Rewrite r = rewrite(dir, cutline_svg(path_element("cut", square_d(0, 0, 10)), false));
  EXPECT_EQ(r.counts, (RewriteCounts{1, 1}));
  // Without a default namespace on the root, the new element has to declare the SVG namespace
  // itself.
  EXPECT_THAT(r.file, HasSubstr("<polygon xmlns=\"http://www.w3.org/2000/svg\" id=\"cut\""));
}

TEST(ConvertSvgPathsToPolygons, FixedAndAdaptiveOffsets) {
  TempDir dir;
  const std::string d = rounded_rect_d(10, 10, 60, 40, 8);
  PolygonRewriteOptions fixed = coarse();
  fixed.offset_px = 0.5;
  const Rewrite f = rewrite(dir, cutline_svg(path_element("cut", d)), fixed);
  EXPECT_THAT(f.out, HasSubstr("\n[3단계] 폴리곤 외부 확장 (0.5px)\n폴리곤 확장:\n  offset: 0.5px\n"));
  EXPECT_THAT(f.file, HasSubstr("points=\""));
  // The top side was at y = 10, so an offset of 0.5 puts it at 9.5.
  EXPECT_THAT(f.file, HasSubstr(",9.5 "));  // the top side moved out by half a unit
  EXPECT_TRUE(f.log.empty());

  // Adaptive: k times the larger of the tolerance and the measured chord error.
  double chord_dev = 0.0;
  {
    // The measuring call prints as well. Its own sink and the inner scope keep that text away from
    // the test output and end the redirection before rewrite starts another.
    CaptureStream quiet;
    StdoutRedirect redirect(quiet);
    // Uses the same 4 samples and 0.1 tolerance as the adaptive run below. With other values the
    // expected log line would carry a different deviation.
    chord_dev = simplify_path_commands(parse_path_data(d), 4, 0.1).second;
  }
  // The next expectation needs the chord error to be the larger of the two. Four samples on a
  // corner of radius 8 bow by about 8 * (1 - cos 11.25°) = 0.154, which is above 0.1.
  ASSERT_GT(chord_dev, 0.1);
  PolygonRewriteOptions adaptive = coarse();
  adaptive.bezier_samples = 4;
  adaptive.line_epsilon = 0.1;
  adaptive.offset_adaptive = true;
  adaptive.offset_k = 0.7;
  const Rewrite a = rewrite(dir, cutline_svg(path_element("cut", d)), adaptive);
  const std::string adaptive_text = format_fixed(0.7 * chord_dev, 4);
  EXPECT_THAT(a.log, ElementsAre("[AdaptiveOffset] job path1: chord_dev=" + format_fixed(chord_dev, 4) +
                                 " eps=0.1 dominant=chord(대형) | fixed=0.0 vs adaptive=" + adaptive_text +
                                 " → effective=" + adaptive_text));
  // A floor above it wins; small deviations fall back to k times the tolerance.
  adaptive.offset_px = 0.5;
  // The adaptive value is about 0.7 * 0.154 = 0.11, so the fixed 0.5 is larger and is used.
  EXPECT_THAT(rewrite(dir, cutline_svg(path_element("cut", d)), adaptive).log[0],
              HasSubstr(" → effective=0.5000"));
  adaptive.offset_px = 0.0;
  // With 200 samples the corner chords deviate by far less than 0.1, so the tolerance decides: 0.7
  // * 0.1 = 0.07.
  adaptive.bezier_samples = 200;
  const Rewrite small = rewrite(dir, cutline_svg(path_element("cut", d)), adaptive);
  EXPECT_THAT(small.log[0], HasSubstr("dominant=epsilon | fixed=0.0 vs adaptive=0.0700 → effective=0.0700"));
  // The log rounds to four decimals, but this heading prints the double in full, and 0.7 * 0.1 is
  // not exactly 0.07 in binary.
  EXPECT_THAT(small.out, HasSubstr("\n[3단계] 폴리곤 외부 확장 (0.06999999999999999px)\n"));
  // k of 0 turns the adaptive offset off; a negative fixed offset is never applied.
  adaptive.offset_k = 0.0;
  adaptive.offset_px = -1.0;
  const Rewrite off = rewrite(dir, cutline_svg(path_element("cut", d)), adaptive);
  // With k at 0 the log stays empty, and the missing third stage shows that the fixed -1.0 was not
  // used to shrink the outline.
  EXPECT_TRUE(off.log.empty());
  EXPECT_THAT(off.out, Not(HasSubstr("[3단계]")));
}

TEST(ConvertSvgPathsToPolygons, DenseOutlinesOfTheSourceAreThinned) {
  TempDir dir;
  // The raster road's cut line: one polygon of thousands of points, 4 decimals.
  std::string dense;
  for (int i = 0; i < 4000; ++i) {
    const double a = 2 * std::numbers::pi * i / 4000;
    if (!dense.empty()) dense += ' ';
    dense += format_fixed(5.5 + 5 * std::cos(a), 4) + "," + format_fixed(5.5 + 5 * std::sin(a), 4);
  }
  const Rewrite r = rewrite(dir, cutline_svg("  <polygon fill=\"none\" points=\"" + dense + "\"/>\n"));
  // The 8 is the length of the text points=" itself, so start is the first character of the value,
  // and the value runs to the next quote.
  const std::size_t start = r.file.find("points=\"") + 8;
  const std::vector<Point> kept = parse_polygon_points(r.file.substr(start, r.file.find('"', start) - start));
  // Thinned at the 1.0 that coarse() sets, a circle of radius 5 would keep about nine points. More
  // than 20 therefore shows that a source polygon is thinned with a finer tolerance than
  // line_epsilon.
  EXPECT_GT(kept.size(), 20u);
  EXPECT_LT(kept.size(), 200u);  // as the cut-line step thins it, not 4000
  // Kept points must still lie on the circle; 0.01 is far wider than the rounding to four decimals
  // in the input.
  for (const Point& p : kept) EXPECT_NEAR(std::hypot(p.x - 5.5, p.y - 5.5), 5.0, 0.01);
  EXPECT_THAT(r.out, HasSubstr("기존 polygon 단순화: 4000 → " + std::to_string(kept.size()) + "개 점\n"));
  EXPECT_THAT(r.file, HasSubstr("fill=\"none\""));

  // Small polygons stay as they are; one beyond the coordinate bound fails the file.
  EXPECT_THAT(rewrite(dir, cutline_svg("  <polygon points=\"0,0 10,0 10,10 0,10\"/>\n")).file,
              HasSubstr("points=\"0,0 10,0 10,10 0,10\""));
  EXPECT_THAT(failure_of(dir, cutline_svg("  <polygon points=\"0,0 1e12,0 0,1e12 0,5\"/>\n")),
              HasSubstr("beyond the limit"));
}

TEST(ConvertSvgPathsToPolygons, FailuresLeaveTheOutputAlone) {
  TempDir dir;
  // An output from an earlier run is already in place, so a failing conversion that truncated or
  // replaced it would show.
  const fs::path out = dir.write("job_flattened.svg", "older");
  // Each entity repeats the previous one ten times. Starting from 10 characters, the ninth level
  // would expand to a billion, so the document has to be refused before it is expanded.
  const std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n <!ENTITY a \"aaaaaaaaaa\">\n <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
      " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
      " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
      " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n"
      " <!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n]>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M 0 0 &i;\"/></svg>\n";
  struct Case {
    const char* name;
    std::string svg;
    std::string message;  // a prefix
  };
  // The cases fail at different stages: reading the XML, parsing path data, checking coordinates,
  // and reading polygons the source already holds. In the first, the letters are listed once each
  // and sorted, although m comes first and l appears twice.
  const std::vector<Case> cases = {
      {"relative commands", cutline_svg(path_element("cut", "m 0 0 l 10 0 l 0 10 z")),
       "unsupported path command(s) ['l', 'm']"},
      {"unclosed tags", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g><path d=\"M 0 0 L 1 1 L 1 0 Z\">", ""},
      {"entity bomb", bomb, ""},
      {"coordinate beyond the bound", cutline_svg(path_element("cut", "M 0 0 L " + std::string(310, '9') + " 0 L 0 1 Z")),
       "coordinate out of range"},
      {"coordinate near the bound", cutline_svg(path_element("cut", "M 0 0 L 1000000000.5 0 L 0 1 Z")),
       "outline coordinate 1000000000.5 is beyond the limit"},
      {"unreadable existing polygon", cutline_svg("  <polygon points=\"1 2 3\"/>\n" + path_element("c", square_d(0, 0, 9))),
       "not enough values to unpack"},
  };
  for (const Case& c : cases) {
    const std::string message = failure_of(dir, c.svg);
    EXPECT_NE(message, "(converted)") << c.name;
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
    // Checked after each case, so the row that touched the file is the one named.
    EXPECT_EQ(read_file(out), "older") << c.name;
  }
}

TEST(ConvertSvgPathsToPolygons, FilesOverThePointBudgetFail) {
  TempDir dir;
  // Three paths of 6 commands besides 4 curves of 20 samples: 86 points each once sampled.
  const std::string body = path_element("a", rounded_rect_d(0, 0, 20, 20, 4)) +
                           path_element("b", rounded_rect_d(30, 0, 20, 20, 4)) +
                           path_element("c", rounded_rect_d(60, 0, 20, 20, 4));
  PolygonRewriteOptions o = coarse();
  // The budget covers the file as a whole, not one path: 6 + 4 * 20 = 86 points for each of three
  // paths. A total of exactly 258 is accepted, and a limit of 257 fails the same input.
  o.max_points = 3 * 86;
  EXPECT_EQ(rewrite(dir, cutline_svg(body), o).counts.polygon_count, 3);
  o.max_points = 3 * 86 - 1;
  EXPECT_EQ(failure_of(dir, cutline_svg(body), o), "file too large: more than 257 points after sampling");
}

TEST(ConvertSvgPathsToPolygons, NegativeToleranceIsRefused) {
  TempDir dir;
  PolygonRewriteOptions o = coarse();
  o.line_epsilon = -0.1;
  // The bad option is refused with a message naming it and its value, even though the SVG itself
  // is fine.
  EXPECT_EQ(failure_of(dir, cutline_svg(path_element("cut", square_d(0, 0, 10))), o),
            "line_epsilon must be 0 or more, not -0.1");
}

TEST(SimplifySvgPaths, PathsStayPathsWithSimplifiedData) {
  TempDir dir;
  const fs::path src = dir.write("art.final.svg", cutline_svg(path_element("a", rounded_rect_d(0, 0, 50, 30, 5)) +
                                                             "  <path id=\"none\"/>\n" +
                                                             path_element("b", square_d(60, 0, 10))));
  CaptureStream sink;
  StdoutRedirect redirect(sink);
  // With no output path given, the name is built from the source by replacing the last extension
  // alone, so art.final.svg becomes art.final_simplified.svg.
  const auto [beziers, lines] = simplify_svg_paths(src, std::nullopt, 20, 0.1);
  const std::string file = read_file(dir.path() / "art.final_simplified.svg");
  EXPECT_EQ(beziers, 4u);
  EXPECT_GT(lines, 8u);
  EXPECT_THAT(file, HasSubstr(cutline_metadata()));
  EXPECT_THAT(file, HasSubstr("<path id=\"none\"/>"));
  // The square has nothing to thin, but its data is still rewritten in the writer's form, with a
  // decimal on each number.
  EXPECT_THAT(file, HasSubstr("<path id=\"b\" d=\"M 60.0 0.0 L 70.0 0.0 L 70.0 10.0 L 60.0 10.0 Z\" fill=\"none\""));
  // The path without a d attribute takes no number, so the third element is reported as Path 2.
  EXPECT_THAT(sink.text, HasSubstr("\nPath 2\n"));
  EXPECT_THAT(sink.text, HasSubstr("원본 베지어 곡선: 4개\n최종 직선 개수: " + std::to_string(lines) + "개\n"));

  // The first path is valid and the second is not. No output may appear, so the work done on the
  // first must not reach the disk before the second is read.
  const fs::path bad = dir.write("bad.svg", cutline_svg(path_element("a", square_d(0, 0, 5)) +
                                                       path_element("b", "m 0 0 l 1 1 l 1 0 z")));
  EXPECT_THROW(simplify_svg_paths(bad), ValueError);
  EXPECT_FALSE(fs::exists(dir.path() / "bad_simplified.svg"));
}

}  // namespace
}  // namespace quorvane::simplify_path

namespace quorvane::simplify_path {
namespace {

// An outline past the coordinate bound, as read or once the offset pushed it
// there, fails the file where it is made, with the message the nesting input
// would give, for paths and for the polygons a source already holds; no
// output is written.
TEST(ConvertSvgPathsToPolygons, OutlinesPastTheCoordinateBoundFailTheFile) {
  TempDir dir;
  PolygonRewriteOptions pushed = coarse();
  // The square and the source polygon are small as read; moving them out by 1e9 is what takes them
  // past the bound. The last case uses default options and is already too large in the input.
  pushed.offset_px = 1e9;
  const std::vector<std::pair<std::string, PolygonRewriteOptions>> cases = {
      {path_element("cut", square_d(10, 10, 20)), pushed},
      {"  <polygon points=\"10,10 30,10 30,30 10,30\"/>\n", pushed},
      {path_element("cut", "M 0 0 L 2000000000 0 L 0 10 Z"), {}},
  };
  for (const auto& [body, o] : cases) {
    const std::string message = failure_of(dir, cutline_svg(body), o);
    EXPECT_THAT(message, HasSubstr("is beyond the limit of ±")) << body;
    EXPECT_EQ(message.rfind("outline coordinate ", 0), 0u) << message;
    // No case here succeeds, so the output must still be absent after each one in the shared
    // directory.
    EXPECT_FALSE(fs::exists(dir.path() / "job_flattened.svg"));
  }
}

// A source's own polygon (the raster road's cut line) moves out by the asked
// offset, fixed or adaptive, as a path's outline does.
TEST(ConvertSvgPathsToPolygons, SourcePolygonsTakeTheAskedOffset) {
  TempDir dir;
  const std::string svg = cutline_svg("  <polygon points=\"10,10 30,10 30,30 10,30\"/>\n");
  PolygonRewriteOptions fixed = coarse();
  fixed.offset_px = 0.5;
  PolygonRewriteOptions adaptive = coarse();
  adaptive.offset_adaptive = true;
  // A source polygon has no curves to measure, so the tolerance sets the distance: 2.0 * 0.25 =
  // 0.5, the same as the fixed case. One set of expectations therefore serves both.
  adaptive.offset_k = 2.0;
  adaptive.line_epsilon = 0.25;
  for (const PolygonRewriteOptions& o : {fixed, adaptive}) {
    const Rewrite r = rewrite(dir, svg, o);
    const std::size_t start = r.file.find("points=\"") + 8;
    const std::vector<Point> ring = parse_polygon_points(r.file.substr(start, r.file.find('"', start) - start));
    ASSERT_EQ(ring.size(), 4u) << r.file;
    for (const Point& p : ring) {
      // The square is centred on (20,20) with a half side of 10, so each corner moves to 10.5 from
      // the centre on both axes. The absolute value covers 9.5 and 30.5 alike.
      EXPECT_NEAR(std::fabs(p.x - 20.0), 10.5, 1e-9);
      EXPECT_NEAR(std::fabs(p.y - 20.0), 10.5, 1e-9);
    }
  }
}

}  // namespace
}  // namespace quorvane::simplify_path
