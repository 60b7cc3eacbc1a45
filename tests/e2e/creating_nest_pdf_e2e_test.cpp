// creating_nest_pdf through the daemon, over a nesting run folder whose jobs
// are layered sticker PDFs made by the real cut-line road, with offset.json
// written by calculate_offset_pos in the same daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "quorvane_tool/svg/cutline_meta.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/render_extent.hpp"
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
    for (const geometry::Point& q : creating_nest_pdf::parse_points_attr(points)) {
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

// ---------------------------------------------------------------- placement

const std::string kWide = "0123456789abcdef0123456789abcd11";
const std::string kInset = "0123456789abcdef0123456789abcd12";

// A vector job on a 220 × 170 pt page whose cut line, a pentagon, is inset
// unevenly: its box 20 pt from the left, 50 from the top, 120 from the right,
// 40 from the bottom (the pentagon's corners are its own, so its turned
// extent is not its box's). Its art is a blue square centred at (60, 90)
// from the page's top-left.
LayeredPage uneven_inset_page() {
  LayeredPage page;
  page.media_box = "[0 0 220 170]";
  page.content =
      "q 0 0 1 rg 54 74 12 12 re f Q\n/OC /MC0 BDC\n0 0 0 RG 1 w\n"
      "20 80 m 60 120 l 100 100 l 90 40 l 35 45 l h S\nEMC\n";
  return page;
}
constexpr double kInsetArtX = 60, kInsetArtY = 90;

// One placed case: which job, which form of nested_result.svg, the turn, and
// where (points from the sheet's top-left) its nested outline lies.
struct PlacedCase {
  std::string name;
  bool sticker;
  Extent outline;
  geometry::Point art;  // the vector job's art centre, where it belongs
};

bool orange(const std::uint8_t* p) { return p[0] > 170 && p[1] > 50 && p[1] < 140 && p[2] < 90; }
bool blue(const std::uint8_t* p) { return p[2] > 150 && p[0] < 90 && p[1] < 90; }

// Both kinds of job that showed the faults: a sticker traced from a
// 900 × 600 px image (the metadata's page is the image, the sticker page its
// cut box plus 0.5 pt) and a vector job whose cut line is inset unevenly in
// its page; each nested in both forms of nested_result.svg (pre-transformed
// polygons, and polygons placed by a group's translate and rotate, corrected
// by offset.json) at 0, 90, 180, 270 and 45 degrees. On a Poppler render each
// cut line lies on its nested outline within 0.5 pt and the art stays
// centred in it.
TEST(CreatingNestPdfE2E, WideTracedStickerAndUnevenlyInsetVectorJobLandOnTheirOutlinesAtEveryTurn) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  ASSERT_TRUE(make_page_jobs(hot, {{kInset, uneven_inset_page()}}));
  make_wide_sticker_pdf(hot, kWide, 30);
  ASSERT_TRUE(fs::exists(flattened_svg(hot, kWide)));

  const double cell = 16, pad_pt = 5 * kMm;  // SVG units (10 pt); padding 5 mm
  const std::vector<double> turns = {0, 90, 180, 270, 45};
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
      "viewBox=\"0 0 " + format_float(10 + cell * turns.size()) + " " + format_float(10 + cell * 4) +
      "\">\n  <g id=\"sheet\">\n";
  std::vector<PlacedCase> cases;
  int row = 0;
  for (const std::string& job : {kWide, kInset}) {
    const std::vector<geometry::Point> pts =
        creating_nest_pdf::parse_points_attr(flattened_points(hot, job));
    ASSERT_GE(pts.size(), 5u) << job;
    const std::optional<svg::SvgUnitTransform> unit =
        svg::find_unit_transform(read_file(flattened_svg(hot, job)));
    ASSERT_TRUE(unit);
    for (const bool group : {false, true}) {
      for (std::size_t col = 0; col < turns.size(); ++col) {
        const double deg = turns[col];
        const double a = deg * M_PI / 180;
        Extent b;
        for (const geometry::Point& q : pts)
          b.add(q.x * std::cos(a) - q.y * std::sin(a), q.x * std::sin(a) + q.y * std::cos(a));
        const double sx = 5 + cell * col + 2 - b.x0, sy = 5 + cell * row + 2 - b.y0;
        const std::string deg_text = format_float(deg);
        PlacedCase c{std::string(job == kWide ? "900 x 600 px sticker" : "unevenly inset vector") +
                         (group ? ", group transform, " : ", pre-transformed, ") + deg_text + "°",
                     job == kWide,
                     {},
                     {}};
        c.outline = {(b.x0 + sx) * 10 + pad_pt, (b.y0 + sy) * 10 + pad_pt,
                     (b.x1 + sx) * 10 + pad_pt, (b.y1 + sy) * 10 + pad_pt};
        // The art's page point in the outline's units, turned and moved with it.
        const double ux = (kInsetArtX + unit->tx) * unit->scale;
        const double uy = (kInsetArtY + unit->ty) * unit->scale;
        c.art = {(ux * std::cos(a) - uy * std::sin(a) + sx) * 10 + pad_pt,
                 (ux * std::sin(a) + uy * std::cos(a) + sy) * 10 + pad_pt};
        cases.push_back(c);
        if (group) {
          std::string raw;
          for (const geometry::Point& q : pts) raw += format_float(q.x) + "," + format_float(q.y) + " ";
          svg += "    <g transform=\"translate(" + format_float(sx) + " " + format_float(sy) +
                 ") rotate(" + deg_text + ")\"><polygon id=\"" + job + "_g" + std::to_string(col) +
                 "\" points=\"" + raw + "\"/></g>\n";
        } else {
          std::string placed;
          for (const geometry::Point& q : pts) {
            placed += format_float(q.x * std::cos(a) - q.y * std::sin(a) + sx) + "," +
                      format_float(q.x * std::sin(a) + q.y * std::cos(a) + sy) + " ";
          }
          svg += "    <polygon data-uuid=\"" + job + "_p" + std::to_string(col) +
                 "\" data-rotation=\"" + deg_text + "\" points=\"" + placed + "\"/>\n";
        }
      }
      ++row;
    }
  }
  const fs::path run = write_nesting_run(hot, "turns", svg + "  </g>\n</svg>\n");

  const Json args = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()},
                     {"process_id", "turns"},       {"ratio", 0.1},
                     {"padding", 5},                {"mark_margin", 2.0}};
  const ToolRun tool = run_tool(
      {"daemon"}, request("o", {{"type", "calculate_offset_pos"},
                                {"hotfolder", hot.string()},
                                {"process_id", "turns"}}) +
                      request("n", args));
  const std::vector<std::string> lines = tool.out_lines();
  ASSERT_EQ(exit_code(lines, "o"), 0) << tool.out;
  ASSERT_EQ(exit_code(lines, "n"), 0) << tool.out << tool.err;
  // Every group-placed part has its offset, the unrotated ones included.
  const Json offsets = Json::parse(read_file(run / "offset.json"));
  EXPECT_EQ(offsets.size(), 2 * turns.size());

  const fs::path nested = run / "nested.pdf";
  EXPECT_TRUE(qpdf_check(nested).ok()) << qpdf_check(nested).output;
  const double scale = 4.0;  // 288 dpi: a pixel is a quarter point
  const pdf::Bitmap bmp = pdf::PdfRenderDocument(nested).page(0).render_rgb(scale);
  for (const PlacedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Extent& o = c.outline;
    const Extent window{o.x0 - 8, o.y0 - 8, o.x1 + 8, o.y1 + 8};
    const Extent cut = c.sticker ? pixel_extent(bmp, scale, window, magenta)
                                 : pixel_extent(bmp, scale, window, black);
    ASSERT_FALSE(cut.empty()) << "no cut line rendered";
    // The stroke (1 pt) straddles the path: half of it lies beyond.
    EXPECT_NEAR(cut.x0 + 0.5, o.x0, 0.5);
    EXPECT_NEAR(cut.y0 + 0.5, o.y0, 0.5);
    EXPECT_NEAR(cut.x1 - 0.5, o.x1, 0.5);
    EXPECT_NEAR(cut.y1 - 0.5, o.y1, 0.5);
    const Extent art = c.sticker ? pixel_extent(bmp, scale, window, orange)
                                 : pixel_extent(bmp, scale, window, blue);
    ASSERT_FALSE(art.empty()) << "no art rendered";
    // The sticker's art is its cut line's centre; the vector job's its own point.
    const geometry::Point want =
        c.sticker ? geometry::Point{(o.x0 + o.x1) / 2, (o.y0 + o.y1) / 2} : c.art;
    EXPECT_NEAR((art.x0 + art.x1) / 2, want.x, c.sticker ? 1.0 : 0.5);
    EXPECT_NEAR((art.y0 + art.y1) / 2, want.y, c.sticker ? 1.0 : 0.5);
  }
}

