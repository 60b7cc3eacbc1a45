// Every nesting result is placed exactly or refused, through the daemon as
// the host drives it: the host's transforms in every form of the SVG grammar
// place their parts (offsets from calculate_offset_pos), and a part whose
// cut line would not land on its nested outline (a mirrored or wrongly
// turned outline, a PDF replaced after nesting, offsets never computed)
// fails the request naming it, nothing written, an earlier set kept byte
// for byte. Accepted sheets are judged by a Poppler render of the cut line
// against the outline the host nested.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr double kMm = 72.0 / 25.4;
constexpr double kPadPt = 5 * kMm;  // the requests' padding
const std::string kL = "0123456789abcdef0123456789ab7a01";
const std::string kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const std::string kSrgb = "/usr/share/color/icc/colord/sRGB.icc";

struct Pt {
  double x = 0, y = 0;
};

// An L-shaped die cut on the layer "칼선" (no turn or mirror of it matches
// it), light art under it; `scale` and `shift` move the cut line inside a
// page of the same or a scaled size.
LayeredPage l_page(double scale = 1.0, double shift = 0.0, double page_w = 200, double page_h = 100,
                   double lift = 0.0) {
  auto xs = [&](double v) { return format_float(v * scale + shift); };
  auto n = [&](double v) { return format_float(v * scale + lift); };
  LayeredPage page;
  page.media_box = "[0 0 " + format_float(page_w * scale) + " " + format_float(page_h * scale) + "]";
  page.content = "q 0.7 0.85 1 rg " + xs(20) + " " + n(20) + " " + format_float(100 * scale) + " " +
                 format_float(20 * scale) + " re f Q\n" +
                 "/OC /MC0 BDC\n0 0 0 RG 1 w\n" + xs(20) + " " + n(20) + " m " + xs(120) + " " + n(20) +
                 " l " + xs(120) + " " + n(40) + " l " + xs(50) + " " + n(40) + " l " + xs(50) + " " +
                 n(80) + " l " + xs(20) + " " + n(80) + " l h S\nEMC\n";
  return page;
}

std::vector<Pt> points_of(const std::string& text) {
  std::vector<double> n;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t used = 0;
    try {
      n.push_back(std::stod(text.substr(pos), &used));
      pos += used;
    } catch (const std::exception&) {
      ++pos;
    }
  }
  std::vector<Pt> out;
  for (std::size_t i = 0; i + 1 < n.size(); i += 2) out.push_back({n[i], n[i + 1]});
  return out;
}

std::string points_text(const std::vector<Pt>& pts) {
  std::string out;
  for (const Pt& p : pts) out += format_float(p.x) + "," + format_float(p.y) + " ";
  return out;
}

// p turned by `deg` (clockwise on the y-down sheet) about c, then moved by t.
Pt placed(Pt p, double deg, Pt c, Pt t) {
  const double r = deg * std::numbers::pi / 180.0;
  const double x = p.x - c.x, y = p.y - c.y;
  return {c.x + x * std::cos(r) - y * std::sin(r) + t.x, c.y + x * std::sin(r) + y * std::cos(r) + t.y};
}

