// Board sheet pieces: the register marks and the page form built by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_compose.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_marks.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::creating_sheet_nest_pdf {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The sheet is 300 by 200 mm, which is 850.393701 by 566.929134 pt; the expected coordinates below
// are measured from these edges.
const double W = 300 * kPointsPerMm, H = 200 * kPointsPerMm;

TEST(SheetMarks, CirclesAndLShapesAsPinned) {
  std::vector<std::string> out;
  draw_register_marks(out, W, H, Json{{"enabled", true}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0],
            "q 0 0 0 1 K 0 0 0 1 k 21.259843 552.755906 m 21.259843 556.669734 18.087057 559.84252 14.173228 "
            "559.84252 c 10.259399 559.84252 7.086614 556.669734 7.086614 552.755906 c 7.086614 548.842077 "
            "10.259399 545.669291 14.173228 545.669291 c 18.087057 545.669291 21.259843 548.842077 21.259843 "
            "552.755906 c f Q\n");
  EXPECT_TRUE(out[3].starts_with("q 0 0 0 1 K 0 0 0 1 k 843.307087 14.173228 m 843.307087 18.087057 840.134301 "
                                 "21.259843 836.220472 21.259843 c "));  // centred at (836.220472, 14.173228)
  out.clear();
  draw_register_marks(out, W, H, Json{{"enabled", true}, {"type", "L"}});
  ASSERT_EQ(out.size(), 4u);
  // The L's outer corner lies 14.5 mm in from the left and top, its arms reach to 35 mm and are 1
  // mm thick, hence 41.102362, 99.212598 and 43.937008.
  EXPECT_EQ(out[0],
            "q 0 0 0 1 K 0 0 0 1 k 41.102362 522.992126 m 41.102362 525.826772 l 99.212598 525.826772 l 99.212598 "
            "522.992126 l 43.937008 522.992126 l 43.937008 467.716535 l 41.102362 467.716535 l h f Q\n");
  EXPECT_TRUE(out[3].starts_with("q 0 0 0 1 K 0 0 0 1 k 809.291339 43.937008 m "));
  out.clear();
  // A positions map replaces the four default corners instead of adding to them, so this one
  // yields a single mark.
  draw_register_marks(out, W, H, Json{{"enabled", true}, {"positions", {{"tc", true}, {"tl", false}, {"xx", 1}}}});
  EXPECT_EQ(out.size(), 1u);
  out.clear();
  // Marks must be asked for: null, an empty object, a falsy enabled and settings without enabled
  // all draw nothing.
  for (const Json& off : {Json(), Json::object(), Json{{"enabled", 0}}, Json{{"diameter", 3}}})
    draw_register_marks(out, W, H, off);
  EXPECT_TRUE(out.empty());
  // Bad settings throw before anything is appended, which the empty list afterwards confirms; a
  // caller never gets half a set of marks.
  EXPECT_THROW(draw_register_marks(out, W, H, Json{{"enabled", true}, {"diameter", "5"}}), TypeError);
  EXPECT_THROW(draw_register_marks(out, W, H, Json{{"enabled", true}, {"positions", Json::array()}}), TypeError);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(fmt6(559.8425196850394), "559.84252");
  // Rounding to six decimals leaves zero but keeps the sign, so tiny negative values print as
  // "-0", which PDF reads as a plain zero.
  EXPECT_EQ(fmt6(-0.0000004), "-0");
  EXPECT_EQ(fmt6(100.0), "100");
}

// Covers what a hand-built form must settle for itself: a form has no page tree to inherit from,
// no crop box and just one content stream.
TEST(ManualForm, VisibleBoxInheritedResourcesAndJoinedContent) {
  QPDF src, target;
  src.emptyPDF();
  target.emptyPDF();
  auto page = QPDFObjectHandle::parse("<< /Type /Page /CropBox [300 400 10 10] /Rotate 90 >>");
  // The contents are split in two to show the join. A newline has to go between them, since "q"
  // and "Q" run together would read as the one unknown operator "qQ".
  page.replaceKey("/Contents", QPDFObjectHandle::newArray({QPDFObjectHandle::newStream(&src, "q"),
                                                           QPDFObjectHandle::newStream(&src, "Q")}));
  src.addPage(src.makeIndirectObject(page), false);
  // Attributes the page inherits from the page tree.
  QPDFObjectHandle pages = src.getRoot().getKey("/Pages");
  pages.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 612 792]"));
  pages.replaceKey("/Resources", QPDFObjectHandle::parse("<< /ExtGState << /G0 << /CA 1 >> >> >>"));
  QPDFObjectHandle form = create_form_xobject_manual(target, src, src.getAllPages().at(0));
  // The crop box, not the larger inherited media box, bounds the form, and its reversed corners
  // are put in ascending order.
  EXPECT_EQ(form.getDict().getKey("/BBox").unparse(), "[ 10 10 300 400 ]");
  // The page's /Rotate of 90 leaves no trace on the form, so whoever places the form has to
  // account for the turn.
  EXPECT_FALSE(form.getDict().hasKey("/Matrix"));
  EXPECT_TRUE(form.getDict().getKey("/Resources").getKey("/ExtGState").hasKey("/G0"));
  auto data = form.getStreamData();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), "q\nQ");
  // The form must belong to the target document, because qpdf does not let one document refer
  // directly to objects of another.
  EXPECT_EQ(form.getOwningQPDF(), &target);
}

