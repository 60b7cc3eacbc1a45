// Vector jobs whose page boxes are not a plain MediaBox at the origin: a
// MediaBox off (0, 0), a CropBox inside it, /Rotate 90 and 270. Each goes the
// whole road through the daemon (pdf_to_svg's frame, the flattened outline,
// calculate_offset_pos, creating_nest_pdf, finishing's laser cut PDF), nested
// at six turns in the three forms of nested_result.svg; the renders must show
// every cut line on its nested outline and the art where it belongs.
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
#include "quorvane_tool/mods/creating_nest_pdf/svg_transform.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "quorvane_tool/svg/cutline_meta.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/render_extent.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
constexpr double kMm = 72.0 / 25.4;

// One page-box variant: the page dictionary's boxes, and how far its user
// space is shifted from the one the content is written for (the MediaBox
// [-20 -10 130 90]).
struct BoxVariant {
  std::string job;
  std::string name;
  std::string boxes;  // entries of the page dictionary
  double dx = 0, dy = 0;
  double left = -20, top = 90;  // the MediaBox's top-left corner in user space
  bool triangle = false;        // the cut line a closed path of three vertices
};

const std::vector<BoxVariant> kVariants = {
    {"0123456789abcdef0123456789ab5801", "MediaBox at the origin", "[0 0 150 100]", 20, 10, 0, 100},
    {"0123456789abcdef0123456789ab5802", "MediaBox [-20 -10 130 90]", "[-20 -10 130 90]"},
    {"0123456789abcdef0123456789ab5803", "CropBox inside it",
     "[-20 -10 130 90] /CropBox [-14 -6 118 84]"},
    {"0123456789abcdef0123456789ab5804", "/Rotate 90", "[-20 -10 130 90] /Rotate 90"},
    {"0123456789abcdef0123456789ab5805", "/Rotate 270 and a CropBox",
     "[-20 -10 130 90] /CropBox [-14 -6 118 84] /Rotate 270"},
    {"0123456789abcdef0123456789ab5806", "a triangular cut line", "[-20 -10 130 90]", 0, 0, -20, 90, true},
};

// The art: a blue square centred at (40, 30) of the content's user space;
// the cut line: an unevenly inset pentagon on "칼선" (its turned extent is not
// its box's), or a triangle.
constexpr double kArtX = 40, kArtY = 30;

LayeredPage variant_page(const BoxVariant& v) {
  auto n = [&](double x, double y) { return format_float(x + v.dx) + " " + format_float(y + v.dy); };
  LayeredPage page;
  page.media_box = v.boxes;
  const std::string cut = v.triangle ? n(-10, 0) + " m " + n(100, 10) + " l " + n(40, 75) + " l h S"
                                     : n(-5, 20) + " m " + n(35, 70) + " l " + n(90, 55) + " l " +
                                           n(80, 0) + " l " + n(10, 2) + " l h S";
  page.content = "q 0 0 1 rg " + n(kArtX - 6, kArtY - 6) + " 12 12 re f Q\n/OC /MC0 BDC\n0 0 0 RG 1 w\n" +
                 cut + "\nEMC\n";
  return page;
}

bool black(const std::uint8_t* p) { return p[0] < 80 && p[1] < 80 && p[2] < 80; }
bool blue(const std::uint8_t* p) { return p[2] > 150 && p[0] < 90 && p[1] < 90; }
bool red(const std::uint8_t* p) { return p[0] > 170 && p[1] < 90 && p[2] < 90; }

int exit_code(const std::vector<std::string>& lines, const std::string& id) {
  for (const std::string& l : lines) {
    if (l.starts_with("PYMSG{") && l.find("\"_done\": true") != std::string::npos &&
        l.find("\"req_id\": \"" + id + "\"") != std::string::npos) {
      return Json::parse(l.substr(5)).value("exit_code", -1);
    }
  }
  return -2;
}

