// Finishing settings through the daemon, judged on the files: the white
// underlay lies under the whole of every register mark (circle and L) on the
// separations Ghostscript makes, spot names with '#' give a valid print PDF
// whose colorant is the name given, and settings that would spoil the print
// (no print layer, two cut layers, numbers out of range, reserved spot names,
// white reaching a part, marks off the page) are refused naming the key,
// with an earlier finished set kept byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <qpdf/QPDF.hh>
#include <string>
#include <vector>

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/svg_transform.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kJob = "0123456789abcdef0123456789ab7401";
const std::string kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const std::string kSrgb = "/usr/share/color/icc/colord/sRGB.icc";
const std::vector<std::string> kFinished = {"nested.pdf", "nested_cut.pdf",
                                            "nested_cut_preview.svg", "nested.layers.json"};

struct Spot {
  std::string id;
  double x, y;  // where the outline's top-left goes, in units
};

// The host's pre-transformed nesting result on a 60 x 40 unit sheet, each
// spot a copy of `job`'s outline.
std::string placed_svg(const fs::path& hot, const std::vector<Spot>& spots,
                       const std::string& job = kJob) {
  const std::vector<geometry::Point> pts =
      creating_nest_pdf::parse_points_attr(flattened_points(hot, job));
  double x0 = 1e18, y0 = 1e18;
  for (const geometry::Point& q : pts) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 60 40\">\n";
  for (const Spot& s : spots) {
    std::string placed;
    for (const geometry::Point& q : pts)
      placed += format_float(q.x - x0 + s.x) + "," + format_float(q.y - y0 + s.y) + " ";
    out +=
        "  <polygon data-uuid=\"" + s.id + "\" data-rotation=\"0\" points=\"" + placed + "\"/>\n";
  }
  return out + "</svg>\n";
}

Json finalize_settings() {
  return {{"layers", Json::array({{{"name", "Design"}, {"fixed", false}},
                                  {{"name", "CutContour"}, {"fixed", true}}})},
          {"cutlineNames", Json::array({"칼선"})},
          {"outputProfile",
           {{"path", kCmyk}, {"sha256", sha256_hex(read_file(kCmyk))}, {"description", "GS CMYK"}}},
          {"srgbProfilePath", kSrgb}};
}

Json white_settings(Json size = 7, const std::string& spot = "White") {
  Json f = finalize_settings();
  f["whiteUnderEnabled"] = true;
  f["whiteUnderSize"] = std::move(size);
  f["whiteUnderSpotName"] = spot;
  return f;
}

using Answer = testing::RequestAnswer;
using testing::answers;

std::map<std::string, std::string> finished_set(const fs::path& run) {
  std::map<std::string, std::string> out;
  for (const std::string& name : kFinished)
    out[name] = fs::exists(run / name) ? read_file(run / name) : "";
  return out;
}

int qpdf_check(const fs::path& pdf) {
  const std::string cmd = "qpdf --check '" + pdf.string() + "' >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FinishingSettingsE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(make_nest_jobs(hot, {{kJob}})); }
  TempDir tmp;
  fs::path hot = tmp.path() / "hot";
};

// Black pixels of the marks with no white under them, and the white's pixels.
struct MarkInk {
  long black = 0;
  long black_without_white = 0;
  long white = 0;
};

MarkInk mark_ink(const fs::path& pdf, const std::string& spot) {
  std::map<std::string, cv::Mat> plates = separation_plates(pdf, 144);
  EXPECT_TRUE(plates.count("Black") && plates.count(spot)) << "plates of " << pdf;
  MarkInk ink;
  if (!plates.count("Black") || !plates.count(spot)) return ink;
  const cv::Mat black = plates["Black"] < 128;
  const cv::Mat white = plates[spot] < 128;
  ink.black = cv::countNonZero(black);
  ink.black_without_white = cv::countNonZero(black & ~white);
  ink.white = cv::countNonZero(white);
  return ink;
}