TEST(SheetCompose, SheetSizeLimits) {
  SheetRequest req;
  // This is 5080 mm, or 14400 pt, and a side of that length is already refused.
  req.sheet_w_mm = 14400 * 25.4 / 72;
  req.sheet_h_mm = 100;
  req.out_pdf_path = "/nonexistent/never.pdf";
  EXPECT_THROW(create_sheet_nest_pdf(req), ValueError);
  // The conversion handler passes text widths through unchanged, so this is the point where a
  // non-numeric size is caught.
  req.sheet_w_mm = "100";
  EXPECT_THROW(create_sheet_nest_pdf(req), TypeError);
}


// Writes `pdf` with one 100 x 100 pt page drawing `content` with
// `resources`, its catalog declaring `groups`.
void write_source(const fs::path& path, QPDF& pdf, QPDFObjectHandle resources, const std::string& content,
                  const std::vector<QPDFObjectHandle>& groups) {
  // The groups come in as indirect objects and are listed by reference, so the catalog and the
  // page's resources name the same layer object. /BaseState /ON makes every layer visible until a
  // configuration says otherwise.
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  pdf.addPage(pdf.makeIndirectObject(page), false);
  auto ocp = QPDFObjectHandle::newDictionary();
  ocp.replaceKey("/OCGs", QPDFObjectHandle::newArray(groups));
  ocp.replaceKey("/D", QPDFObjectHandle::parse("<< /BaseState /ON >>"));
  pdf.getRoot().replaceKey("/OCProperties", ocp);
  QPDFWriter w(pdf, path.string().c_str());
  w.write();
}

QPDFObjectHandle dict_of(std::initializer_list<std::pair<const char*, QPDFObjectHandle>> entries) {
  auto d = QPDFObjectHandle::newDictionary();
  for (const auto& [k, v] : entries) d.replaceKey(k, v);
  return d;
}

// replaceDict swaps the whole stream dictionary for the parsed one. The text need not give
// /Length, as QPDFWriter works it out on saving.
QPDFObjectHandle stream_of(QPDF& pdf, const std::string& data, const std::string& dict) {
  QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
  s.replaceDict(QPDFObjectHandle::parse(dict));
  return s;
}