struct PlacedCase {
  std::string name;
  Extent outline;       // points from the sheet's top-left
  geometry::Point art;  // where the art's centre belongs
};

// Every variant's job, as the PDF job road makes it.
bool make_variant_jobs(const fs::path& hot) {
  std::vector<std::pair<std::string, LayeredPage>> pages;
  for (const BoxVariant& v : kVariants) pages.emplace_back(v.job, variant_page(v));
  return make_page_jobs(hot, pages);
}

// The largest distance between a rendered stroke's edge, less `half` (how far
// the stroke reaches beyond its path), and the outline's extent.
double stroke_miss(const Extent& cut, const Extent& o, double half) {
  return std::max({std::abs(cut.x0 + half - o.x0), std::abs(cut.y0 + half - o.y0),
                   std::abs(cut.x1 - half - o.x1), std::abs(cut.y1 - half - o.y1)});
}

// The window a case is judged in: its outline and 30 pt around.
Extent window_of(const PlacedCase& c) {
  const Extent& o = c.outline;
  return {o.x0 - 30, o.y0 - 30, o.x1 + 30, o.y1 + 30};
}

// How far the rendered cut line (in `colour`) lies from the case's outline.
double cut_miss(const pdf::Bitmap& bmp, double scale, const PlacedCase& c,
                bool (*colour)(const std::uint8_t*), double half) {
  const Extent cut = pixel_extent(bmp, scale, window_of(c), colour);
  return cut.empty() ? 1e9 : stroke_miss(cut, c.outline, half);
}

// How far the rendered art's centre lies from where it belongs.
double art_miss(const pdf::Bitmap& bmp, double scale, const PlacedCase& c) {
  const Extent art = pixel_extent(bmp, scale, window_of(c), blue);
  if (art.empty()) return 1e9;
  return std::max(std::abs((art.x0 + art.x1) / 2 - c.art.x), std::abs((art.y0 + art.y1) / 2 - c.art.y));
}