// Every pixel of every mark has white under it: circle marks (also with a
// second, larger concentric circle) and L marks, whose white follows the L.
TEST_F(FinishingSettingsE2E, TheWhiteLiesUnderTheWholeOfEveryMark) {
  struct Case {
    std::string run;
    Json extra;  // request keys beside the sheet's
    Json size;
  };
  const std::vector<Case> cases = {
      {"circle", Json::object(), 7},
      {"circle_close", Json::object(), 5.2},  // the white barely larger than the mark
      {"two_circles", {{"mark_radius2", 3.0}}, 7},
      {"l_marks", {{"mark_type", "L"}}, 3},
      {"l_marks_narrow", {{"mark_type", "L"}}, 0.5},  // never less than the L itself
  };
  std::string input;
  for (const Case& c : cases) {
    write_nesting_run(hot, c.run, placed_svg(hot, {{kJob, 20, 15}}));
    Json args = sheet_args(hot, c.run, white_settings(c.size));
    for (const auto& [k, v] : c.extra.items()) args[k] = v;
    input += convert_request(c.run, args);
  }
  const ToolRun tool = run_tool({"daemon"}, input);
  std::map<std::string, Answer> a = answers(tool);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    ASSERT_EQ(a[c.run].exit_code, 0) << tool.out << tool.err;
    const fs::path print = hot / "processing" / "nesting" / c.run / "nested.pdf";
    EXPECT_EQ(qpdf_check(print), 0);
    const MarkInk ink = mark_ink(print, "White");
    EXPECT_GT(ink.black, 400) << "the four marks are on the black plate";
    EXPECT_EQ(ink.black_without_white, 0) << "of " << ink.black << " mark pixels";
    EXPECT_GE(ink.white, ink.black);
    const Json layers = Json::parse(read_file(print.parent_path() / "nested.layers.json"));
    EXPECT_EQ(layers["layers"][1], "White") << layers;
    EXPECT_EQ(layers["pdfx4_issues"], Json::array()) << layers;
  }
  // The L's white is a band along its arms, not a disc in its empty corner:
  // far less white than the box of the L would hold.
  const MarkInk l = mark_ink(hot / "processing" / "nesting" / "l_marks" / "nested.pdf", "White");
  const double px_per_mm = 144 / 25.4;
  const double l_box = 4 * std::pow(20.5 * px_per_mm, 2);
  EXPECT_LT(l.white, 0.4 * l_box);
}

// Spot names holding '#' are written as escaped names: qpdf finds no
// fault, the plate is named as given, and the layer list says the same.
TEST_F(FinishingSettingsE2E, SpotNamesWithAHashGiveAValidPrintPdf) {
  const std::vector<std::string> names = {"White#20Ink", "Spot#1", "W#"};
  std::string input;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string run = "hash" + std::to_string(i);
    write_nesting_run(hot, run, placed_svg(hot, {{kJob, 20, 15}}));
    input += convert_request(run, sheet_args(hot, run, white_settings(7, names[i])));
  }
  const ToolRun tool = run_tool({"daemon"}, input);
  std::map<std::string, Answer> a = answers(tool);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string run = "hash" + std::to_string(i);
    ASSERT_EQ(a[run].exit_code, 0) << tool.err;
    const fs::path print = hot / "processing" / "nesting" / run / "nested.pdf";
    EXPECT_EQ(qpdf_check(print), 0);
    const Json layers = Json::parse(read_file(print.parent_path() / "nested.layers.json"));
    EXPECT_EQ(layers["layers"][1], names[i]);
    EXPECT_EQ(layers["pdfx4_issues"], Json::array()) << layers;
    // The colorant read back is the name given, byte for byte.
    std::shared_ptr<QPDF> doc = pdf::open_document(print);
    std::vector<std::string> colorants;
    for (QPDFObjectHandle o : doc->getAllObjects()) {
      if (o.isArray() && o.getArrayNItems() == 4 && o.getArrayItem(0).isName() &&
          o.getArrayItem(0).getName() == "/Separation")
        colorants.push_back(o.getArrayItem(1).getName());
    }
    EXPECT_EQ(colorants, std::vector<std::string>{"/" + names[i]});
    const MarkInk ink = mark_ink(print, names[i]);
    EXPECT_GT(ink.white, 0);
    EXPECT_EQ(ink.black_without_white, 0);
  }
}