double segment_distance(Pt p, Pt a, Pt b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  const double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// The judge: the sheet rendered by Poppler; every dark pixel (the cut line's
// 1 pt stroke) lies within 1.5 pt of the nested outline (in sheet points)
// and every outline vertex within 1.5 pt of a dark pixel. Returns the worst
// of both distances.
double rendered_cut_distance(const fs::path& pdf, const std::vector<std::vector<Pt>>& outlines_pt) {
  const double scale = 3.0;
  const pdf::Bitmap bmp = pdf::PdfRenderDocument(pdf).page(0).render_rgb(scale);
  std::vector<Pt> dark;
  for (int y = 0; y < bmp.height; ++y) {
    for (int x = 0; x < bmp.width; ++x) {
      const std::uint8_t* p = bmp.at(x, y);
      if (p[0] < 80 && p[1] < 80 && p[2] < 80) dark.push_back({(x + 0.5) / scale, (y + 0.5) / scale});
    }
  }
  if (dark.empty()) return 1e9;
  double worst = 0;
  for (const Pt& d : dark) {
    double best = 1e18;
    for (const std::vector<Pt>& o : outlines_pt) {
      for (std::size_t i = 0; i < o.size(); ++i)
        best = std::min(best, segment_distance(d, o[i], o[(i + 1) % o.size()]));
    }
    worst = std::max(worst, best);
  }
  for (const std::vector<Pt>& o : outlines_pt) {
    for (const Pt& v : o) {
      double best = 1e18;
      for (const Pt& d : dark) best = std::min(best, std::hypot(d.x - v.x, d.y - v.y));
      worst = std::max(worst, best);
    }
  }
  return worst;
}

std::vector<Pt> to_sheet_pt(const std::vector<Pt>& units) {
  std::vector<Pt> out;
  for (const Pt& p : units) out.push_back({p.x * 10 + kPadPt, p.y * 10 + kPadPt});
  return out;
}

Json sheet_args(const fs::path& hot, const std::string& run, const Json& finalize = nullptr) {
  Json a = {{"type", "creating_nest_pdf"}, {"hotfolder", hot.string()}, {"process_id", run},
            {"ratio", 0.1}, {"padding", 5}, {"is_mark", false}};
  if (!finalize.is_null()) a["finalize"] = finalize;
  return a;
}

std::string offsets_request(const fs::path& hot, const std::string& id, const std::string& run) {
  return convert_request(id, {{"type", "calculate_offset_pos"}, {"hotfolder", hot.string()}, {"process_id", run}});
}

Json finalize_settings() {
  return {{"layers", Json::array({{{"name", "Design"}, {"fixed", false}}, {{"name", "CutContour"}, {"fixed", true}}})},
          {"cutlineNames", Json::array({"칼선"})},
          {"outputProfile", {{"path", kCmyk}, {"sha256", sha256_hex(read_file(kCmyk))}, {"description", "GS CMYK"}}},
          {"srgbProfilePath", kSrgb}};
}

using Answer = testing::RequestAnswer;
using testing::answers;

const std::string kHead = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 60\">\n";

class NestPlacementE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_page_jobs(hot, {{kL, l_page()}}));
    outline = points_of(flattened_points(hot, kL));
    ASSERT_GE(outline.size(), 6u);
  }
  // The outline moved so that its box's top-left lies at `at` (units).
  std::vector<Pt> at_corner(const std::vector<Pt>& pts, Pt at) const {
    double x0 = 1e18, y0 = 1e18;
    for (const Pt& p : pts) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
    std::vector<Pt> out;
    for (const Pt& p : pts) out.push_back({p.x - x0 + at.x, p.y - y0 + at.y});
    return out;
  }
  TempDir tmp;
  fs::path hot = tmp.path() / "hot";
  std::vector<Pt> outline;  // the job's nesting polygon, units
};

