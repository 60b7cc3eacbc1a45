// The print-page rebuild of a sheet imposed by the nested sheet composition's
// own code (page-to-form imposition with layers, circle register marks):
// exact container lines, the report, a painted white spot (tiffsep),
// qpdf --check, and a Poppler render equal to the sheet before the rebuild.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "quorvane_tool/production/finishing/options.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"
#include "quorvane_tool/production/finishing/print_page_build.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::production::finishing {
namespace {

namespace fs = std::filesystem;

// A customer's keyring artwork: a "Design" layer and a "CutContour" layer
// stroked in the CutContour spot colour; or one unlayered drawing.
std::shared_ptr<QPDF> artwork(bool layered) {
  auto doc = pdf::new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 60 40] >>"));
  // Both variants get this dictionary, though only the layered content selects /CS0. The tint
  // function is linear, so a full tint of CutContour falls back to C1, pure magenta, on a device
  // without that plate.
  QPDFObjectHandle res = QPDFObjectHandle::parse(doc.get(),
      "<< /ColorSpace << /CS0 [/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] >> >>");
  std::string content;
  if (layered) {
    QPDFObjectHandle design = pdf::make_ocg(*doc, "Design");
    QPDFObjectHandle cut = pdf::make_ocg(*doc, "CutContour");
    pdf::set_oc_properties(*doc, {design, cut});
    QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
    // /oc0 and /oc1 in the content are only resource names. These entries tie them to the groups,
    // so the keys and the BDC operands have to change together.
    props.replaceKey("/oc0", design);
    props.replaceKey("/oc1", cut);
    res.replaceKey("/Properties", props);
    // The outline runs from 2 to 58 by 2 to 38 and the fill from 4 to 56 by 4 to 36. They never
    // touch, so hiding the cut layer takes away the magenta line and leaves the design whole.
    content = "/OC /oc0 BDC q 0.2 0.5 0.9 rg 4 4 52 32 re f Q EMC\n/OC /oc1 BDC q /CS0 CS 1 SCN 0.5 w 2 2 56 36 re S Q EMC\n";
  } else {
    content = "q 0.1 0.7 0.2 rg 3 3 54 34 re f Q\n";
  }
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), content));
  doc->addPage(page, false);
  return doc;
}


