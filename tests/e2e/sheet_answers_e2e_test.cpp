// What creating_nest_pdf answers the host, through the daemon: a finishing
// run that fails keeps the earlier finished set byte for byte, parts off the
// sheet and parts nested with a scale are named, every failure has a result
// line of its request with the reason, and the finishing settings are
// checked before anything is composed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/svg_transform.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/render_extent.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr double kMm = 72.0 / 25.4;
const std::string kJob = "0123456789abcdef0123456789ab5811";
const std::string kGone = "0123456789abcdef0123456789ab58ff";
const std::string kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const std::string kSrgb = "/usr/share/color/icc/colord/sRGB.icc";
const std::vector<std::string> kFinished = {"nested.pdf", "nested_cut.pdf", "nested_cut_preview.svg",
                                            "nested.layers.json"};

struct Spot {
  std::string id;
  double x, y;  // where the outline's top-left goes, in units
};

// The host's pre-transformed nesting result: the job's outline moved so its
// top-left lies at each spot.
std::string placed_svg(const fs::path& hot, const std::vector<Spot>& spots, const std::string& view_box) {
  const std::vector<geometry::Point> pts = creating_nest_pdf::parse_points_attr(flattened_points(hot, kJob));
  double x0 = 1e18, y0 = 1e18;
  for (const geometry::Point& q : pts) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + view_box + "\">\n";
  for (const Spot& s : spots) {
    std::string placed;
    for (const geometry::Point& q : pts)
      placed += format_float(q.x - x0 + s.x) + "," + format_float(q.y - y0 + s.y) + " ";
    out += "  <polygon data-uuid=\"" + s.id + "\" data-rotation=\"0\" points=\"" + placed + "\"/>\n";
  }
  return out + "</svg>\n";
}

Json finalize_settings() {
  return {{"layers", Json::array({{{"name", "Design"}, {"fixed", false}}, {{"name", "CutContour"}, {"fixed", true}}})},
          {"cutlineNames", Json::array({"칼선"})},
          {"outputProfile", {{"path", kCmyk}, {"sha256", sha256_hex(read_file(kCmyk))}, {"description", "GS CMYK"}}},
          {"srgbProfilePath", kSrgb}};
}

// One request's answer: its exit code and its result line (with `success`).
using Answer = testing::RequestAnswer;
using testing::answers;

std::map<std::string, std::string> finished_set(const fs::path& run) {
  std::map<std::string, std::string> out;
  for (const std::string& name : kFinished) out[name] = read_file(run / name);
  return out;
}

class SheetAnswersE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(make_nest_jobs(hot, {{kJob}})); }
  TempDir tmp;
  fs::path hot = tmp.path() / "hot";
};