// Two sources each bring their own layer object called "Cut". On the sheet they must become one,
// and every reference to the old objects has to be redirected, wherever it sits; one missed
// reference would leave artwork that no longer follows the switch. The test proves this by
// rendering the sheet with the layer on and then off.
TEST(SheetCompose, LayersOfOneNameSwitchTogetherWhereverTheirContentRefersToThem) {
  testing::TempDir dir;
  // Source a: its "Cut" over a red square.
  QPDF a;
  a.emptyPDF();
  QPDFObjectHandle cut_a = a.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Cut) >>"));
  write_source(dir.path() / "a.pdf", a, dict_of({{"/Properties", dict_of({{"/P0", cut_a}})}}),
               "/OC /P0 BDC 1 0 0 rg 10 10 30 30 re f EMC", {cut_a});
  // Source b: a "Cut" of its own, reached through marked content (blue), an
  // image's /OC (green), a form's membership dictionary (magenta) and a tiling
  // pattern's marked content (yellow); its "Art" (black) is another layer.
  QPDF b;
  b.emptyPDF();
  QPDFObjectHandle cut_b = b.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Cut) >>"));
  QPDFObjectHandle art_b = b.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Art) >>"));
  // The length is given explicitly because the first byte is zero and would otherwise end the
  // string. The three bytes are one green RGB pixel, stretched to 20 by 20 pt by the page content.
  QPDFObjectHandle image = stream_of(b, std::string("\x00\xff\x00", 3),
                                     "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                                     "/BitsPerComponent 8 >>");
  image.getDict().replaceKey("/OC", cut_b);
  QPDFObjectHandle form =
      stream_of(b, "1 0 1 rg 0 0 20 20 re f", "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] >>");
  // The form reaches the layer indirectly, through a membership dictionary, so the group inside
  // its /OCGs array has to be redirected too.
  form.getDict().replaceKey(
      "/OC", b.makeIndirectObject(dict_of({{"/Type", QPDFObjectHandle::newName("/OCMD")},
                                           {"/OCGs", QPDFObjectHandle::newArray({cut_b})}})));
  QPDFObjectHandle pattern = stream_of(b, "/OC /Q0 BDC 1 1 0 rg 0 0 10 10 re f EMC",
                                       "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                                       "/XStep 10 /YStep 10 >>");
  // The pattern names the layer in its own resources, not the page's, so a rewrite that looked
  // only at page resources would miss it.
  pattern.getDict().replaceKey("/Resources", dict_of({{"/Properties", dict_of({{"/Q0", cut_b}})}}));
  write_source(dir.path() / "b.pdf", b,
               dict_of({{"/Properties", dict_of({{"/P0", cut_b}, {"/P1", art_b}})},
                        {"/XObject", dict_of({{"/Im0", image}, {"/Fm0", form}})},
                        {"/Pattern", dict_of({{"/Pt0", pattern}})}}),
               "/OC /P0 BDC 0 0 1 rg 0 0 20 20 re f EMC\n"
               "q 20 0 0 20 30 0 cm /Im0 Do Q\n"
               "q 1 0 0 1 60 0 cm /Fm0 Do Q\n"
               "/Pattern cs /Pt0 scn 30 60 20 20 re f\n"
               "/OC /P1 BDC 0 0 0 rg 0 60 20 20 re f EMC\n",
               {cut_b, art_b});

  // a at the sheet's left, b at its right, both at scale 1.
  const double side = 100 / kPointsPerMm;
  SheetRequest req;
  req.sheet_w_mm = 2 * side;
  req.sheet_h_mm = side;
  for (const char* file : {"a.pdf", "b.pdf"}) {
    // The first item goes at x = 0 and the second one page width to the right, so b's coordinates
    // gain 100 pt: its blue square's middle moves from (10, 10) to (110, 10).
    req.items.push_back({{"folder", dir.path().string()}, {"file", file}, {"x", req.items.empty() ? 0 : side},
                         {"y", 0}, {"w", side}, {"h", side}});
  }
  const fs::path out = dir.path() / "sheet.pdf";
  req.out_pdf_path = out.string();
  ASSERT_EQ(create_sheet_nest_pdf(req)["count"], 2);
  ASSERT_TRUE(testing::qpdf_check(out).ok()) << testing::qpdf_check(out).output;

  // The sheet lists one "Cut" and the "Art"; with "Cut" switched off in its
  // default configuration, every piece of both sources' "Cut" goes.
  const fs::path off = dir.path() / "cut_off.pdf";
  {
    QPDF sheet;
    sheet.processFile(out.string().c_str());
    QPDFObjectHandle ocgs = sheet.getRoot().getKey("/OCProperties").getKey("/OCGs");
    // Three groups went in and two come out: the two named "Cut" are merged, and "Art" remains.
    ASSERT_EQ(ocgs.getArrayNItems(), 2);
    EXPECT_EQ(ocgs.getArrayItem(0).getKey("/Name").getUTF8Value(), "Cut");
    EXPECT_EQ(ocgs.getArrayItem(1).getKey("/Name").getUTF8Value(), "Art");
    QPDFObjectHandle d = sheet.getRoot().getKey("/OCProperties").getKey("/D");
    // The handle refers to the sheet's own dictionary, so these changes are written out with it.
    // Only the "Cut" moves to /OFF; "Art" is listed under /ON.
    d.replaceKey("/ON", QPDFObjectHandle::newArray({ocgs.getArrayItem(1)}));
    d.replaceKey("/OFF", QPDFObjectHandle::newArray({ocgs.getArrayItem(0)}));
    QPDFWriter w(sheet, off.string().c_str());
    w.write();
  }
  struct Probe {
    const char* what;
    double x, y;  // sheet points, y up
    int r, g, b;
  };
  // Each probe is well inside its shape, for instance (140, 10) in the image that covers x 130 to
  // 150 and y 0 to 20, so antialiased edges cannot affect the colour.
  const Probe cut[] = {{"a's marked content", 25, 25, 255, 0, 0},
                       {"b's marked content", 110, 10, 0, 0, 255},
                       {"b's image", 140, 10, 0, 255, 0},
                       {"b's form", 170, 10, 255, 0, 255},
                       {"b's pattern", 140, 70, 255, 255, 0}};
  const Probe art = {"b's other layer", 110, 70, 0, 0, 0};
  auto colour_at = [](const pdf::Bitmap& bm, const Probe& p) {
    // At scale 1 a pixel is a point, but bitmap rows count from the top, so y = 25 is read from
    // row 100 - 25 = 75.
    const auto* px = bm.at(static_cast<int>(p.x), static_cast<int>(100 - p.y));
    return std::vector<int>{px[0], px[1], px[2]};
  };
  const pdf::Bitmap on = pdf::PdfRenderDocument(out).page(0).render_rgb(1.0);
  const pdf::Bitmap cut_off = pdf::PdfRenderDocument(off).page(0).render_rgb(1.0);
  for (const Probe& p : cut) {
    // The colour is checked with the layer on first; without that, white in the second rendering
    // could merely mean that the piece was never drawn.
    EXPECT_EQ(colour_at(on, p), (std::vector<int>{p.r, p.g, p.b})) << p.what;
    EXPECT_EQ(colour_at(cut_off, p), (std::vector<int>{255, 255, 255})) << p.what;
  }
  // The other layer still shows, so switching off "Cut" hides that layer alone and not the whole
  // of source b.
  EXPECT_EQ(colour_at(cut_off, art), (std::vector<int>{0, 0, 0}));
}
}  // namespace
}  // namespace quorvane::creating_sheet_nest_pdf