// The sheet is imposed and saved, then opened again and rebuilt, so the parser meets the page as a
// reader would find it in the file. Both saved files are rendered at the end.
TEST(ImposedSheet, RebuildKeepsWhatPrints) {
  testing::TempDir dir;
  const fs::path before = dir.path() / "nested.pdf";
  {
    LogCapture quiet;
    auto layered = artwork(true);
    auto plain = artwork(false);
    auto sheet_doc = pdf::new_document();
    QPDFObjectHandle page = sheet_doc->makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 400 300] /Resources << >> >>"));
    sheet_doc->addPage(page, false);
    page = sheet_doc->getAllPages().front();
    creating_nest_pdf::SheetDocument sheet(*sheet_doc);
    creating_nest_pdf::copy_ocgs_from_source(sheet, *layered);
    creating_nest_pdf::copy_ocgs_from_source(sheet, *plain);
    // These three placements give the report its counts: the layered artwork twice, once turned by
    // 90, makes two Design and two CutContour layers, and the plain one makes a single layer
    // without a name.
    creating_nest_pdf::place_part(sheet, page, *layered, layered->getAllPages().front(), 40, 40, 0, 0, "a.pdf", true);
    creating_nest_pdf::place_part(sheet, page, *layered, layered->getAllPages().front(), 150, 40, 90, 1, "a.pdf", true);
    creating_nest_pdf::place_part(sheet, page, *plain, plain->getAllPages().front(), 40, 160, 0, 2, "b.pdf", true);
    std::string marks = "q 0 0 0 1 k\n";
    // Two concentric circles in each corner are one mark, which is why the report counts 4 white
    // discs and not 8.
    for (auto [cx, cy] : std::vector<std::pair<double, double>>{{15, 285}, {385, 285}, {15, 15}, {385, 15}}) {
      marks += circle_ops(cx, cy, 5) + "\n" + circle_ops(cx, cy, 2) + "\n";
    }
    creating_nest_pdf::add_page_content(*sheet_doc, page, marks + "Q\n");
    // The print shows everything but the cut layer.
    QPDFObjectHandle oc = sheet_doc->getRoot().getKey("/OCProperties");
    QPDFObjectHandle groups = oc.getKey("/OCGs");
    std::vector<QPDFObjectHandle> on, off;
    // Each group goes into exactly one of the two lists. If the cut group stayed visible here, its
    // magenta line would show in the first render and count as a difference at the end.
    for (int i = 0; i < groups.getArrayNItems(); ++i) {
      QPDFObjectHandle g = groups.getArrayItem(i);
      (g.getKey("/Name").getUTF8Value() == "CutContour" ? off : on).push_back(g);
    }
    oc.getKey("/D").replaceKey("/ON", pdf::array_of(on));
    oc.getKey("/D").replaceKey("/OFF", pdf::array_of(off));
    pdf::save_atomic(*sheet_doc, before);
  }

  auto doc = pdf::open_document(before);
  QPDFObjectHandle page = doc->getAllPages().front();
  // The white size is left at its default of 7 mm, about 19.8 pt. That is wider than the 10 pt
  // marks, so the white is accepted.
  FinalizeOptions o = FinalizeOptions::from_settings(Json::parse(
      R"({"layers": [{"name": "CutContour", "fixed": true}, {"name": "Design"}], "whiteUnderEnabled": true})"));
  PlacedPage placed = parse_placed_page(page);
  ASSERT_EQ(placed.parts.size(), 3u);
  auto [report, cut_items] = build_print_page(*doc, page, placed, o);
  // The highest number is painted first: QVL2 holds the design, QVL1 the white and QVL0 the marks,
  // so the marks end up on top. The report's display_order lists the same layers from the top
  // down.
  EXPECT_EQ(pdf::owner_content_bytes(page),
            "/OC /QVOC2 BDC q /QVL2 Do Q EMC\n/OC /QVOC1 BDC q /QVL1 Do Q EMC\n/OC /QVOC0 BDC q /QVL0 Do Q EMC\n\n");
  // Design holds 3 items because the two named layers and the unnamed one all land there. The cut
  // layers are counted in cut_parts and have no place in display_order.
  EXPECT_EQ(report, Json::parse(R"J({"assign": {"Design → Design": 2, "CutContour → CutContour": 2, "(없음) → Design": 1},
      "white_under": {"count": 4, "spot": "Spot1", "overprint": true},
      "display_order": [["RegisterMark", "marks"], ["Spot1", 4], ["Design", 3]], "cut_parts": 2})J"));
  const fs::path after = dir.path() / "print.pdf";
  pdf::save_atomic(*doc, after);
  EXPECT_TRUE(testing::qpdf_check(after).ok()) << testing::qpdf_check(after).output;

  std::map<std::string, long> plates = testing::inked_pixels_by_separation(after, 72);
  EXPECT_GT(plates["Spot1"], 0);
  // A plate that is absent and a plate without ink both pass.
  EXPECT_EQ(plates.count("CutContour") ? plates["CutContour"] : 0, 0);

  const pdf::Bitmap a = pdf::PdfRenderDocument(before).page(0).render_rgb(2.0);
  const pdf::Bitmap b = pdf::PdfRenderDocument(after).page(0).render_rgb(2.0);
  // This has to stop the test on a mismatch, because the loop reads b with indexes taken from a.
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  long differing = 0;
  // A colour value may move by up to 8 out of 255; from 9 on it counts as a difference.
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 8;
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace quorvane::production::finishing