TEST(SheetPageBoxesE2E, CutLinesLandOnTheirOutlinesWhateverThePageBoxesAtEveryTurnAndForm) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  ASSERT_TRUE(make_variant_jobs(hot));

  const std::vector<double> turns = {0, 30, 90, 135, 225, 315};
  const std::vector<std::string> forms = {"pre-transformed", "group", "nested groups"};
  const double cell = 15, pad_pt = 5 * kMm;
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
      format_float(10 + cell * turns.size() * forms.size()) + " " +
      format_float(10 + cell * kVariants.size()) + "\">\n";
  std::vector<PlacedCase> cases;
  for (std::size_t row = 0; row < kVariants.size(); ++row) {
    const BoxVariant& v = kVariants[row];
    const std::string points_text = flattened_points(hot, v.job);
    const std::vector<geometry::Point> pts = creating_nest_pdf::parse_points_attr(points_text);
    ASSERT_GE(pts.size(), v.triangle ? 3u : 5u) << v.name;
    const std::optional<svg::SvgUnitTransform> unit =
        svg::find_unit_transform(read_file(flattened_svg(hot, v.job)));
    ASSERT_TRUE(unit) << v.name;
    // The art's centre in the page frame (the MediaBox's top-left, y down),
    // then in the outline's units.
    const double ux = (kArtX + v.dx - v.left + unit->tx) * unit->scale;
    const double uy = (v.top - (kArtY + v.dy) + unit->ty) * unit->scale;
    for (std::size_t f = 0; f < forms.size(); ++f) {
      for (std::size_t t = 0; t < turns.size(); ++t) {
        const std::size_t col = f * turns.size() + t;
        const double deg = turns[t], a = deg * M_PI / 180;
        Extent b;
        for (const geometry::Point& q : pts)
          b.add(q.x * std::cos(a) - q.y * std::sin(a), q.x * std::sin(a) + q.y * std::cos(a));
        const double sx = 5 + cell * col + 2 - b.x0, sy = 5 + cell * row + 2 - b.y0;
        PlacedCase c;
        c.name = v.name + ", " + forms[f] + ", " + format_float(deg) + "°";
        c.outline = {(b.x0 + sx) * 10 + pad_pt, (b.y0 + sy) * 10 + pad_pt, (b.x1 + sx) * 10 + pad_pt,
                     (b.y1 + sy) * 10 + pad_pt};
        c.art = {(ux * std::cos(a) - uy * std::sin(a) + sx) * 10 + pad_pt,
                 (ux * std::sin(a) + uy * std::cos(a) + sy) * 10 + pad_pt};
        cases.push_back(c);
        const std::string id = v.job + "_c" + std::to_string(col);
        const std::string move = "translate(" + format_float(sx) + " " + format_float(sy) + ")";
        const std::string turn = "rotate(" + format_float(deg) + ")";
        if (f == 0) {
          std::string placed;
          for (const geometry::Point& q : pts) {
            placed += format_float(q.x * std::cos(a) - q.y * std::sin(a) + sx) + "," +
                      format_float(q.x * std::sin(a) + q.y * std::cos(a) + sy) + " ";
          }
          svg += "  <polygon data-uuid=\"" + id + "\" data-rotation=\"" + format_float(deg) +
                 "\" points=\"" + placed + "\"/>\n";
        } else if (f == 1) {
          svg += "  <g transform=\"" + move + " " + turn + "\"><polygon id=\"" + id + "\" points=\"" +
                 points_text + "\"/></g>\n";
        } else {
          svg += "  <g transform=\"" + move + "\"><g transform=\"" + turn + "\"><polygon id=\"" + id +
                 "\" points=\"" + points_text + "\"/></g></g>\n";
        }
      }
    }
  }
  svg += "</svg>\n";
  for (const char* run : {"boxes", "boxes_fin"}) write_nesting_run(hot, run, svg);

  const std::string cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  const Json base = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()}, {"ratio", 0.1},
                     {"padding", 5}, {"mark_margin", 2.0}};
  Json plain = base, finished = base;
  plain["process_id"] = "boxes";
  finished["process_id"] = "boxes_fin";
  finished["finalize"] = {
      {"layers", Json::array({{{"name", "Design"}, {"fixed", false}}, {{"name", "CutContour"}, {"fixed", true}}})},
      {"cutlineNames", Json::array({"칼선"})},
      {"outputProfile", {{"path", cmyk}, {"sha256", sha256_hex(read_file(cmyk))}, {"description", "GS CMYK"}}},
      {"srgbProfilePath", "/usr/share/color/icc/colord/sRGB.icc"}};
  std::string input;
  for (const char* run : {"boxes", "boxes_fin"}) {
    input += convert_request(std::string("o_") + run,
                             {{"type", "calculate_offset_pos"}, {"hotfolder", hot.string()}, {"process_id", run}});
  }
  input += convert_request("plain", plain) + convert_request("fin", finished);
  const ToolRun tool = run_tool({"daemon"}, input);
  const std::vector<std::string> lines = tool.out_lines();
  ASSERT_EQ(exit_code(lines, "o_boxes"), 0) << tool.out;
  ASSERT_EQ(exit_code(lines, "plain"), 0) << tool.out << tool.err;
  ASSERT_EQ(exit_code(lines, "fin"), 0) << tool.out << tool.err;

  const fs::path run = hot / "processing" / "nesting";
  const double scale = 4.0;  // 288 dpi
  const pdf::Bitmap sheet = pdf::PdfRenderDocument(run / "boxes" / "nested.pdf").page(0).render_rgb(scale);
  const pdf::Bitmap cut = pdf::PdfRenderDocument(run / "boxes_fin" / "nested_cut.pdf").page(0).render_rgb(scale);
  const pdf::Bitmap print = pdf::PdfRenderDocument(run / "boxes_fin" / "nested.pdf").page(0).render_rgb(scale);
  for (const PlacedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The job's cut line is stroked 1 pt wide; the laser's is a hairline (one pixel).
    EXPECT_LE(cut_miss(sheet, scale, c, black, 0.5), 0.75) << "the composed sheet's cut line";
    EXPECT_LE(art_miss(sheet, scale, c), 0.75) << "the composed sheet's art";
    EXPECT_LE(cut_miss(cut, scale, c, red, 0.5 / scale), 0.75) << "the laser cut PDF's cut line";
    // The print PDF keeps the art where it was and draws no cut line.
    EXPECT_LE(art_miss(print, scale, c), 0.75) << "the print PDF's art";
    EXPECT_TRUE(pixel_extent(print, scale, window_of(c), black).empty()) << "a cut line in the print PDF";
  }
}