// ---------------------------------------------------------------- answers

// The lines of each request in the daemon's output: what it wrote after the
// previous closing line, up to its own (left out), by request id.
std::map<std::string, std::vector<std::string>> request_blocks(const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::string> block;
  for (const std::string& l : lines) {
    if (l.starts_with("PYMSG{") && l.find("\"_done\": true") != std::string::npos) {
      out[Json::parse(l.substr(5)).value("req_id", "")] = block;
      block.clear();
    } else {
      block.push_back(l);
    }
  }
  return out;
}

// The answer of a request: its result line that carries `success`, or null.
Json answer_of(const std::vector<std::string>& block) {
  for (const std::string& l : block) {
    if (!l.starts_with("PYMSG{")) continue;
    const Json j = Json::parse(l.substr(5));
    if (j.contains("success")) return j;
  }
  return nullptr;
}

std::string pre_transformed_svg(const std::vector<std::pair<std::string, geometry::Point>>& parts,
                                const std::string& points, const std::string& view_box) {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + view_box + "\">\n";
  const std::vector<geometry::Point> pts = creating_nest_pdf::parse_points_attr(points);
  for (const auto& [id, at] : parts) {
    std::string placed;
    for (const geometry::Point& q : pts)
      placed += format_float(q.x + at.x) + "," + format_float(q.y + at.y) + " ";
    out += "  <polygon data-uuid=\"" + id + "\" data-rotation=\"0\" points=\"" + placed + "\"/>\n";
  }
  return out + "</svg>\n";
}