// The group form in every transform form a host or an SVG tool writes: each
// part's offset is found and its cut line lands on its nested outline.
TEST_F(NestPlacementE2E, EveryTransformFormPlacesItsPart) {
  struct Case {
    std::string run;
    std::string transform;  // the group's
    double deg;             // what it means: turn about c, then move by t
    Pt c, t;
    std::string polygon_transform = "";
  };
  const std::vector<Case> cases = {
      {"m_move", "matrix(1 0 0 1 40 30)", 0, {0, 0}, {40, 30}},
      {"m_turn", "matrix(0,1,-1,0,60,10)", 90, {0, 0}, {60, 10}},
      {"m_turn4", "matrix(0.0000 -1.0000 1.0000 0.0000 20 50)", -90, {0, 0}, {20, 50}},
      {"r_exp", "translate(20 50) rotate(2.70e+02)", 270, {0, 0}, {20, 50}},
      {"r_free", "translate(40 10) rotate(450e-1)", 45, {0, 0}, {40, 10}},
      {"r_centre", "translate(30 5) rotate(90 10 5)", 90, {10, 5}, {30, 5}},
      {"r_centre_commas", "translate(30,5)rotate(180,10,5)", 180, {10, 5}, {30, 5}},
      {"odd_space", "\n   translate( 30 ,20 )\t rotate(  -90 )  ", -90, {0, 0}, {30, 20}},
      {"free_37", "translate(40 10) rotate(37.5)", 37.5, {0, 0}, {40, 10}},
      {"nested", "translate(30 10)", 120, {0, 0}, {30, 10}, "rotate(120)"},
  };
  std::string input;
  for (const Case& c : cases) {
    const std::string polygon = "<polygon id=\"" + kL + "\" points=\"" + flattened_points(hot, kL) + "\"" +
                                (c.polygon_transform.empty() ? "" : " transform=\"" + c.polygon_transform + "\"") +
                                "/>";
    write_nesting_run(hot, c.run, kHead + "<g id=\"sheet\"><g transform=\"" + c.transform + "\">" + polygon +
                                      "</g></g>\n</svg>\n");
    input += offsets_request(hot, c.run + "_o", c.run) + convert_request(c.run, sheet_args(hot, c.run));
  }
  const ToolRun tool = run_tool({"daemon"}, input);
  std::map<std::string, Answer> a = answers(tool);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    EXPECT_EQ(a[c.run + "_o"].exit_code, 0);
    ASSERT_EQ(a[c.run].exit_code, 0) << a[c.run].line.dump() << tool.err;
    std::vector<Pt> expected;
    for (const Pt& p : outline) expected.push_back(placed(p, c.deg, c.c, c.t));
    EXPECT_LT(rendered_cut_distance(hot / "processing/nesting" / c.run / "nested.pdf", {to_sheet_pt(expected)}), 1.5);
  }
}

// Copies of one job turned by angles that round to the same whole degree
// keep their own offsets: both land on their outlines.
// The job's L lies far inside a large page, so that its offset changes
// by points within one degree.
TEST_F(NestPlacementE2E, CopiesTurnedAlmostAlikeKeepTheirOwnOffsets) {
  const std::string far = "0123456789abcdef0123456789ab7a02";
  ASSERT_TRUE(make_page_jobs(hot, {{far, l_page(1.0, 300, 700, 500, 300)}}));
  const std::string pts = flattened_points(hot, far);
  const std::vector<Pt> far_outline = points_of(pts);
  write_nesting_run(hot, "near", kHead + "<g transform=\"translate(20 10) rotate(36.51)\"><polygon id=\"" + far +
                                     "\" points=\"" + pts + "\"/></g><g transform=\"translate(55 25) rotate(37.49)\">"
                                     "<polygon id=\"" + far + "_2\" points=\"" + pts + "\"/></g>\n</svg>\n");
  const ToolRun tool =
      run_tool({"daemon"}, offsets_request(hot, "o", "near") + convert_request("n", sheet_args(hot, "near")));
  std::map<std::string, Answer> a = answers(tool);
  ASSERT_EQ(a["o"].exit_code, 0);
  ASSERT_EQ(a["n"].exit_code, 0) << a["n"].line.dump();
  std::vector<Pt> first, second;
  for (const Pt& p : far_outline) {
    first.push_back(placed(p, 36.51, {0, 0}, {20, 10}));
    second.push_back(placed(p, 37.49, {0, 0}, {55, 25}));
  }
  EXPECT_LT(rendered_cut_distance(hot / "processing/nesting/near/nested.pdf", {to_sheet_pt(first), to_sheet_pt(second)}),
            1.5);
}

