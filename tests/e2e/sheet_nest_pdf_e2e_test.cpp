// creating_sheet_nest_pdf through the daemon: board sheets from sources of
// the shapes real files have (offset, inherited and rotated boxes, layers),
// register marks, and the hand-off to the sticker production PDF.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/qpdf_fixture.hpp"
#include "tests/support/sticker_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// PDF points per millimetre (72 / 25.4). Requests give millimetres while page content and pixels
// are checked in points, so a 50 mm side is about 141.73 pt.
constexpr double MM = 2.834645669291339;

using testing::stream_text;

using Answer = DaemonAnswer;
Answer ask(const Json& args) { return ask_daemon(args, "s1"); }

// Wraps the page's drawing in a layer `name` (/OC BDC ... EMC).
void add_layer(const fs::path& path, const std::string& name) {
  // Edits the file at `path` in place. It expects the first page to carry its own /Resources
  // dictionary, and it replaces any /Properties already there.
  QPDF pdf;
  pdf.processFile(path.string().c_str());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  // The group has to be an indirect object because the page's /Properties, /OCGs and /Order must
  // all point to the same one; a direct dictionary would become separate copies.
  QPDFObjectHandle ocg = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
  ocg.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
  auto props = QPDFObjectHandle::newDictionary();
  props.replaceKey("/L0", ocg);
  page.getKey("/Resources").replaceKey("/Properties", props);
  // The newline before EMC keeps the drawing's last operator from running into it.
  std::string content = "/OC /L0 BDC\n" + stream_text(page.getKey("/Contents")) + "\nEMC\n";
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  auto ocp = QPDFObjectHandle::newDictionary();
  ocp.replaceKey("/OCGs", QPDFObjectHandle::newArray({ocg}));
  ocp.replaceKey("/D", QPDFObjectHandle::parse("<< /Order [] >>"));
  ocp.getKey("/D").replaceKey("/Order", QPDFObjectHandle::newArray({ocg}));
  pdf.getRoot().replaceKey("/OCProperties", ocp);
  // QPDF reads objects from its input file on demand, so writing straight onto `path` could
  // destroy data still to be copied. The result goes to a sibling file that then takes the old
  // name.
  const fs::path tmp = path.string() + ".new";
  {
    // The inner block ends the writer's life before the rename, so the new file is finished when
    // it is moved.
    QPDFWriter w(pdf, tmp.string().c_str());
    w.write();
  }
  fs::rename(tmp, path);
}

PdfSpec one_page(const PdfPageSpec& page) {
  PdfSpec spec;
  spec.pages = {page};
  return spec;
}

// The fill of a whole box and a 10-point black square at its visible top-left.
PdfPageSpec source_page(PdfBox box, double r, double g, double b, double mx, double my) {
  PdfPageSpec p;
  p.media_box = box;
  // The box holds two corners while a rectangle takes origin and size, hence the subtractions. The
  // black square comes second so that it paints over the fill; (mx, my) is its lower-left corner
  // with y pointing up, so a square at the top of an unrotated page has my = top - 10.
  p.rects = {{box[0], box[1], box[2] - box[0], box[3] - box[1], r, g, b}, {mx, my, 10, 10, 0, 0, 0}};
  return p;
}

// Position and size are sheet millimetres, with y measured down from the top edge.
Json item(const fs::path& pdf, double x, double y, double w, double h) {
  return {{"folder", pdf.parent_path().string()}, {"file", pdf.filename().string()}, {"x", x}, {"y", y}, {"w", w},
          {"h", h}};
}

struct Pixel {
  int r, g, b;
};
Pixel at(const pdf::Bitmap& bm, double x_pt, double y_from_top_pt) {
  // The sheet is rendered at scale 1.0, one pixel per point, so truncating a point coordinate
  // gives its pixel index. The caller must keep the position on the page.
  const auto* p = bm.at(static_cast<int>(x_pt), static_cast<int>(y_from_top_pt));
  return {p[0], p[1], p[2]};
}

