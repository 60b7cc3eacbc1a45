// The keyring print page: placed-page parsing, layer assignment, register-mark
// centres, the layer rebuild (judged by qpdf --check, Ghostscript's tiffsep
// and a Poppler render against the sheet before the rebuild) and the options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "quorvane_tool/production/finishing/options.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"
#include "tests/support/keyring_sheet.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::finalize_nest_pdf {
namespace {

FinalizeOptions options(const std::string& json) { return FinalizeOptions::from_settings(Json::parse(json)); }

std::string page_content(QPDFObjectHandle page) { return pdf::owner_content_bytes(page); }

TEST(FinalizeOptionsSettings, DefaultsAndFallbacks) {
  FinalizeOptions o = options("{}");
  EXPECT_EQ(o.layers, (std::vector<std::string>{"CutContour", "Design"}));
  EXPECT_EQ(o.cut_layer, "CutContour");
  EXPECT_EQ(o.cutline_names, (std::vector<std::string>{"CutContour"}));
  EXPECT_DOUBLE_EQ(*o.cut_width_pt(), 0.02834645669291339);
  o = options(R"({"cutlineNames": [], "cutline1": " Cut ", "cutline2": null, "cutline3": "Kiss",
                  "cutWidthMode": "custom", "cutWidthMm": "0.3", "cutRgb": {"r": 300, "g": -5, "b": "12"},
                  "whiteUnderSize": "8.5", "whiteUnderSpotName": "   ", "whiteUnderOverprint": 0,
                  "outputProfile": {"path": " p ", "sha256": "ABC", "description": " d "}})");
  EXPECT_EQ(o.cutline_names, (std::vector<std::string>{"Cut", "Kiss"}));
  EXPECT_EQ(o.layers, (std::vector<std::string>{"Cut", "Design"}));
  EXPECT_DOUBLE_EQ(*o.cut_width_pt(), 0.3 * kPointsPerMm);
  EXPECT_EQ(o.cut_rgb, (std::array<int, 3>{255, 0, 12}));
  EXPECT_DOUBLE_EQ(o.white_under_size_mm, 8.5);
  EXPECT_EQ(o.white_under_spot_name, "Spot1");
  EXPECT_TRUE(o.white_under_overprint);
  EXPECT_EQ(o.output_profile_path, " p ");
  EXPECT_EQ(o.output_profile_sha256, "abc");
  EXPECT_EQ(o.output_profile_description, "d");
  o = options(R"({"layers": [{"name": " Art "}, {"name": "CutContour", "fixed": true}, {"name": "Art"}]})");
  // A name listed twice is one layer.
  EXPECT_EQ(o.layers, (std::vector<std::string>{"Art", "CutContour"}));
  EXPECT_EQ(o.cut_layer, "CutContour");
  EXPECT_THROW(options(R"({"layers": "Art"})"), TypeError);
  EXPECT_THROW(options(R"({"whiteUnderSize": "big"})"), ValueError);
  // A profile given as a bare path is refused; empty selections mean no profile.
  EXPECT_THROW(options(R"({"outputProfile": "/usr/share/color/icc/ghostscript/default_cmyk.icc"})"), TypeError);
  EXPECT_THROW(options(R"({"outputProfile": ["p"]})"), TypeError);
  for (const char* none : {R"({"outputProfile": null})", R"({"outputProfile": ""})", R"({"outputProfile": {}})"})
    EXPECT_EQ(options(none).output_profile_path, "") << none;
  EXPECT_FALSE(options(R"({"cutWidthMode": "original"})").cut_width_pt());
}

TEST(AssignLayer, RulesInOrder) {
  FinalizeOptions o = options(R"({"layers": [{"name": "CutContour"}, {"name": "Design"}, {"name": "White"}],
                                  "cutlineNames": ["CutContour", "Kiss"]})");
  const std::pair<const char*, const char*> cases[] = {
      {"", "Design"},         {"  ", "Design"},      {" cutcontour ", "CutContour"}, {"KISS", "CutContour"},
      {"white", "White"},     {"WHITE ", "White"},   {"White ink", "White"},         {"흰색", "White"},
      {"화이트 언더", "White"}, {"design", "Design"}, {"Artwork", "Design"},
      // Known cut layer names go to the cut layer whatever cutlineNames lists.
      {"Kiss Cut", "CutContour"}, {"CutLine", "CutContour"}, {" die cut", "CutContour"}, {"재단선", "CutContour"},
  };
  for (auto [src, want] : cases) EXPECT_EQ(assign_layer(src, o), want) << src;
  // A layer the program wrote as a cut layer, whatever its name; a print
  // layer the settings list keeps its own name.
  EXPECT_EQ(assign_layer("반칼", o, true), "CutContour");
  EXPECT_EQ(assign_layer("Cut", options(R"({"layers": [{"name": "CutContour"}, {"name": "Cut"}]})")), "Cut");
  FinalizeOptions cut_white = options(R"({"layers": [{"name": "WhiteCut"}, {"name": "Art"}], "cutlineNames": ["WhiteCut"]})");
  EXPECT_EQ(assign_layer("white", cut_white), "Art");
}

