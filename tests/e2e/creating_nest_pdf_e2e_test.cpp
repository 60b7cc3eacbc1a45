// creating_nest_pdf through the daemon, over a nesting run folder whose jobs
// are layered sticker PDFs made by the real cut-line road, with offset.json
// written by calculate_offset_pos in the same daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/core/xml_tree.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/nest_result_reader.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/svg_transform.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

const std::string kA = "0123456789abcdef0123456789abcd01";
const std::string kB = "0123456789abcdef0123456789abcd02";
constexpr double kMm = 72.0 / 25.4;

struct Part {
  std::string id;
  std::string job;
  double tx, ty, rot;
  bool pre_transformed;
};

// Three parts in sheet coordinates at 0°, 90° and 270° (placed by their cut
// line), one placed by a group transform at 90° (corrected by offset.json).
const std::vector<Part> kParts = {{kA, kA, 5, 5, 0, true},
                                  {kB, kB, 34, 5, 90, true},
                                  {kA + "_2", kA, 40, 38, 270, true},
                                  {kB + "_part2", kB, 17, 24, 90, false}};

// The host's result on a 60 × 40 unit sheet (units: points × 0.1, the jobs'
// own), each part's flattened polygon turned by its rotation.
std::string nested_svg(const fs::path& hot) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "viewBox=\"0 0 60 40\">\n  <g id=\"sheet\">\n";
  for (const Part& p : kParts) {
    const std::string points = flattened_points(hot, p.job);
    if (!p.pre_transformed) {
      out += "    <g transform=\"translate(" + format_float(p.tx) + "," + format_float(p.ty) +
             ") rotate(" + format_float(p.rot) + ")\"><polygon id=\"" + p.id + "\" points=\"" +
             points + "\"/></g>\n";
      continue;
    }
    const double a = p.rot * M_PI / 180;
    std::string placed;
    for (const geometry::Point& q : creating_nest_pdf::_parse_points_attr(points)) {
      placed += format_float(q.x * std::cos(a) - q.y * std::sin(a) + p.tx) + "," +
                format_float(q.x * std::sin(a) + q.y * std::cos(a) + p.ty) + " ";
    }
    out += "    <polygon data-uuid=\"" + p.id + "\" data-rotation=\"" + format_float(p.rot) +
           "\" points=\"" + placed + "\"/>\n";
  }
  return out + "  </g>\n</svg>\n";
}

std::string request(const std::string& id, const Json& args) { return convert_request(id, args); }

// The closing line's exit code of request `id` in the daemon's output.
int exit_code(const std::vector<std::string>& lines, const std::string& id) {
  for (const std::string& l : lines) {
    if (l.find("\"_done\": true") != std::string::npos &&
        l.find("\"req_id\": \"" + id + "\"") != std::string::npos) {
      return Json::parse(l.substr(5)).value("exit_code", -1);
    }
  }
  return -2;
}

bool magenta(const std::uint8_t* p) { return p[0] > 150 && p[1] < 110 && p[2] > 80 && p[0] > p[2]; }
bool black(const std::uint8_t* p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; }