TEST(SheetNestPdfE2E, SourcesOfEveryShapeLandInTheirRectangles) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  write_pdf(src / "plain.pdf", one_page(source_page({0, 0, 100 * MM, 50 * MM}, 0.5, 0.5, 0.5, 0, 50 * MM - 10)));
  // The box starts at (50, 50), so the marker's y is 50 + 50 mm - 10 pt, written as 40 + 50 * MM.
  // A placement that ignored the box origin would shift this source by 50 pt.
  write_pdf(src / "offset.pdf",
            one_page(source_page({50, 50, 50 + 100 * MM, 50 + 50 * MM}, 1, 0, 0, 50, 40 + 50 * MM)));
  PdfSpec inherited = one_page(source_page({0, 0, 50 * MM, 50 * MM}, 0, 1, 0, 0, 50 * MM - 10));
  // The page loses its own box and the page tree supplies it, so the size can only be found
  // through inheritance.
  inherited.pages[0].media_box.reset();
  inherited.tree_media_box = PdfBox{0, 0, 50 * MM, 50 * MM};
  write_pdf(src / "inherited.pdf", inherited);
  PdfSpec rotated = one_page(source_page({0, 0, 50 * MM, 100 * MM}, 0, 0, 1, 0, 0));
  rotated.pages[0].rotate = 90;  // seen landscape, its lower-left corner at the top-left
  write_pdf(src / "rotated.pdf", rotated);
  write_pdf(src / "layer_a.pdf", one_page(source_page({0, 0, 50 * MM, 50 * MM}, 1, 1, 0, 0, 50 * MM - 10)));
  add_layer(src / "layer_a.pdf", "Cut");
  write_pdf(src / "layer_b.pdf", one_page(source_page({0, 0, 50 * MM, 50 * MM}, 1, 0, 1, 0, 50 * MM - 10)));
  // Both layered sources use the name "Cut" on purpose: the sheet must merge their two separate
  // groups into one.
  add_layer(src / "layer_b.pdf", "Cut");

  const fs::path out = dir.path() / "out" / "sheet.pdf";
  Json items = Json::array({item(src / "plain.pdf", 10, 20, 100, 50), item(src / "offset.pdf", 120, 20, 100, 50),
                            item(src / "inherited.pdf", 230, 20, 50, 50), item(src / "rotated.pdf", 10, 100, 100, 50),
                            item(src / "layer_a.pdf", 120, 100, 50, 50), item(src / "layer_b.pdf", 180, 100, 50, 50)});
  Json escape = item(src / "plain.pdf", 240, 150, 20, 20);
  // This path leads back to an existing PDF, so the entry is skipped because of the form of its
  // name and not because the file is absent.
  escape["file"] = "../src/plain.pdf";
  items.push_back(escape);
  items.push_back(Json{{"folder", (dir.path() / "nowhere").string()}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}});
  Json args = {{"type", "creating_sheet_nest_pdf"}, {"items", items}, {"output_path", out.string()},
               {"sheet_w_mm", 300}, {"sheet_h_mm", 200}, {"register_mark", {{"enabled", true}}}};
  Answer a = ask(args);
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(a.results.size(), 1u);
  const Json& r = a.results[0];
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["count"], 6);
  ASSERT_EQ(r["skipped"].size(), 2u) << r.dump();
  // Skipped entries keep their position in the request: six good items fill 0 to 5, leaving 6 and
  // 7.
  EXPECT_EQ(r["skipped"][0]["index"], 6);
  EXPECT_EQ(r["skipped"][1]["index"], 7);
  EXPECT_THAT(a.err, HasSubstr("[creating_sheet_nest_pdf] 돔보마크 4개 위치에 그림 (직경 5mm, 여백 2.5mm)"));
  EXPECT_THAT(a.err, HasSubstr("[creating_sheet_nest_pdf] 레이어 수집: Cut"));
  EXPECT_TRUE(qpdf_check(out).ok()) << qpdf_check(out).output;

  QPDF pdf;
  pdf.processFile(out.string().c_str());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  const std::string content = stream_text(page.getKey("/Contents"));
  // The first item's lower edge is 200 - 20 - 50 = 130 mm above the sheet's bottom, which is
  // 368.503937 pt; its x of 10 mm is 28.346457 pt.
  EXPECT_TRUE(content.starts_with("q 1 0 0 1 28.346457 368.503937 cm /F0 Do Q\n")) << content;
  // Margin 2.5 mm plus radius 2.5 mm puts the top-left mark's centre 5 mm from both edges, at
  // (14.173228, 552.755906). The path starts at its rightmost point, x = 7.5 mm, and curves to its
  // top, 197.5 mm up.
  EXPECT_THAT(content, HasSubstr("q 0 0 0 1 K 0 0 0 1 k 21.259843 552.755906 m 21.259843 556.669734 18.087057 "
                                 "559.84252 14.173228 559.84252 c "));
  // One "Cut" group, and every form refers to that one.
  QPDFObjectHandle ocgs = pdf.getRoot().getKey("/OCProperties").getKey("/OCGs");
  ASSERT_EQ(ocgs.getArrayNItems(), 1);
  // Object numbers are compared, not names, since two groups both called "Cut" would look alike by
  // name.
  const QPDFObjGen listed = ocgs.getArrayItem(0).getObjGen();
  int referring = 0;
  QPDFObjectHandle xobjs = page.getKey("/Resources").getKey("/XObject");
  for (const auto& k : xobjs.getKeys()) {
    QPDFObjectHandle props = xobjs.getKey(k).getDict().getKey("/Resources").getKey("/Properties");
    if (!props.isDictionary()) continue;
    for (const auto& p : props.getKeys()) {
      EXPECT_EQ(props.getKey(p).getObjGen(), listed) << k;
      ++referring;
    }
  }
  // Without this count the loop above would also pass if the forms had lost their layer references
  // altogether.
  EXPECT_EQ(referring, 2);

  // Each source fills its rectangle, upright, its marker at the top-left.
  const pdf::Bitmap bm = pdf::PdfRenderDocument(out).page(0).render_rgb(1.0);
  struct Expect {
    double x, y, w, h;
    Pixel fill;
  };
  const std::vector<Expect> rects = {{10, 20, 100, 50, {127, 127, 127}}, {120, 20, 100, 50, {255, 0, 0}},
                                     {230, 20, 50, 50, {0, 255, 0}},     {10, 100, 100, 50, {0, 0, 255}},
                                     {120, 100, 50, 50, {255, 255, 0}},  {180, 100, 50, 50, {255, 0, 255}}};
  for (const auto& e : rects) {
    // The centre lies well clear of the 10 pt marker even in a 50 mm square. The tolerance of 3
    // absorbs rounding, such as 0.5 grey becoming 127 or 128.
    const Pixel c = at(bm, (e.x + e.w / 2) * MM, (e.y + e.h / 2) * MM);
    EXPECT_NEAR(c.r, e.fill.r, 3) << e.x << "," << e.y;
    EXPECT_NEAR(c.g, e.fill.g, 3) << e.x << "," << e.y;
    EXPECT_NEAR(c.b, e.fill.b, 3) << e.x << "," << e.y;
    // Four points in from the corner is inside the marker only if the source is upright and
    // unshifted.
    const Pixel marker = at(bm, e.x * MM + 4, e.y * MM + 4);
    EXPECT_LT(marker.r + marker.g + marker.b, 60) << "marker of " << e.x << "," << e.y;
    const Pixel far = at(bm, (e.x + e.w) * MM - 4, (e.y + e.h) * MM - 4);
    // The darkest fills, pure red, green and blue, sum to 255 and the black marker to about 0, so
    // 200 tells a fill from a marker that was turned to the wrong corner.
    EXPECT_GT(far.r + far.g + far.b, 200) << "far corner of " << e.x << "," << e.y;
    // Neighbours in a row are 10 mm (about 28 pt) apart, so 4 pt past the right edge must still be
    // white, 3 * 255 = 765. Colour here means the source spilled out of its rectangle.
    const Pixel outside = at(bm, (e.x + e.w) * MM + 4, (e.y + e.h / 2) * MM);
    EXPECT_EQ(outside.r + outside.g + outside.b, 765) << "right of " << e.x << "," << e.y;
  }
}