// Settings under which a part's every layer goes to the cut layer (no layer
// marked fixed, the first one named like the art's layer) are refused: the
// print would lack the art and the laser would cut along it. Marking the
// cut layer fixed prints the art.
TEST_F(FinishingSettingsE2E, AFinishingThatWouldPrintNoArtIsRefused) {
  const std::string sticker = "0123456789abcdef0123456789ab7405";
  make_sticker_pdf(hot, sticker, 40);
  const std::string nested = placed_svg(hot, {{sticker, 20, 15}}, sticker);
  const fs::path bad_run = write_nesting_run(hot, "noart", nested);
  const fs::path good_run = write_nesting_run(hot, "art", nested);
  Json bad = finalize_settings();
  bad["layers"] = Json::array({{{"name", "Image"}}, {{"name", "Art"}}});
  Json good = finalize_settings();
  good["layers"] = Json::array({{{"name", "Art"}}, {{"name", "CutLine"}, {"fixed", true}}});
  const ToolRun tool =
      run_tool({"daemon"}, convert_request("noart", sheet_args(hot, "noart", bad)) +
                               convert_request("art", sheet_args(hot, "art", good)));
  std::map<std::string, Answer> a = answers(tool);
  EXPECT_EQ(a["noart"].exit_code, 1) << tool.err;
  EXPECT_THAT(a["noart"].line.value("error", ""),
              HasSubstr("인쇄 PDF 에 그림이 없는 부품 1개: 1번 (레이어 'Image', 'CutLine') — "
                        "레이어가 모두 칼선 레이어 'Image' 로 감"));
  for (const std::string& name : kFinished) EXPECT_FALSE(fs::exists(bad_run / name)) << name;
  ASSERT_EQ(a["art"].exit_code, 0) << tool.err;
  const std::map<std::string, long> plates =
      inked_pixels_by_separation(good_run / "nested.pdf", 72);
  long cmy = 0;
  for (const char* p : {"Cyan", "Magenta", "Yellow"}) cmy += plates.count(p) ? plates.at(p) : 0;
  EXPECT_GT(cmy, 500) << ::testing::PrintToString(plates);
}

// add_spot_color writes its spot name through the same escaper.
TEST_F(FinishingSettingsE2E, AddSpotColorWritesAHashInItsSpotNameEscaped) {
  const fs::path sticker = make_sticker_pdf(hot, "0123456789abcdef0123456789ab7411", 30);
  const fs::path out = tmp.path() / "spot.pdf";
  const ToolRun tool = run_tool({"daemon"}, convert_request("spot", {{"type", "add_spot_color"},
                                                                     {"input", sticker.string()},
                                                                     {"output", out.string()},
                                                                     {"layer_name", "CutLine"},
                                                                     {"spot_name", "Cut#1"},
                                                                     {"cmyk_values", "0,1,0,0"}}));
  ASSERT_EQ(answers(tool)["spot"].exit_code, 0) << tool.out << tool.err;
  EXPECT_EQ(qpdf_check(out), 0);
  std::shared_ptr<QPDF> doc = pdf::open_document(out);
  std::vector<std::string> colorants;
  for (QPDFObjectHandle o : doc->getAllObjects()) {
    if (o.isArray() && o.getArrayNItems() == 4 && o.getArrayItem(0).isName() &&
        o.getArrayItem(0).getName() == "/Separation")
      colorants.push_back(o.getArrayItem(1).getName());
  }
  EXPECT_THAT(colorants, ::testing::Contains("/Cut#1"));
  EXPECT_GT(inked_pixels_by_separation(out, 72)["Cut#1"], 0);
}