// The per-bin export places a page by its media box's turned corner: every
// variant's cut line lies where its page frame puts it, unturned and turned a
// quarter (counterclockwise as viewed).
TEST(SheetPageBoxesE2E, ThePerBinExportPlacesEachPageByItsMediaBoxCorner) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  ASSERT_TRUE(make_variant_jobs(hot));
  constexpr double kBinMm = 2.83465;  // the export's millimetre
  const double media_w = 150;
  Json bin = Json::array();
  struct Spot {
    std::string name;
    Extent cut;  // where the cut line belongs on the bin page, points
  };
  std::vector<Spot> spots;
  for (std::size_t i = 0; i < kVariants.size(); ++i) {
    const BoxVariant& v = kVariants[i];
    // The cut line's corners in the page frame (the MediaBox's top-left, y down).
    const std::vector<std::pair<double, double>> user =
        v.triangle ? std::vector<std::pair<double, double>>{{-10, 0}, {100, 10}, {40, 75}}
                   : std::vector<std::pair<double, double>>{{-5, 20}, {35, 70}, {90, 55}, {80, 0}, {10, 2}};
    for (const double deg : {0.0, 90.0}) {
      const double x_mm = 10 + 60 * static_cast<double>(i), y_mm = deg == 0 ? 10 : 70;
      bin.push_back({{"x", x_mm}, {"y", y_mm}, {"deg", deg}, {"sourceMetadata", {{"job_id", v.job}}}});
      Spot s{v.name + (deg == 0 ? ", unturned" : ", a quarter turn"), {}};
      for (const auto& [ux, uy] : user) {
        const double fx = ux + v.dx - v.left, fy = v.top - (uy + v.dy);
        const double tx = deg == 0 ? fx : fy, ty = deg == 0 ? fy : media_w - fx;
        s.cut.add(x_mm * kBinMm + tx, y_mm * kBinMm + ty);
      }
      spots.push_back(s);
    }
  }
  const std::string run_id = "bins58";
  const fs::path run = hot / "processing" / "nesting" / run_id;
  fs::create_directories(run);
  std::ofstream(run / (run_id + ".json")) << to_json(Json{{"board_mm", {{"w", 380}, {"h", 140}}}, {"bins", {{"1", bin}}}});
  const ToolRun tool = run_tool(
      {"daemon"}, convert_request("b", {{"type", "nest_to_pdf"}, {"uuid", run_id}, {"hotfolder_base", hot.string()}}));
  ASSERT_EQ(exit_code(tool.out_lines(), "b"), 0) << tool.out << tool.err;
  const double scale = 4.0;
  const pdf::Bitmap bmp = pdf::PdfRenderDocument(run / "output" / (run_id + "_bin_1.pdf")).page(0).render_rgb(scale);
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.name);
    const Extent& o = s.cut;
    const Extent cut = pixel_extent(bmp, scale, {o.x0 - 30, o.y0 - 30, o.x1 + 30, o.y1 + 30}, black);
    ASSERT_FALSE(cut.empty());
    EXPECT_LE(stroke_miss(cut, o, 0.5), 0.75);
  }
}

}  // namespace
}  // namespace quorvane::testing