TEST(SheetNestPdfE2E, ProductionHandOffAndRefusals) {
  TempDir dir;
  const fs::path sticker = make_sticker_pdf(dir.path() / "hot", "0123456789abcdef0123456789abc038");
  const fs::path out = dir.path() / "out" / "sheet01.pdf";
  // Both items name only a folder and leave the choice of PDF to the tool. The second is turned by
  // 90 degrees, and its square rectangle has the same shape either way.
  Json items = Json::array({{{"folder", sticker.parent_path().string()}, {"x", 10}, {"y", 10}, {"w", 40}, {"h", 40}},
                            {{"folder", sticker.parent_path().string()}, {"x", 60}, {"y", 10}, {"w", 40}, {"h", 40},
                             {"rot", 90}}});
  Json args = {{"type", "creating_sheet_nest_pdf"},
               {"items", items},
               {"output_path", out.string()},
               {"sheet_w_mm", 120},
               {"sheet_h_mm", 80},
               {"register_mark", {{"enabled", true}, {"type", "L"}}},
               {"production",
                {{"die_name", "Die"}, {"kiss_name", "Kiss"}, {"srgb_profile_path", "/usr/share/color/icc/colord/sRGB.icc"}}}};
  Answer a = ask(args);
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(a.results.size(), 1u);
  const Json& r = a.results[0];
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["output"], out.string());
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["production"]["layers"], Json::parse(R"(["Image", "Die", "Register Mark"])"));
  // One die line for each of the two placed copies.
  EXPECT_EQ(r["production"]["counts"]["Die"], 2);
  EXPECT_EQ(r["output_intent"], nullptr);
  EXPECT_THAT(a.err, HasSubstr("L자형 돔보마크 4개 그림 (length=20mm, lw=1.0mm, margin=15mm)"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out.parent_path())) left.push_back(e.path().filename().string());
  // The finished sheet must be alone in its folder, which shows that the intermediate sheet was
  // removed after the hand-off.
  EXPECT_THAT(left, ElementsAre("sheet01.pdf"));
  EXPECT_TRUE(qpdf_check(out).ok()) << qpdf_check(out).output;

  // A refused production leaves neither the output nor the temporary sheet.
  const fs::path out2 = dir.path() / "out2" / "s.pdf";
  args["output_path"] = out2.string();
  // The rest of the request stays as it was in the successful run, so the blank die name alone
  // causes the refusal. The fresh output folder keeps the first sheet out of the checks below.
  args["production"]["die_name"] = "";
  a = ask(args);
  EXPECT_EQ(a.exit_code, 1);
  ASSERT_EQ(a.results.size(), 1u);
  EXPECT_EQ(a.results[0]["error"], "완칼 이름이 비어 있습니다.");
  EXPECT_FALSE(fs::exists(out2));
  // is_empty throws for a folder that does not exist, so this also relies on the refused run
  // having created it.
  EXPECT_TRUE(fs::is_empty(out2.parent_path()));

  // "No items": exit 1 and no result line.
  a = ask({{"type", "creating_sheet_nest_pdf"}, {"output_path", out.string()}});
  EXPECT_EQ(a.exit_code, 1);
  // Unlike the refused production above, which reports its error in a result line, a request
  // without items is told apart only by its exit code and empty results.
  EXPECT_TRUE(a.results.empty());
}

}  // namespace
}  // namespace quorvane::testing