// What a sheet that cannot be what the host nested answers: parts whose PDF
// is missing or unreadable are left off and named (the rest are placed), a
// part under a registration mark is named, a page beyond the limits and
// finishing settings of another type are refused before anything is written.
TEST(CreatingNestPdfE2E, ASheetThatLostPartsOrHasMarksOverPartsSaysSoAndEndsOne) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  make_sticker_pdf(hot, kA, 20);
  const std::string kBroken = "0123456789abcdef0123456789abcd0b";
  fs::create_directories(hot / "queued" / kBroken);
  std::ofstream(hot / "queued" / kBroken / "original.pdf") << "%PDF-1.7 not really";
  const std::string points = flattened_points(hot, kA);
  const Extent size = [&] {
    Extent e;
    for (const geometry::Point& q : creating_nest_pdf::parse_points_attr(points)) e.add(q.x, q.y);
    return e;
  }();

  // 12 parts: 3 placed, 8 whose jobs are gone, one whose PDF is no PDF.
  std::vector<std::pair<std::string, geometry::Point>> lost;
  for (int i = 0; i < 12; ++i) {
    const geometry::Point at{5.0 + 10.0 * (i % 4) - size.x0, 5.0 + 10.0 * (i / 4) - size.y0};
    std::string id = i % 4 == 0 ? kA + "_" + std::to_string(i) : "feedfacefeedfacefeedfacefeedf" + std::to_string(100 + i);
    if (i == 6) id = kBroken;
    lost.emplace_back(id, at);
  }
  const fs::path lost_run = write_nesting_run(hot, "lost", pre_transformed_svg(lost, points, "0 0 50 40"));
  // One part nested into the content area's top-left corner, where the mark is.
  const fs::path corner_run = write_nesting_run(
      hot, "corner",
      pre_transformed_svg({{kA + "_1", {0.2 - size.x0, 0.2 - size.y0}}, {kA + "_2", {20 - size.x0, 10 - size.y0}}},
                          points, "0 0 50 40"));
  fs::copy_file(corner_run / "nested_result.svg",
                write_nesting_run(hot, "nomark", "") / "nested_result.svg",
                fs::copy_options::overwrite_existing);
  // A sheet two million units wide, beside the output of an earlier run.
  const fs::path huge_run = write_nesting_run(
      hot, "huge", pre_transformed_svg({{kA, {5 - size.x0, 5 - size.y0}}}, points, "0 0 2000000 60"));
  std::ofstream(huge_run / "nested.pdf") << "earlier sheet";
  const fs::path typed_run = write_nesting_run(hot, "typed", read_file(corner_run / "nested_result.svg"));

  const Json base = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()}, {"ratio", 0.1},
                     {"padding", 5}, {"mark_margin", 2.0}};
  auto with = [&](const std::string& run, Json more) {
    Json a = base;
    a["process_id"] = run;
    for (auto it = more.begin(); it != more.end(); ++it) a[it.key()] = it.value();
    return a;
  };
  const ToolRun tool = run_tool(
      {"daemon"}, request("lost", with("lost", Json::object())) +
                      request("corner", with("corner", Json::object())) +
                      request("nomark", with("nomark", {{"is_mark", false}})) +
                      request("huge", with("huge", Json::object())) +
                      request("typed", with("typed", {{"finalize", "qv"}})));
  const std::vector<std::string> lines = tool.out_lines();
  std::map<std::string, std::vector<std::string>> blocks = request_blocks(lines);

  // The sheet keeps the parts that could be placed; the answer names the rest.
  EXPECT_EQ(exit_code(lines, "lost"), 1) << tool.err;
  const Json lost_answer = answer_of(blocks["lost"]);
  ASSERT_TRUE(lost_answer.is_object()) << tool.out;
  EXPECT_EQ(lost_answer["success"], false);
  EXPECT_EQ(lost_answer["files"], Json::array({(lost_run / "nested.pdf").string()}));
  EXPECT_EQ(lost_answer["placed"], 3);
  EXPECT_EQ(lost_answer["skipped"], 8);
  EXPECT_EQ(lost_answer["failed"], 1);
  EXPECT_THAT(lost_answer["error"].get<std::string>(), HasSubstr("9 part(s) left off the sheet"));
  ASSERT_EQ(lost_answer["left_off"].size(), 9u);
  std::vector<std::string> named;
  for (const Json& l : lost_answer["left_off"]) {
    named.push_back(l["part"].get<std::string>());
    const std::string reason = l["reason"].get<std::string>();
    if (l["part"] == kBroken) {
      EXPECT_THAT(reason, HasSubstr("source PDF cannot be opened"));
    } else {
      EXPECT_THAT(reason, HasSubstr("source PDF not found: "));
    }
  }
  std::vector<std::string> want;
  for (const auto& [id, at] : lost) {
    if (!id.starts_with(kA)) want.push_back(id);
  }
  EXPECT_EQ(named, want);
  EXPECT_EQ(lost_answer["under_marks"], Json::array());
  const fs::path lost_pdf = lost_run / "nested.pdf";
  ASSERT_TRUE(fs::exists(lost_pdf));
  EXPECT_TRUE(qpdf_check(lost_pdf).ok());
  const pdf::Bitmap lost_bmp = pdf::PdfRenderDocument(lost_pdf).page(0).render_rgb(1.0);
  for (const auto& [id, at] : lost) {
    const Extent window{(at.x + size.x0) * 10 - 2 + 5 * kMm, (at.y + size.y0) * 10 - 2 + 5 * kMm,
                        (at.x + size.x1) * 10 + 2 + 5 * kMm, (at.y + size.y1) * 10 + 2 + 5 * kMm};
    EXPECT_EQ(pixel_extent(lost_bmp, 1.0, window, magenta).empty(), !id.starts_with(kA)) << id;
  }

  // A mark over a part: the sheet is written, the part named, the request fails.
  EXPECT_EQ(exit_code(lines, "corner"), 1);
  const Json corner = answer_of(blocks["corner"]);
  ASSERT_TRUE(corner.is_object()) << tool.out;
  EXPECT_EQ(corner["placed"], 2);
  EXPECT_EQ(corner["left_off"], Json::array());
  EXPECT_EQ(corner["under_marks"],
            Json::array({{{"index", 0}, {"part", kA + "_1"}, {"mark", "top-left"}}}));
  EXPECT_THAT(corner["error"].get<std::string>(),
              HasSubstr("1 part(s) under registration marks: " + kA + "_1 (top-left)"));
  EXPECT_TRUE(fs::exists(corner_run / "nested.pdf"));
  EXPECT_EQ(exit_code(lines, "nomark"), 0);
  EXPECT_TRUE(answer_of(blocks["nomark"]).is_null());

  // Beyond the page limits: refused as the finishing road refuses it, the
  // earlier output kept.
  EXPECT_EQ(exit_code(lines, "huge"), 1);
  EXPECT_THAT(tool.err, HasSubstr("Page size must be between 3 and 14400 PDF units"));
  EXPECT_EQ(read_file(huge_run / "nested.pdf"), "earlier sheet");

  // Finishing settings given as text are no plain sheet.
  EXPECT_EQ(exit_code(lines, "typed"), 1);
  EXPECT_THAT(tool.err, HasSubstr("[creating_nest_pdf] 오류: finalize must be an object or null, not str"));
  EXPECT_FALSE(fs::exists(typed_run / "nested.pdf"));
}

}  // namespace
}  // namespace quorvane::testing