// After a good finishing run, finishing runs that end 1 (a part's PDF gone,
// a part under a mark, a part off the sheet, a profile that does not match)
// leave the four finished files as they were, byte for byte.
TEST_F(SheetAnswersE2E, AFailingFinishingRunKeepsTheEarlierFinishedSet) {
  const fs::path run = write_nesting_run(hot, "fin", placed_svg(hot, {{kJob, 10, 10}, {kJob + "_2", 30, 15}}, "0 0 60 40"));
  const ToolRun good = run_tool({"daemon"}, convert_request("good", sheet_args(hot, "fin", finalize_settings())));
  ASSERT_EQ(answers(good)["good"].exit_code, 0) << good.out << good.err;
  const std::map<std::string, std::string> before = finished_set(run);
  for (const auto& [name, bytes] : before) ASSERT_FALSE(bytes.empty()) << name;

  Json mismatched = finalize_settings();
  mismatched["outputProfile"]["sha256"] = std::string(64, '0');
  struct Case {
    std::string name;
    std::string nested;  // the nesting result of the failing run
    Json finalize;
    std::string named;   // the answer's list that names the part, and the part
    std::string part;
  };
  const std::vector<Case> cases = {
      {"a part's PDF is gone", placed_svg(hot, {{kJob, 10, 10}, {kGone, 30, 15}}, "0 0 60 40"), finalize_settings(),
       "left_off", kGone},
      {"a part under a mark", placed_svg(hot, {{kJob + "_1", 0.2, 0.2}, {kJob, 30, 15}}, "0 0 60 40"),
       finalize_settings(), "under_marks", kJob + "_1"},
      {"a part off the sheet", placed_svg(hot, {{kJob, 10, 10}, {kJob + "_3", 55, 15}}, "0 0 60 40"),
       finalize_settings(), "off_sheet", kJob + "_3"},
      {"a profile that does not match", placed_svg(hot, {{kJob, 10, 10}}, "0 0 60 40"), mismatched, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(run / "nested_result.svg", std::ios::binary | std::ios::trunc) << c.nested;
    const ToolRun bad = run_tool({"daemon"}, convert_request("bad", sheet_args(hot, "fin", c.finalize)));
    Answer a = answers(bad)["bad"];
    EXPECT_EQ(a.exit_code, 1) << bad.out << bad.err;
    ASSERT_TRUE(a.line.is_object()) << bad.out;
    EXPECT_EQ(a.lines, 1);
    EXPECT_EQ(a.line["success"], false);
    EXPECT_FALSE(a.line.value("error", "").empty());
    if (!c.named.empty()) {
      EXPECT_EQ(a.line["files"], Json::array()) << a.line;
      ASSERT_EQ(a.line[c.named].size(), 1u) << a.line;
      EXPECT_EQ(a.line[c.named][0]["part"], c.part);
      EXPECT_THAT(a.line["error"].get<std::string>(), HasSubstr("nothing was written"));
    } else {
      EXPECT_THAT(a.line["error"].get<std::string>(), HasSubstr("outputProfile: 출력 프로파일 sha256 불일치"));
    }
    EXPECT_EQ(finished_set(run), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(run)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), kFinished.size() + 1) << "temporaries left behind";
  }
}

// Parts whose nested outline leaves the page are named and the request ends 1
// (the plain sheet is still written, as with parts under marks); so are
// parts of a result whose viewBox is far smaller than the outlines.
TEST_F(SheetAnswersE2E, PartsOffTheSheetAreNamed) {
  // An 850 pt page (82.165 units of content plus 5 mm padding twice), one
  // outline starting at 806 pt and reaching past the edge, one well inside.
  const double w = (850 - 10 * kMm) / 10;
  write_nesting_run(hot, "edge", placed_svg(hot, {{kJob, 10, 5}, {kJob + "_edge", (806 - 5 * kMm) / 10, 5}},
                                            "0 0 " + format_float(w) + " 40"));
  write_nesting_run(hot, "tiny", placed_svg(hot, {{kJob, 10, 5}, {kJob + "_2", 30, 5}}, "0 0 0.01 0.01"));
  const ToolRun tool = run_tool({"daemon"}, convert_request("edge", sheet_args(hot, "edge")) +
                                                convert_request("tiny", sheet_args(hot, "tiny")));
  std::map<std::string, Answer> a = answers(tool);
  EXPECT_EQ(a["edge"].exit_code, 1) << tool.err;
  ASSERT_TRUE(a["edge"].line.is_object()) << tool.out;
  const Json& off = a["edge"].line["off_sheet"];
  ASSERT_EQ(off.size(), 1u) << a["edge"].line;
  EXPECT_EQ(off[0]["part"], kJob + "_edge");
  EXPECT_EQ(off[0]["index"], 1);
  EXPECT_NEAR(off[0]["extent"][0].get<double>(), 806, 0.01);
  EXPECT_GT(off[0]["extent"][2].get<double>(), 850);
  EXPECT_THAT(a["edge"].line["error"].get<std::string>(), HasSubstr("1 part(s) off the sheet: " + kJob + "_edge"));
  EXPECT_EQ(a["edge"].line["files"].size(), 1u);
  // The sheet holds both parts: the page is 850 pt wide, as nested.
  const pdf::Bitmap bmp =
      pdf::PdfRenderDocument(hot / "processing" / "nesting" / "edge" / "nested.pdf").page(0).render_rgb(1.0);
  EXPECT_NEAR(bmp.width, 850, 1);

  EXPECT_EQ(a["tiny"].exit_code, 1) << tool.err;
  ASSERT_TRUE(a["tiny"].line.is_object()) << tool.out;
  EXPECT_EQ(a["tiny"].line["off_sheet"].size(), 2u) << a["tiny"].line;
}