TEST(CreatingNestPdfE2E, TheDaemonComposesTheSheetFromTheRunFolder) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  make_sticker_pdf(hot, kA, 40);
  make_sticker_pdf(hot, kB, 30);
  const fs::path run = write_nesting_run(hot, "run1", nested_svg(hot));
  // A pre-nesting input beside it must never stand in for the result.
  const fs::path bare = hot / "processing" / "nesting" / "bare";
  fs::create_directories(bare);
  std::ofstream(bare / "bare.svg") << nested_svg(hot);

  const Json base = {{"type", "creating_nest_pdf"},
                     {"hotfolder", hot.string()},
                     {"process_id", "run1"},
                     {"ratio", 0.1},
                     {"padding", 5},
                     {"mark_margin", 2.0}};
  Json l_marks = base;
  l_marks["mark_type"] = "L";
  l_marks["process_id"] = "runL";
  fs::create_directories(hot / "processing" / "nesting" / "runL");
  Json finishing = base;
  finishing["process_id"] = "runF";
  fs::create_directories(hot / "processing" / "nesting" / "runF");
  const std::string cmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
  finishing["finalize"] = {
      {"layers", Json::array({{{"name", "CutLine"}, {"fixed", true}}, {{"name", "Image"}}})},
      {"cutlineNames", Json::array({"CutLine"})},
      {"outputProfile",
       {{"path", cmyk}, {"sha256", sha256_hex(read_file(cmyk))}, {"description", "PS CMYK"}}},
      {"srgbProfilePath", "/usr/share/color/icc/colord/sRGB.icc"}};
  Json missing = base;
  missing["process_id"] = "bare";
  Json outside = base;
  outside["process_id"] = "../run1";

  std::string input = request(
      "o", {{"type", "calculate_offset_pos"}, {"hotfolder", hot.string()}, {"process_id", "run1"}});
  input += request("n", base);
  ToolRun first = run_tool({"daemon"}, input);
  const std::vector<std::string> lines = first.out_lines();
  ASSERT_EQ(exit_code(lines, "o"), 0) << first.out << first.err;
  ASSERT_EQ(exit_code(lines, "n"), 0) << first.err;
  ASSERT_TRUE(fs::exists(run / "offset.json"));
  const fs::path nested = run / "nested.pdf";
  ASSERT_TRUE(fs::exists(nested));
  EXPECT_TRUE(qpdf_check(nested).ok()) << qpdf_check(nested).output;
  EXPECT_THAT(first.err, HasSubstr("[creating_nest_pdf] PYMSG " + nested.string()));
  EXPECT_THAT(first.err, HasSubstr("offsets from " + (run / "offset.json").string()));
  // Written through a temporary and a rename: nothing else is left behind.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(run)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"nested.pdf", "nested_result.svg", "offset.json"}));

  // The layers survive: one group per layer name.
  auto doc = pdf::open_document(nested);
  std::vector<std::string> names;
  for (const pdf::LayerEntry& e : pdf::list_layers(*doc)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Image", "CutLine"}));

  // Each part's rendered cut line lies on its nested polygon (150 dpi).
  const double scale = 150.0 / 72.0;
  const pdf::Bitmap bmp = pdf::PdfRenderDocument(nested).page(0).render_rgb(scale);
  const double pad_pt = 5 * kMm;
  const std::vector<creating_nest_pdf::NestPart> parsed =
      creating_nest_pdf::parse_svg_nesting(run / "nested_result.svg");
  ASSERT_EQ(parsed.size(), kParts.size());
  for (const creating_nest_pdf::NestPart& part : parsed) {
    SCOPED_TRACE(part.src_path);
    const double a = part.pre_transformed ? 0.0 : part.rotation * M_PI / 180;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const geometry::Point& p : part.points) {
      const double x = (p.x * std::cos(a) - p.y * std::sin(a) + part.tx) * 10 + pad_pt;
      const double y = (p.x * std::sin(a) + p.y * std::cos(a) + part.ty) * 10 + pad_pt;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    int px0 = 1 << 30, py0 = 1 << 30, px1 = -1, py1 = -1;
    for (int y = static_cast<int>((y0 - 10) * scale); y < (y1 + 10) * scale; ++y) {
      for (int x = static_cast<int>((x0 - 10) * scale); x < (x1 + 10) * scale; ++x) {
        if (x < 0 || y < 0 || x >= bmp.width || y >= bmp.height || !magenta(bmp.at(x, y))) continue;
        px0 = std::min(px0, x), py0 = std::min(py0, y), px1 = std::max(px1, x),
        py1 = std::max(py1, y);
      }
    }
    ASSERT_GE(px1, 0) << "no cut line rendered";
    // The stroke (1 pt wide) straddles the path: its middle is the outline.
    const double half = 0.5 * scale;
    EXPECT_NEAR(px0 + half, x0 * scale, 1.0);
    EXPECT_NEAR(py0 + half, y0 * scale, 1.0);
    EXPECT_NEAR(px1 + 1 - half, x1 * scale, 1.0);
    EXPECT_NEAR(py1 + 1 - half, y1 * scale, 1.0);
  }

  // Circle marks: the first set's centres, inset by margin + radius + padding / 2.
  const double W = (60 / 0.1 / kMm + 10) * kMm, H = (40 / 0.1 / kMm + 10) * kMm;
  const double m = (2.0 + 2.5 + 2.5) * kMm;
  for (const auto& [cx, cy] :
       std::vector<std::pair<double, double>>{{m, m}, {W - m, m}, {m, H - m}, {W - m, H - m}}) {
    EXPECT_TRUE(black(bmp.at(static_cast<int>(cx * scale), static_cast<int>(cy * scale))))
        << cx << "," << cy;
    EXPECT_FALSE(black(
        bmp.at(static_cast<int>((cx + 2.5 * kMm + 1) * scale), static_cast<int>(cy * scale))));
  }

  // L marks on a second run; finishing on a third; a run without
  // nested_result.svg; an id that leaves the folder.
  for (const char* other : {"runL", "runF"}) {
    fs::copy_file(run / "nested_result.svg",
                  hot / "processing" / "nesting" / other / "nested_result.svg");
    fs::copy_file(run / "offset.json", hot / "processing" / "nesting" / other / "offset.json");
  }
  input = request("l", l_marks) + request("f", finishing) + request("m", missing) +
          request("x", outside);
  ToolRun second = run_tool({"daemon"}, input);
  const std::vector<std::string> more = second.out_lines();
  EXPECT_EQ(exit_code(more, "l"), 0) << second.err;
  // Finishing: the print PDF in place of nested.pdf, the cut PDF, the
  // preview and the one-line layer summary.
  EXPECT_EQ(exit_code(more, "f"), 0) << second.err;
  const fs::path fin = hot / "processing" / "nesting" / "runF";
  for (const char* name :
       {"nested.pdf", "nested_cut.pdf", "nested_cut_preview.svg", "nested.layers.json"}) {
    EXPECT_TRUE(fs::exists(fin / name)) << name;
  }
  if (fs::exists(fin / "nested.layers.json")) {
    const std::string summary = read_file(fin / "nested.layers.json");
    EXPECT_EQ(summary.find('\n'), std::string::npos);
    const Json j = Json::parse(summary);
    EXPECT_EQ(j.value("version", 0), 2);
    EXPECT_EQ(j.value("cut_pdf", ""), "nested_cut.pdf");
    EXPECT_EQ(j.value("cut_preview", Json()), "nested_cut_preview.svg");
    EXPECT_THAT(j.value("layers", Json::array()), Contains("Image"));
    EXPECT_EQ(j.value("pdfx4_issues", Json()), Json::array()) << summary;
  }
  EXPECT_TRUE(qpdf_check(fin / "nested.pdf").ok());
  EXPECT_TRUE(qpdf_check(fin / "nested_cut.pdf").ok());
  EXPECT_EQ(exit_code(more, "m"), 1);
  EXPECT_THAT(second.err, HasSubstr("오류: SVG 파일을 찾지 못했습니다. (process_id=bare)"));
  EXPECT_FALSE(fs::exists(bare / "nested.pdf"));
  EXPECT_EQ(exit_code(more, "x"), 1);
  const fs::path l_pdf = hot / "processing" / "nesting" / "runL" / "nested.pdf";
  ASSERT_TRUE(fs::exists(l_pdf));
  const pdf::Bitmap lb = pdf::PdfRenderDocument(l_pdf).page(0).render_rgb(scale);
  // The top-left L: its horizontal arm from m - h to m + L along the top,
  // m = margin + padding / 2, h half the arm thickness.
  const double lm = (15 + 2.5) * kMm, arm = 20 * kMm;
  EXPECT_TRUE(black(lb.at(static_cast<int>((lm + arm / 2) * scale), static_cast<int>(lm * scale))));
  EXPECT_TRUE(black(lb.at(static_cast<int>(lm * scale), static_cast<int>((lm + arm / 2) * scale))));
  EXPECT_FALSE(
      black(lb.at(static_cast<int>((lm + arm / 2) * scale), static_cast<int>((lm + 3) * scale))));
  EXPECT_TRUE(black(
      lb.at(static_cast<int>((W - lm - arm / 2) * scale), static_cast<int>((H - lm) * scale))));
}

}  // namespace
}  // namespace quorvane::testing