// Settings that would write a wrong or invalid file end 1 with the key in
// the error, and the earlier finished set stays as it was.
TEST_F(FinishingSettingsE2E, SettingsThatWouldSpoilThePrintAreRefusedNamingTheKey) {
  const fs::path run =
      write_nesting_run(hot, "fin", placed_svg(hot, {{kJob, 20, 15}, {kJob + "_2", 38, 15}}));
  auto with = [](Json f, const char* key, Json v) {
    f[key] = std::move(v);
    return f;
  };
  struct Case {
    std::string id;
    Json finalize;
    std::string error;
    Json extra = Json::object();  // request keys beside the sheet's
  };
  const Json one_design =
      with(finalize_settings(), "layers", Json::array({{{"name", "Design"}, {"fixed", false}}}));
  const Json two_fixed = with(finalize_settings(), "layers",
                              Json::array({{{"name", "Design"}, {"fixed", true}},
                                           {{"name", "CutContour"}, {"fixed", true}}}));
  const Json custom = with(finalize_settings(), "cutWidthMode", "custom");
  const std::vector<Case> cases = {
      {"one_layer", one_design,
       "layers: 레이어 설정 오류: 인쇄 레이어가 없음: 칼선 레이어 'Design' 뿐"},
      {"two_fixed", two_fixed,
       "layers: 칼선 레이어(fixed: true)는 하나만 둘 수 있음: 'Design', 'CutContour'"},
      {"width_inf_text", with(custom, "cutWidthMm", "inf"),
       "cutWidthMm must be between 0.0 and 10.0, not inf"},
      {"width_huge", with(custom, "cutWidthMm", 1e300),
       "cutWidthMm must be between 0.0 and 10.0, not 1e+300"},
      {"width_nan", with(custom, "cutWidthMm", "nan"),
       "cutWidthMm must be between 0.0 and 10.0, not nan"},
      {"white_nan", white_settings("nan"),
       "whiteUnderSize must be above 0 and at most 50.0 mm, not nan"},
      {"white_inf", white_settings("inf"),
       "whiteUnderSize must be above 0 and at most 50.0 mm, not inf"},
      {"white_huge", white_settings(1e300),
       "whiteUnderSize must be above 0 and at most 50.0 mm, not 1e+300"},
      {"white_negative", white_settings(-5),
       "whiteUnderSize must be above 0 and at most 50.0 mm, not -5.0"},
      {"white_sheet", white_settings(400),
       "whiteUnderSize must be above 0 and at most 50.0 mm, not 400.0"},
      {"white_small", white_settings(4), "whiteUnderSize: 화이트(4 mm)가 돔보(지름 5 mm)보다 작아"},
      {"black", white_settings(7, "Black"),
       "whiteUnderSpotName 스팟명으로 쓸 수 없는 이름입니다: Black"},
      {"cut_spot", white_settings(7, "CutContour"),
       "whiteUnderSpotName: 칼선 이름이라 화이트 별색으로 쓸 수 없음: CutContour"},
      {"all", white_settings(7, "all"), "whiteUnderSpotName 스팟명으로 쓸 수 없는 이름입니다: all"},
      {"long_name", white_settings(7, std::string(128, 'W')),
       "whiteUnderSpotName must hold 1 to 127 bytes"},
      {"margin_neg",
       finalize_settings(),
       "mark_margin -10.0 puts the top-left register mark off the page",
       {{"mark_margin", -10}}},
      {"margin_far_neg",
       finalize_settings(),
       "mark_margin -1000.0 puts the top-left register mark off the page",
       {{"mark_margin", -1000}}},
      {"margin_far",
       finalize_settings(),
       "mark_margin 1000.0 puts the top-left register mark off the page",
       {{"mark_margin", 1000}}},
      {"margin_middle",
       finalize_settings(),
       "mark_margin 100.0 puts the top-left register mark past the middle of the page, on the "
       "wrong side",
       {{"mark_margin", 100}}},
      {"l_margin_far",
       finalize_settings(),
       "mark_l_margin 1000.0 puts the top-left register mark off the page",
       {{"mark_type", "L"}, {"mark_l_margin", 1000}}},
  };
  std::string input = convert_request("good", sheet_args(hot, "fin", white_settings()));
  for (const Case& c : cases) {
    Json args = sheet_args(hot, "fin", c.finalize);
    for (const auto& [k, v] : c.extra.items()) args[k] = v;
    input += convert_request(c.id, args);
  }
  const ToolRun tool = run_tool({"daemon"}, input);
  std::map<std::string, Answer> a = answers(tool);
  ASSERT_EQ(a["good"].exit_code, 0) << tool.err;
  const std::map<std::string, std::string> before = finished_set(run);
  for (const auto& [name, bytes] : before) ASSERT_FALSE(bytes.empty()) << name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(a[c.id].exit_code, 1) << tool.err;
    ASSERT_TRUE(a[c.id].line.is_object()) << tool.out;
    EXPECT_EQ(a[c.id].line["success"], false);
    EXPECT_THAT(a[c.id].line.value("error", ""), HasSubstr(c.error));
  }
  EXPECT_EQ(finished_set(run), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(run)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), kFinished.size() + 1) << "temporaries left behind";
}

