/*
 * Tests the steps that turn an SVG into polygon JSON, first one by one and then through
 * svg_to_polygon: sampling path data into rings, telling outlines from holes, simplifying, sizing
 * the canvas and writing the text. Problems come out in two ways. Path data that does not parse or
 * asks for too many points costs only that path and prints a warning, while a far-off coordinate,
 * a missing file or malformed XML throws and gives no polygons. Tests that check a warning need a
 * Captured alive during the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/outer_rings.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/svg_polygon.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::convert_svg_polygon {
namespace {

using testing::TempDir;

// Standard output of the calls made while it lives.
struct Captured {
  CaptureStream stream;
  // Has to follow `stream`, which it refers to from construction until its own destruction.
  StdoutRedirect redirect{stream};
};

// An open ring: the first corner is not repeated at the end, which is also the form
// simplify_polygon gives back for a sampled square.
Ring square_ring(double x0, double y0, double size) {
  return {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}};
}

TEST(SvgPathToPoints, EverySegmentGivesItsSamplesAndTheEndClosesTheRing) {
  struct Case {
    const char* d;
    std::int64_t samples;
    std::vector<std::size_t> sizes;  // points per subpath ring
  };
  // Each segment adds `samples` points and the ring ends with one closing point: four lines at 50
  // give 4 · 50 + 1 = 201, three give 151, and a line, curve and arc chain at 7 gives 3 · 7 + 1 =
  // 22. A lone move gives no ring, and zero samples leave just the closing point.
  const Case cases[] = {
      {"M 0 0 L 10 0 L 10 10 L 0 10 Z", 50, {201}},  // the close adds the fourth line
      {"M 0 0 L 10 0 L 10 10 L 0 0 Z", 50, {151}},   // already back at the start
      {"M 5 5", 50, {}},
      {"M 0 0 L 10 0 L 10 10 Z", 0, {1}},
      {"M 0 0 L 10 0 L 0 10 Z M 20 20 l 5 0 l 0 5 z", 10, {31, 31}},
      {"M 0 0 Q 5 5 10 0 C 10 5 5 10 0 10 A 5 5 0 0 1 0 0", 7, {22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const std::vector<Ring> rings = svg_path_to_points(c.d, c.samples);
    ASSERT_EQ(rings.size(), c.sizes.size());
    for (std::size_t i = 0; i < rings.size(); ++i) {
      EXPECT_EQ(rings[i].size(), c.sizes[i]);
      if (rings[i].size() > 1) {
        EXPECT_EQ(rings[i].front(), rings[i].back());
      }
    }
  }
  // At 4 samples a 10-unit line advances by 2.5. Index 4 is already the start of the second line,
  // so a shared corner appears once.
  const Ring square = svg_path_to_points("M 0 0 L 10 0 L 10 10 L 0 10 Z", 4)[0];
  EXPECT_EQ(square[1], (Point{2.5, 0}));
  EXPECT_EQ(square[4], (Point{10, 0}));
}

TEST(SvgPathToPoints, DataThatDoesNotParseGivesNothingAndSaysWhy) {
  Captured out;
  // The offset equals the length of the data, 10 characters, because the missing y would start
  // there. The problem is printed, not thrown.
  EXPECT_TRUE(svg_path_to_points("M 0 0 L 10", 50).empty());
  EXPECT_EQ(out.stream.text,
            "    ⚠ path 파싱 실패: invalid path data at offset 10: expected a number, found end of data\n");
}

TEST(SvgPathToPoints, SamplingHasAPointBudgetPerFile) {
  // The third argument is the budget. Two lines and the close at 3 samples need 3 · 3 + 1 = 10
  // points, so 10 is just enough and 9 throws.
  EXPECT_EQ(svg_path_to_points("M 0 0 L 10 0 L 10 10 Z", 3, 10)[0].size(), 10u);
  EXPECT_THROW(svg_path_to_points("M 0 0 L 10 0 L 10 10 Z", 3, 9), ValueError);
  // Three segments times 2^62 is more than a signed 64-bit integer can hold, so the check must
  // refuse the count without letting the product wrap around.
  EXPECT_THROW(svg_path_to_points("M 0 0 L 10 0 L 10 10 Z", std::int64_t{1} << 62), ValueError);
  // Over the file's budget one path fails and says so; the others still convert.
  TempDir dir;
  std::string big = "M 0 0";
  // At 2000 samples these 3000 lines ask for about six million points, against 6001 for the small
  // path. The remainders keep the coordinates small, so only the budget can stop this path.
  for (int i = 0; i < 3000; ++i) big += " L " + std::to_string(i % 7) + " " + std::to_string(i % 11);
  const auto svg = dir.write("big.svg", "<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0 L9 0 L9 9 Z'/>"
                                        "<path d='" + big + " Z'/></svg>");
  Captured out;
  const PolygonData data = svg_to_polygon("j", svg, 0.5, 2000);
  EXPECT_EQ(data.polygons.size(), 1u);
  EXPECT_NE(out.stream.text.find("    ✗ 변환 실패: path samples to more than "), std::string::npos);
}

TEST(SvgToPolygon, OutlinesBeyondTheCoordinateBoundFailTheirFile) {
  TempDir dir;
  // The limit is 1e9 on either side of zero: 1000000000.5 exceeds it by half a unit. The values
  // near 1e308 are still finite doubles, but doubling one of them would overflow, so they have to
  // be refused before such arithmetic.
  struct Case {
    const char* d;
    const char* named;  // the coordinate the message names
  } cases[] = {
      {"M0 0 L1e308 0 L0 1e308 Z", "outline coordinate 1e+308 "},
      {"M0 0 L9e307 0 L0 9e307 Z", "outline coordinate 9e+307 "},
      {"M0 0 L1.7e308 0 L0 1.7e308 Z", "outline coordinate 1.7e+308 "},
      {"M0 0 L1000000000.5 0 L0 1 Z", "outline coordinate 1000000000.5 "},
      // Its end points are near, but the large arc swings out a long way.
      {"M0 0 A1e300 1e300 0 1 0 10 0 Z", "is beyond the limit"},
  };
  for (const Case& c : cases) {
    // A good path before it does not save the file: none of it is trusted.
    const auto svg = dir.write("far.svg", std::string("<svg xmlns='http://www.w3.org/2000/svg'>"
                                                      "<path d='M0 0 L9 0 L9 9 Z'/><path d='") + c.d + "'/></svg>");
    Captured out;
    // A plain try block instead of EXPECT_THROW, because the message is examined too; reaching the
    // line after the call means nothing was thrown.
    try {
      svg_to_polygon("j", svg);
      ADD_FAILURE() << c.d;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("±1000000000.0 units"), std::string::npos) << e.what();
    }
  }
  // The bound itself is fine.
  Captured out;
  EXPECT_EQ(svg_to_polygon("j", dir.write("edge.svg", "<svg xmlns='http://www.w3.org/2000/svg'>"
                                                      "<path d='M-1e9 -1e9 L1e9 -1e9 L1e9 1e9 Z'/></svg>"))
                .polygons.size(),
            1u);
}

TEST(OuterRings, HolesStayOutAndIslandsInHolesStayIn) {
  const Ring outline = square_ring(0, 0, 100);
  const Ring hole = square_ring(20, 20, 40);
  const Ring island = square_ring(30, 30, 10);
  const Ring apart = square_ring(200, 0, 10);
  // A hole that shares a corner and an edge with the outline is still a hole.
  const Ring touching = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // Nesting depth decides: the outline has depth 0 and stays, the hole at 20 to 60 has depth 1 and
  // goes, the island at 30 to 40 inside it has depth 2 and stays. Input order does not affect the
  // choice, and the kept rings stay in that order.
  EXPECT_EQ(outer_rings({outline, hole}), (std::vector<Ring>{outline}));
  EXPECT_EQ(outer_rings({hole, outline}), (std::vector<Ring>{outline}));
  EXPECT_EQ(outer_rings({outline, hole, island, apart}), (std::vector<Ring>{outline, island, apart}));
  EXPECT_EQ(outer_rings({outline, touching}), (std::vector<Ring>{outline}));
  // Two equal rings do not count as holes of each other; otherwise both would vanish.
  EXPECT_EQ(outer_rings({outline, outline}), (std::vector<Ring>{outline, outline}));
}

TEST(SimplifyPolygon, RingsGEOSCannotSimplifyComeBackUnchanged) {
  struct Case {
    Ring in;
    Ring out;
    const char* message;
  };
  const Ring sampled = svg_path_to_points("M 0 0 L 10 0 L 10 10 L 0 10 Z", 50)[0];
  const Ring bowtie = {{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  // The 201 sampled points shrink to four corners. Two points are too few for a ring and come back
  // silently. The back-and-forth ring has no area and the bowtie crosses itself at (5, 5), so both
  // are returned as given, with a warning.
  const Case cases[] = {
      {sampled, square_ring(0, 0, 10), ""},
      {{{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}, ""},
      {{{0, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 1}, {0, 0}}, "    ⚠ 유효하지 않은 폴리곤 - 원본 반환\n"},
      {bowtie, bowtie, "    ⚠ 유효하지 않은 폴리곤 - 원본 반환\n"},
  };
  for (const Case& c : cases) {
    Captured out;
    EXPECT_EQ(simplify_polygon(c.in, 0.5), c.out);
    EXPECT_EQ(out.stream.text, c.message);
  }
}

TEST(CanvasSize, UnitsAndViewBoxSeparators) {
  using S = std::optional<std::string>;
  struct Case {
    S view_box, width, height;
    double w, h;
  };
  const S none;
  // Plain or px lengths win over the view box, while pt and mm lengths give way to it. Without
  // one, units convert at 96 pixels per inch, so 72pt gives 96. A view box needs four numbers and
  // a size needs both lengths; when neither is usable, as with 50% or an empty width, the result
  // is 100 by 100.
  const Case cases[] = {
      {none, none, none, 100, 100},
      {S("0 0 300 200"), none, none, 300, 200},
      {none, S("50"), S("40"), 50, 40},
      {S("0 0 300 200"), S("50"), S("40"), 50, 40},
      {S("0,0,300,200"), none, none, 300, 200},
      {S(" 0, 0 ,300\t200 "), none, none, 300, 200},
      {S("0,0,123.5,80"), S("123.5000pt"), S("80.0000pt"), 123.5, 80},  // a length in pt gives way to the view box
      {S("0 0 595 842"), S("210mm"), S("297mm"), 595, 842},
      {none, S("1in"), S("72pt"), 96, 96},                               // no view box: CSS pixels
      {none, S("50px"), S(" 40 "), 50, 40},
      {none, S("210mm"), S("40"), 210 * 96 / 25.4, 40},
      {none, S("50%"), S("40"), 100, 100},
      {S("0 0 300"), none, none, 100, 100},
      {S("0 0 300 abc"), none, S("20"), 100, 100},
      {none, S(""), S("40"), 100, 100},
      {none, S("1e2"), S("2.5e1"), 100, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view_box.value_or("-") + " | " + c.width.value_or("-") + " | " + c.height.value_or("-"));
    const auto [w, h] = canvas_size(c.view_box, c.width, c.height);
    // Allows for the last-digit rounding that the millimetre conversion may bring, which exact
    // equality would not.
    EXPECT_DOUBLE_EQ(w, c.w);
    EXPECT_DOUBLE_EQ(h, c.h);
  }
}

TEST(SvgToPolygon, ReadsPathsOfTheDocument) {
  TempDir dir;
  // Namespace-less paths are read only when the document has no SVG ones.
  const auto plain = dir.write("plain.svg",
                               "<svg><g><path d='M0 0 L10 0 L10 10 Z'/></g><path/><path d=''/></svg>");
  // Three paths here are in the SVG namespace: the one in defs, the broken one and the square. The
  // path with the emptied namespace is ignored because of them, which leaves 2 polygons.
  const auto mixed = dir.write("mixed.svg",
                               "<svg xmlns='http://www.w3.org/2000/svg' xmlns:x='urn:x'>"
                               "<defs><path d='M0 0 L1 0 L1 1 Z'/></defs>"
                               "<x:g><path xmlns='' d='M0 0 L5 0 L5 5 Z'/></x:g>"
                               "<path d='M 0 0 L 3'/><path d='M0 0 L2 0 L2 2 L0 2 Z'/></svg>");
  const auto polygons_only = dir.write("flat.svg",
                                       "<svg xmlns='http://www.w3.org/2000/svg'><polygon points='0,0 1,0 1,1'/></svg>");
  Captured out;
  EXPECT_EQ(svg_to_polygon("j", plain, 0.5, 5).polygons.size(), 1u);
  const PolygonData m = svg_to_polygon("j", mixed, 0.5, 5);
  ASSERT_EQ(m.polygons.size(), 2u);  // the defs path counts, the broken one is skipped
  EXPECT_EQ(m.polygons[1], square_ring(0, 0, 2));
  // Polygon elements are not read, and a document without paths gives an empty result and a
  // warning instead of an exception.
  EXPECT_TRUE(svg_to_polygon("j", polygons_only, 0.5, 5).polygons.empty());
  EXPECT_NE(out.stream.text.find("    ⚠ 점이 너무 적음 (0개)\n"), std::string::npos);
  EXPECT_NE(out.stream.text.find("    ⚠ SVG에서 path 요소를 찾을 수 없음\n"), std::string::npos);

  try {
    svg_to_polygon("j", dir.path() / "없음.svg");
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "SVG 파일 없음: " + (dir.path() / "없음.svg").string());
  }
  EXPECT_THROW(svg_to_polygon("j", dir.write("bad.svg", "<svg><path d='M0 0'></svg>")), Error);
}

TEST(SaveSvgPolygon, TheFileTextIsIndentedJsonWithTextAsItself) {
  // The polygon count is not set here; the 1 in the text comes from the single ring. Whole doubles
  // keep their ".0", the small height keeps its exponent, and quotes in the source are escaped
  // while Korean text is not.
  PolygonData data;
  data.polygons = {{{0, 0}, {10, 0}, {10, 10.5}}};
  data.job_id = "작업-1";
  data.width = 100;
  data.height = 1e-05;
  data.source = "/hot/queued/작업-1/derived/svg/a \"b\".svg";
  data.tolerance = 0.5;
  data.num_samples = 50;
  TempDir dir;
  save_polygon_json(data, dir.path() / "a.json");
  EXPECT_EQ(testing::read_file(dir.path() / "a.json"),
            "{\n"
            "  \"polygons\": [\n"
            "    [\n"
            "      [\n        0.0,\n        0.0\n      ],\n"
            "      [\n        10.0,\n        0.0\n      ],\n"
            "      [\n        10.0,\n        10.5\n      ]\n"
            "    ]\n"
            "  ],\n"
            "  \"metadata\": {\n"
            "    \"job_id\": \"작업-1\",\n"
            "    \"width\": 100.0,\n"
            "    \"height\": 1e-05,\n"
            "    \"num_polygons\": 1,\n"
            "    \"source\": \"/hot/queued/작업-1/derived/svg/a \\\"b\\\".svg\",\n"
            "    \"tolerance\": 0.5,\n"
            "    \"num_samples\": 50\n"
            "  }\n"
            "}");
  data.polygons.clear();
  EXPECT_NE(polygon_json_text(data).find("\"polygons\": [],"), std::string::npos);
  // Saving does not create the missing parent folder; it throws.
  EXPECT_THROW(save_polygon_json(data, dir.path() / "missing" / "a.json"), Error);
  // Never NaN or Infinity in the file: a strict JSON reader refuses them.
  data.polygons = {{{0, 0}, {INFINITY, 0}, {0, 1}}};
  EXPECT_THROW(polygon_json_text(data), ValueError);
  // Clears the infinite coordinate first, so the NaN width alone has to cause the second refusal.
  data.polygons.clear();
  data.width = NAN;
  EXPECT_THROW(polygon_json_text(data), ValueError);
}

}  // namespace
}  // namespace quorvane::convert_svg_polygon