// Without offsets (calculate_offset_pos never ran) a turned group's page
// would land by its box, not its cut line: refused, naming the part.
TEST_F(NestPlacementE2E, AGroupPartWithoutItsOffsetIsRefused) {
  const fs::path run = write_nesting_run(
      hot, "no_offsets",
      kHead + "<g transform=\"translate(60 10) rotate(90)\"><polygon id=\"" + kL + "\" points=\"" +
          flattened_points(hot, kL) + "\"/></g>\n</svg>\n");
  const ToolRun tool = run_tool({"daemon"}, convert_request("n", sheet_args(hot, "no_offsets")));
  Answer a = answers(tool)["n"];
  EXPECT_EQ(a.exit_code, 1);
  ASSERT_TRUE(a.line.is_object()) << tool.out;
  ASSERT_EQ(a.line["off_outline"].size(), 1u);
  EXPECT_EQ(a.line["off_outline"][0]["part"], kL);
  EXPECT_GT(a.line["off_outline"][0]["distance"].get<double>(), 5.0);
  EXPECT_FALSE(fs::exists(run / "nested.pdf"));
}

// The pre-transformed form: quarter and free turns that match their outline
// are placed; an outline mirrored, or a data-rotation that contradicts its
// outline, is refused naming index, id and distance, nothing written.
TEST_F(NestPlacementE2E, PreTransformedOutlinesArePlacedOrRefused) {
  struct Case {
    std::string run;
    std::vector<Pt> points;  // units on the sheet
    double rotation;
    bool placed;
  };
  std::vector<Pt> mirrored, turned90, turned30;
  for (const Pt& p : outline) {
    mirrored.push_back({-p.x, p.y});
    turned90.push_back(placed(p, 90, {0, 0}, {0, 0}));
    turned30.push_back(placed(p, 30, {0, 0}, {0, 0}));
  }
  const std::vector<Case> cases = {
      {"plain", at_corner(outline, {10, 10}), 0, true},
      {"quarter", at_corner(turned90, {30, 10}), 90, true},
      {"free", at_corner(turned30, {30, 10}), 30, true},
      {"mirror", at_corner(mirrored, {10, 10}), 0, false},
      {"contradicts", at_corner(outline, {10, 10}), 90, false},
      {"contradicts_free", at_corner(turned30, {30, 10}), 40, false},
  };
  const std::vector<Pt> other_points = at_corner(outline, {60, 35});
  std::string input;
  for (const Case& c : cases) {
    const std::string other = points_text(other_points);
    write_nesting_run(hot, c.run,
                      kHead + "  <polygon data-uuid=\"" + kL + "_x\" data-rotation=\"0\" points=\"" + other + "\"/>\n" +
                          "  <polygon data-uuid=\"" + kL + "\" data-rotation=\"" + format_float(c.rotation) +
                          "\" points=\"" + points_text(c.points) + "\"/>\n</svg>\n");
    input += convert_request(c.run, sheet_args(hot, c.run));
  }
  const ToolRun tool = run_tool({"daemon"}, input);
  std::map<std::string, Answer> a = answers(tool);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    const fs::path pdf = hot / "processing/nesting" / c.run / "nested.pdf";
    if (c.placed) {
      ASSERT_EQ(a[c.run].exit_code, 0) << a[c.run].line.dump();
      EXPECT_LT(rendered_cut_distance(pdf, {to_sheet_pt(other_points), to_sheet_pt(c.points)}), 1.5);
      continue;
    }
    EXPECT_EQ(a[c.run].exit_code, 1);
    ASSERT_TRUE(a[c.run].line.is_object()) << tool.out;
    const Json& off = a[c.run].line["off_outline"];
    ASSERT_EQ(off.size(), 1u) << a[c.run].line.dump();
    EXPECT_EQ(off[0]["index"], 1);
    EXPECT_EQ(off[0]["part"], kL);
    EXPECT_GT(off[0]["distance"].get<double>(), 0.75);
    EXPECT_THAT(a[c.run].line["error"].get<std::string>(), HasSubstr(kL + " (index 1, "));
    EXPECT_TRUE(a[c.run].line["files"].empty());
    EXPECT_FALSE(fs::exists(pdf));
  }
}