TEST(MarkCenters, CirclesLinesAndTolerance) {
  struct Case {
    std::string content;
    std::vector<std::pair<double, double>> want;
  } cases[] = {
      {"", {}},
      {circle_ops(20, 30, 10), {{20, 30}}},
      {circle_ops(20, 30, 10) + "\n" + circle_ops(20, 30, 3), {{20, 30}}},
      {circle_ops(20, 30, 10) + "\n" + circle_ops(20.4, 30.6, 10), {{20, 30}, {20.4, 30.6}}},
      {circle_ops(20, 30, 10) + "\n" + circle_ops(20.5, 30.5, 10), {{20, 30}}},
      {"10 20 m 30 20 l S", {{20, 20}}},
      {"0 0 m 10 0 l B* 100 100 m 110 100 l S", {{5, 0}, {105, 100}}},
      {".5 -3 m +2 1e1 l S /GS0 gs", {{1.25, 3.5}}},
      {"0 0 m 10 l S", {{0, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(mark_centers(c.content), c.want) << c.content;
}

TEST(Separation, TintTransformAndErrors) {
  auto doc = pdf::new_document();
  QPDFObjectHandle cs = make_separation(*doc, "Spot 1", {1, 0, 0, 0});
  ASSERT_TRUE(cs.isIndirect());
  EXPECT_EQ(cs.getArrayItem(1).getName(), "/Spot 1");
  QPDFObjectHandle fn = cs.getArrayItem(3);
  EXPECT_TRUE(fn.isIndirect());
  EXPECT_EQ(fn.getKey("/C1").unparse(), "[ 1.0 0.0 0.0 0.0 ]");
  EXPECT_EQ(fn.getKey("/C0").unparse(), "[ 0 0 0 0 ]");
  EXPECT_THROW(make_separation(*doc, "S", {0, 0, 0}), ValueError);
}

TEST(ParsePlacedPage, PartsWrappersAndLeftovers) {
  testing::KeyringSheetSpec spec;
  spec.parts = {{10, 20, 0, true}, {100, 20, 90, false}};
  auto doc = testing::make_keyring_sheet(spec);
  QPDFObjectHandle page = doc->getAllPages().front();
  PlacedPage placed = parse_placed_page(page);
  ASSERT_EQ(placed.parts.size(), 2u);
  ASSERT_EQ(placed.parts[0].layers.size(), 2u);
  EXPECT_EQ(placed.parts[0].layers[0].src_name, "Design");
  EXPECT_EQ(placed.parts[0].layers[1].src_name, "CutContour");
  ASSERT_EQ(placed.parts[1].layers.size(), 1u);
  EXPECT_EQ(placed.parts[1].layers[0].src_name, "");
  EXPECT_DOUBLE_EQ(placed.parts[1].matrix.b, -1.0);
  ASSERT_TRUE(placed.marks);
  EXPECT_EQ(mark_centers(*placed.marks).size(), 4u);

  // Leftovers that paint no path still count and keep their resources.
  auto doc2 = pdf::new_document();
  QPDFObjectHandle p2 = doc2->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>"));
  QPDFObjectHandle img = QPDFObjectHandle::newStream(doc2.get(), std::string(3, '\0'));
  img.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  QPDFObjectHandle res = QPDFObjectHandle::parse(doc2.get(), "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Im0", img);
  res.replaceKey("/XObject", xo);
  p2.replaceKey("/Resources", res);
  p2.replaceKey("/Contents", QPDFObjectHandle::newStream(doc2.get(), "q 10 0 0 10 0 0 cm /Im0 Do Q BT /F1 9 Tf (x) Tj ET"));
  doc2->addPage(p2, false);
  PlacedPage leftovers = parse_placed_page(p2);
  EXPECT_TRUE(leftovers.parts.empty());
  ASSERT_TRUE(leftovers.marks);
  EXPECT_TRUE(leftovers.marks_resources.getKey("/XObject").hasKey("/Im0"));
  EXPECT_TRUE(leftovers.marks_resources.getKey("/Font").hasKey("/F1"));
  auto [report, cut] = build_print_page(*doc2, p2, leftovers, options("{}"));
  QPDFObjectHandle reg = p2.getKey("/Resources").getKey("/XObject").getKey("/QVL0");
  EXPECT_EQ(reg.getDict().getKey("/QV_Layer").getUTF8Value(), "RegisterMark");
  EXPECT_TRUE(reg.getDict().getKey("/Resources").getKey("/XObject").hasKey("/Im0"));
}

TEST(BuildPrintPage, LayerContainersReportAndWhatPrints) {
  testing::TempDir dir;
  testing::KeyringSheetSpec spec;
  spec.parts = {{40, 40, 0, true}, {150, 40, 90, true}, {40, 150, 0, false}};
  auto doc = testing::make_keyring_sheet(spec);
  QPDFObjectHandle page = doc->getAllPages().front();
  // What prints before the rebuild: everything but the cut layer.
  QPDFObjectHandle d = doc->getRoot().getKey("/OCProperties").getKey("/D");
  QPDFObjectHandle cut_ocg = doc->getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayItem(1);
  d.replaceKey("/OFF", pdf::array_of({cut_ocg}));
  d.replaceKey("/ON", pdf::array_of({doc->getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayItem(0)}));
  const auto before = dir.path() / "before.pdf";
  pdf::save_atomic(*doc, before);

  FinalizeOptions o = options(R"({"layers": [{"name": "CutContour", "fixed": true}, {"name": "Design"}],
                                  "whiteUnderEnabled": true})");
  PlacedPage placed = parse_placed_page(page);
  auto [report, cut_items] = build_print_page(*doc, page, placed, o);
  const std::string expected_content =
      "/OC /QVOC2 BDC q /QVL2 Do Q EMC\n/OC /QVOC1 BDC q /QVL1 Do Q EMC\n/OC /QVOC0 BDC q /QVL0 Do Q EMC\n";
  EXPECT_EQ(page_content(page), expected_content + "\n");
  Json want = Json::parse(R"({"assign": {"Design → Design": 2, "CutContour → CutContour": 2, "(없음) → Design": 1},
      "white_under": {"count": 4, "spot": "Spot1", "overprint": true},
      "display_order": [["RegisterMark", "marks"], ["Spot1", 4], ["Design", 3]], "cut_parts": 2})");
  EXPECT_EQ(report, want);
  ASSERT_EQ(cut_items.size(), 2u);
  QPDFObjectHandle design = page.getKey("/Resources").getKey("/XObject").getKey("/QVL2");
  const std::string design_content = pdf::owner_content_bytes(design);
  EXPECT_EQ(design_content.substr(0, design_content.find('\n')),
            "q 1.000000 -0.000000 0.000000 1.000000 40.000000 220.000000 cm /P0 Do Q");
  QPDFObjectHandle ocp = doc->getRoot().getKey("/OCProperties");
  EXPECT_EQ(ocp.getKey("/D").getKey("/Name").getUTF8Value(), "Quorvane");
  EXPECT_EQ(ocp.getKey("/OCGs").getArrayNItems(), 3);

  const auto after = dir.path() / "after.pdf";
  pdf::save_atomic(*doc, after);
  EXPECT_TRUE(testing::qpdf_check(after).ok());
  // The white spot is painted on a plate of its own; the cut spot no longer is.
  std::map<std::string, long> plates = testing::inked_pixels_by_separation(after, 72);
  EXPECT_GT(plates["Spot1"], 0) << ::testing::PrintToString(plates);
  EXPECT_EQ(plates.count("CutContour") ? plates["CutContour"] : 0, 0);
  std::map<std::string, long> plates_before = testing::inked_pixels_by_separation(before, 72);
  EXPECT_GT(plates_before["Cyan"], 0);
  EXPECT_EQ(plates["Cyan"], plates_before["Cyan"]);

  // A Poppler render: the same picture, the white discs (no ink, drawn on
  // the marks' white surround and hidden under the marks) aside.
  pdf::PdfRenderDocument rb(before);
  pdf::PdfRenderDocument ra(after);
  pdf::Bitmap a = rb.page(0).render_rgb(1.0);
  pdf::Bitmap b = ra.page(0).render_rgb(1.0);
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  long differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 8;
  EXPECT_EQ(differing, 0);
}

TEST(BuildPrintPage, SettingsThatWouldPrintTwiceAreRefused) {
  EXPECT_THROW(check_layer_settings(options(R"({"layers": [{"name": "Cut"}, {"name": "RegisterMark"}]})")), ValueError);
  EXPECT_THROW(check_layer_settings(options(R"({"layers": [{"name": "Cut"}, {"name": "Spot1"}], "whiteUnderEnabled": true})")),
               ValueError);
  EXPECT_NO_THROW(check_layer_settings(options(R"({"layers": [{"name": "Cut"}, {"name": "Spot1"}]})")));
  testing::KeyringSheetSpec spec;
  spec.parts = {{40, 40, 0, true}};
  auto doc = testing::make_keyring_sheet(spec);
  QPDFObjectHandle page = doc->getAllPages().front();
  auto [report, cut] = build_print_page(*doc, page, parse_placed_page(page),
                                        options(R"({"layers": [{"name": "Cut", "fixed": true}, {"name": "Design"}, {"name": "Design"}]})"));
  // The source's CutContour layer is a cut layer by its name, though the
  // settings call the cut layer "Cut": only the Design layer prints, once.
  EXPECT_EQ(report["display_order"], Json::parse(R"([["RegisterMark", "marks"], ["Design", 1]])"));
  EXPECT_EQ(report["cut_parts"], 1);
}

}  // namespace
}  // namespace quorvane::finalize_nest_pdf