// A group that scales its polygon is refused, naming the part, before
// anything is written; scale(1) is a plain placement. The placed part's cut
// line lies on its outline in the render.
TEST_F(SheetAnswersE2E, AScaledGroupIsRefusedNamingThePart) {
  const std::string points = flattened_points(hot, kJob);
  auto group = [&](const std::string& id, const std::string& transform) {
    return "  <g transform=\"" + transform + "\"><polygon id=\"" + id + "\" points=\"" + points + "\"/></g>\n";
  };
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 60 40\">\n";
  const fs::path half = write_nesting_run(
      hot, "half", head + group(kJob, "translate(5 5) rotate(0)") +
                       group(kJob + "_half", "translate(20 20) scale(0.5) rotate(30)") + "</svg>\n");
  const fs::path mirror =
      write_nesting_run(hot, "mirror", head + group(kJob + "_m", "translate(40 5) scale(-1 1)") + "</svg>\n");
  const fs::path one =
      write_nesting_run(hot, "one", head + group(kJob, "translate(5 5) scale(1) rotate(0)") + "</svg>\n");
  // The group form takes its offsets from calculate_offset_pos, as on the road.
  const ToolRun tool = run_tool(
      {"daemon"}, convert_request("half", sheet_args(hot, "half")) +
                      convert_request("mirror", sheet_args(hot, "mirror")) +
                      convert_request("o", {{"type", "calculate_offset_pos"}, {"hotfolder", hot.string()},
                                            {"process_id", "one"}}) +
                      convert_request("one", sheet_args(hot, "one")));
  std::map<std::string, Answer> a = answers(tool);
  EXPECT_EQ(a["half"].exit_code, 1);
  ASSERT_TRUE(a["half"].line.is_object()) << tool.out;
  EXPECT_THAT(a["half"].line["error"].get<std::string>(), HasSubstr("'" + kJob + "_half': a scale (matrix(0.433013 0.25 -0.25 0.433013 20 20), x 0.5, y 0.5)"));
  EXPECT_THAT(a["half"].line["error"].get<std::string>(), ::testing::Not(HasSubstr("'" + kJob + "'")));
  EXPECT_FALSE(fs::exists(half / "nested.pdf"));
  EXPECT_EQ(a["mirror"].exit_code, 1);
  EXPECT_THAT(a["mirror"].line.value("error", ""), HasSubstr("'" + kJob + "_m': a mirror (matrix(-1 0 0 1 40 5), determinant -1)"));
  EXPECT_FALSE(fs::exists(mirror / "nested.pdf"));

  EXPECT_EQ(a["one"].exit_code, 0) << tool.err;
  EXPECT_TRUE(a["one"].line.is_null());
  ASSERT_TRUE(fs::exists(one / "nested.pdf"));
  // The outline's extent on the sheet, and the rendered cut line (1 pt stroke).
  Extent o;
  for (const geometry::Point& q : creating_nest_pdf::parse_points_attr(points))
    o.add((q.x + 5) * 10 + 5 * kMm, (q.y + 5) * 10 + 5 * kMm);
  const double scale = 4.0;
  const pdf::Bitmap bmp = pdf::PdfRenderDocument(one / "nested.pdf").page(0).render_rgb(scale);
  const Extent cut = pixel_extent(bmp, scale, {o.x0 - 20, o.y0 - 20, o.x1 + 20, o.y1 + 20},
                                  [](const std::uint8_t* p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; });
  ASSERT_FALSE(cut.empty());
  EXPECT_NEAR(cut.x0 + 0.5, o.x0, 0.75);
  EXPECT_NEAR(cut.y0 + 0.5, o.y0, 0.75);
  EXPECT_NEAR(cut.x1 - 0.5, o.x1, 0.75);
  EXPECT_NEAR(cut.y1 - 0.5, o.y1, 0.75);
}