// A part's PDF replaced after nesting (the design at 1.5 times, or its cut
// line moved 20 pt on the same page) is noticed: the request fails, and the
// earlier sheet and finished set stay byte for byte.
TEST_F(NestPlacementE2E, APdfReplacedAfterNestingKeepsTheEarlierSet) {
  const std::string nested = kHead + "  <polygon data-uuid=\"" + kL + "\" data-rotation=\"0\" points=\"" +
                             points_text(at_corner(outline, {10, 10})) + "\"/>\n</svg>\n";
  const fs::path plain = write_nesting_run(hot, "plain", nested);
  const fs::path fin = write_nesting_run(hot, "fin", nested);
  const ToolRun good = run_tool({"daemon"}, convert_request("plain", sheet_args(hot, "plain")) +
                                                convert_request("fin", sheet_args(hot, "fin", finalize_settings())));
  std::map<std::string, Answer> g = answers(good);
  ASSERT_EQ(g["plain"].exit_code, 0) << good.err;
  ASSERT_EQ(g["fin"].exit_code, 0) << g["fin"].line.dump() << good.err;
  std::map<fs::path, std::string> before;
  for (const fs::path& f : {plain / "nested.pdf", fin / "nested.pdf", fin / "nested_cut.pdf",
                            fin / "nested_cut_preview.svg", fin / "nested.layers.json"}) {
    before[f] = read_file(f);
    ASSERT_FALSE(before[f].empty()) << f;
  }
  const fs::path pdf = hot / "queued" / kL / "original.pdf";
  for (const auto& [name, page] : {std::pair{"scaled", l_page(1.5)}, std::pair{"moved", l_page(1.0, 20)}}) {
    SCOPED_TRACE(name);
    write_layered_pdf(pdf, {page});
    const ToolRun bad = run_tool({"daemon"}, convert_request("plain", sheet_args(hot, "plain")) +
                                                 convert_request("fin", sheet_args(hot, "fin", finalize_settings())));
    std::map<std::string, Answer> b = answers(bad);
    for (const char* run : {"plain", "fin"}) {
      EXPECT_EQ(b[run].exit_code, 1) << run;
      ASSERT_TRUE(b[run].line.is_object()) << bad.out;
      ASSERT_EQ(b[run].line["off_outline"].size(), 1u) << b[run].line.dump();
      EXPECT_GT(b[run].line["off_outline"][0]["distance"].get<double>(), 10.0);
    }
    for (const auto& [f, bytes] : before) EXPECT_EQ(read_file(f), bytes) << f;
  }
}

// A part id given twice, and a result without any part, are refused.
TEST_F(NestPlacementE2E, RepeatedIdsAndEmptyResultsAreRefused) {
  const std::string a = points_text(at_corner(outline, {10, 10}));
  const std::string b = points_text(at_corner(outline, {50, 30}));
  const std::string pts = flattened_points(hot, kL);
  struct Case {
    std::string run, svg, error;
  };
  const std::vector<Case> cases = {
      {"uuid_twice",
       kHead + "<polygon data-uuid=\"" + kL + "\" points=\"" + a + "\"/><polygon data-uuid=\"" + kL +
           "\" points=\"" + b + "\"/></svg>",
       "'" + kL + "' (index 0 and 1)"},
      {"id_twice",
       kHead + "<g transform=\"translate(10 10)\"><polygon id=\"" + kL + "\" points=\"" + pts +
           "\"/></g><g transform=\"translate(50 30)\"><polygon id=\"" + kL + "\" points=\"" + pts + "\"/></g></svg>",
       "'" + kL + "' (index 0 and 1)"},
      {"empty", kHead + "<g id=\"sheet\"></g></svg>", "holds no part"},
  };
  std::string input;
  for (const Case& c : cases) {
    write_nesting_run(hot, c.run, c.svg);
    input += convert_request(c.run, sheet_args(hot, c.run));
  }
  const ToolRun tool = run_tool({"daemon"}, input);
  std::map<std::string, Answer> ans = answers(tool);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    EXPECT_EQ(ans[c.run].exit_code, 1);
    ASSERT_TRUE(ans[c.run].line.is_object()) << tool.out;
    EXPECT_THAT(ans[c.run].line["error"].get<std::string>(), HasSubstr(c.error));
    EXPECT_FALSE(fs::exists(hot / "processing/nesting" / c.run / "nested.pdf"));
  }
}

}  // namespace
}  // namespace quorvane::testing