// A white large enough to reach inside a part's cut line is refused, naming
// the part; the usual white beside the same part is fine.
TEST_F(FinishingSettingsE2E, AWhiteReachingIntoAPartIsRefused) {
  // One part sits 1.5 units in from the content's corner: clear of the mark's
  // ink (which ends 9.5 mm from the edges), within reach of a 12 mm white.
  const std::string nested = placed_svg(hot, {{kJob, 1.5, 1.5}, {kJob + "_2", 38, 15}});
  write_nesting_run(hot, "near", nested);
  write_nesting_run(hot, "near_ok", nested);
  const ToolRun tool =
      run_tool({"daemon"}, convert_request("over", sheet_args(hot, "near", white_settings(12))) +
                               convert_request("ok", sheet_args(hot, "near_ok", white_settings())));
  std::map<std::string, Answer> a = answers(tool);
  EXPECT_EQ(a["over"].exit_code, 1) << tool.err;
  EXPECT_THAT(
      a["over"].line.value("error", ""),
      HasSubstr("whiteUnderSize: 돔보 아래 화이트(12.0 mm)가 부품 1번의 칼선 안으로 들어감"));
  EXPECT_FALSE(fs::exists(hot / "processing" / "nesting" / "near" / "nested.pdf"));
  EXPECT_EQ(a["ok"].exit_code, 0) << tool.err;
}

// A plain sheet (no finishing) with its marks off the page is refused too,
// and nothing is written.
TEST_F(FinishingSettingsE2E, APlainSheetWithMarksOffThePageIsRefused) {
  const fs::path run = write_nesting_run(hot, "plain", placed_svg(hot, {{kJob, 20, 15}}));
  Json args = sheet_args(hot, "plain");
  args["mark_margin"] = -10;
  Json fine = sheet_args(hot, "plain");
  fine["mark_margin"] = -2;  // the padding keeps the marks on the page
  const ToolRun tool = run_tool({"daemon"}, convert_request("off", args));
  std::map<std::string, Answer> a = answers(tool);
  EXPECT_EQ(a["off"].exit_code, 1);
  EXPECT_THAT(a["off"].line.value("error", ""),
              HasSubstr("mark_margin -10.0 puts the top-left register mark off the page"));
  EXPECT_FALSE(fs::exists(run / "nested.pdf"));
  const ToolRun ok = run_tool({"daemon"}, convert_request("fine", fine));
  EXPECT_EQ(answers(ok)["fine"].exit_code, 0) << ok.err;
  EXPECT_TRUE(fs::exists(run / "nested.pdf"));
}

}  // namespace
}  // namespace quorvane::testing