// Every finishing request that cannot run answers with a result line of its
// own naming the reason, before the sheet is composed: no output profile in
// any of its empty forms, a wrong digest, layers given as strings, a page
// beyond the limits. `finalize: {}` is a plain sheet.
TEST_F(SheetAnswersE2E, FinishingFailuresAnswerWithTheReason) {
  const std::string nested = placed_svg(hot, {{kJob, 10, 10}}, "0 0 60 40");
  auto without = [](const char* key) {
    Json f = finalize_settings();
    f.erase(key);
    return f;
  };
  auto with = [](const char* key, Json v) {
    Json f = finalize_settings();
    f[key] = std::move(v);
    return f;
  };
  Json wrong_sha = finalize_settings();
  wrong_sha["outputProfile"]["sha256"] = "00";
  struct Case {
    std::string id;
    Json finalize;
    std::string error;
    std::string view_box = "0 0 60 40";
  };
  const std::vector<Case> cases = {
      {"absent", without("outputProfile"), "outputProfile: 출력 프로파일(CMYK ICC)이 지정되지 않음"},
      {"null", with("outputProfile", nullptr), "outputProfile: 출력 프로파일(CMYK ICC)이 지정되지 않음"},
      {"empty_text", with("outputProfile", ""), "outputProfile: 출력 프로파일(CMYK ICC)이 지정되지 않음"},
      {"empty_object", with("outputProfile", Json::object()), "outputProfile: 출력 프로파일(CMYK ICC)이 지정되지 않음"},
      {"bare_path", with("outputProfile", kCmyk), "'outputProfile' must be an object"},
      {"sha", wrong_sha, "outputProfile: 출력 프로파일 sha256 불일치: " + kCmyk + " (선택 00 / 파일 "},
      {"no_srgb", without("srgbProfilePath"), "srgbProfilePath: sRGB 프로파일 파일 없음: -"},
      {"strings", with("layers", Json::array({"Design", "CutContour"})),
       "'layers' entry 0 must be an object {\"name\", \"fixed\"}, not 'str'"},
      {"huge", finalize_settings(), "Page size must be between 3 and 14400 PDF units", "0 0 2000000 60"},
      {"text", "qv", "finalize must be an object or null, not str"},
  };
  std::string input;
  for (const Case& c : cases) {
    write_nesting_run(hot, c.id, placed_svg(hot, {{kJob, 10, 10}}, c.view_box));
    input += convert_request(c.id, sheet_args(hot, c.id, c.finalize));
  }
  write_nesting_run(hot, "empty", nested);
  input += convert_request("empty", sheet_args(hot, "empty", Json::object()));
  // Refused by the handler, before the step: no run, a ratio out of range.
  Json no_id = sheet_args(hot, "", finalize_settings());
  Json ratio = sheet_args(hot, "empty", finalize_settings());
  ratio["ratio"] = 2;
  input += convert_request("no_id", no_id) + convert_request("ratio", ratio) +
           convert_request("no_run", sheet_args(hot, "nowhere", finalize_settings()));
  const ToolRun tool = run_tool({"daemon"}, input);
  std::map<std::string, Answer> a = answers(tool);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(a[c.id].exit_code, 1);
    ASSERT_TRUE(a[c.id].line.is_object()) << tool.out;
    EXPECT_EQ(a[c.id].lines, 1);
    EXPECT_EQ(a[c.id].line["success"], false);
    EXPECT_THAT(a[c.id].line.value("error", ""), HasSubstr(c.error));
    // Refused before composing: nothing is written.
    EXPECT_FALSE(fs::exists(hot / "processing" / "nesting" / c.id / "nested.pdf"));
  }
  EXPECT_THAT(tool.err, ::testing::Not(HasSubstr("has no attribute 'get'")));
  for (const auto& [id, error] : std::vector<std::pair<std::string, std::string>>{
           {"no_id", "'process_id' is required"},
           {"ratio", "'ratio' must lie in (0, 1], not 2"},
           {"no_run", "nested_result.svg not found in the run folder: "}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(a[id].exit_code, 1);
    EXPECT_EQ(a[id].lines, 1);
    EXPECT_THAT(a[id].line.value("error", ""), HasSubstr(error));
  }

  // An empty finalize object composes the plain sheet, with its cut line.
  const fs::path empty = hot / "processing" / "nesting" / "empty";
  EXPECT_EQ(a["empty"].exit_code, 0) << tool.err;
  EXPECT_TRUE(a["empty"].line.is_null());
  EXPECT_TRUE(fs::exists(empty / "nested.pdf"));
  EXPECT_FALSE(fs::exists(empty / "nested_cut.pdf"));
  EXPECT_FALSE(fs::exists(empty / "nested.layers.json"));
}

}  // namespace
}  // namespace quorvane::testing
