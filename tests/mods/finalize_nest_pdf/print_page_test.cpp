// The keyring print page: placed-page parsing, layer assignment, register-mark
// centres, the layer rebuild (judged by qpdf --check, Ghostscript's tiffsep
// and a Poppler render against the sheet before the rebuild) and the options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "quorvane_tool/production/finishing/options.hpp"
#include "quorvane_tool/production/finishing/print_marks.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"
#include "quorvane_tool/production/finishing/print_page_build.hpp"
#include "tests/support/keyring_sheet.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::production::finishing {
namespace {

// Settings go through the real reader, so its range checks and its TypeError and ValueError reach
// the tests unchanged.
FinalizeOptions options(const std::string& json) { return FinalizeOptions::from_settings(Json::parse(json)); }

// Used to compare a page's own content before and after a build, as exact bytes.
std::string page_content(QPDFObjectHandle page) { return pdf::owner_content_bytes(page); }

// Covers the defaults of an empty object, the fallbacks for blank or odd values, and the inputs
// that are refused outright.
TEST(FinalizeOptionsSettings, DefaultsAndFallbacks) {
  FinalizeOptions o = options("{}");
  EXPECT_EQ(o.layers, (std::vector<std::string>{"CutContour", "Design"}));
  EXPECT_EQ(o.cut_layer, "CutContour");
  EXPECT_EQ(o.cutline_names, (std::vector<std::string>{"CutContour"}));
  // Without a width mode the cut line is a hairline: 0.01 mm x 72 / 25.4 = 0.028346 pt.
  EXPECT_DOUBLE_EQ(*o.cut_width_pt(), 0.02834645669291339);
  o = options(R"({"cutlineNames": [], "cutline1": " Cut ", "cutline2": null, "cutline3": "Kiss",
                  "cutWidthMode": "custom", "cutWidthMm": "0.3", "cutRgb": {"r": 300, "g": -5, "b": "12"},
                  "whiteUnderSize": "8.5", "whiteUnderSpotName": "   ", "whiteUnderOverprint": 0,
                  "outputProfile": {"path": " p ", "sha256": "ABC", "description": " d "}})");
  // An empty cutlineNames falls through to cutline1, cutline2 and cutline3. The null is skipped
  // and " Cut " is trimmed, which leaves Cut and Kiss.
  EXPECT_EQ(o.cutline_names, (std::vector<std::string>{"Cut", "Kiss"}));
  // No layers are given, so the list is built from the first cut line name and Design. That name
  // also takes the place of CutContour as the cut layer.
  EXPECT_EQ(o.layers, (std::vector<std::string>{"Cut", "Design"}));
  EXPECT_DOUBLE_EQ(*o.cut_width_pt(), 0.3 * kPointsPerMm);
  // 300 clamps to 255, -5 clamps to 0, and the text "12" is read as a number.
  EXPECT_EQ(o.cut_rgb, (std::array<int, 3>{255, 0, 12}));
  EXPECT_DOUBLE_EQ(o.white_under_size_mm, 8.5);
  // A name of nothing but spaces counts as not given, so the default stands.
  EXPECT_EQ(o.white_under_spot_name, "Spot1");
  EXPECT_FALSE(o.white_under_overprint);  // 0 is off, as every switch reads it
  // The path keeps its spaces, since a space can be part of a file name. The description is
  // trimmed, and the hash is lowered so that it compares equal whatever case it was typed in.
  EXPECT_EQ(o.output_profile_path, " p ");
  EXPECT_EQ(o.output_profile_sha256, "abc");
  EXPECT_EQ(o.output_profile_description, "d");
  o = options(R"({"layers": [{"name": " Art "}, {"name": "CutContour", "fixed": true}, {"name": "Art"}]})");
  // A name listed twice is one layer.
  EXPECT_EQ(o.layers, (std::vector<std::string>{"Art", "CutContour"}));
  EXPECT_EQ(o.cut_layer, "CutContour");
  // The two errors differ by kind: a value of the wrong JSON type is a TypeError, while text that
  // cannot be read as a number is a ValueError.
  EXPECT_THROW(options(R"({"layers": "Art"})"), TypeError);
  EXPECT_THROW(options(R"({"whiteUnderSize": "big"})"), ValueError);
  // A profile given as a bare path is refused; empty selections mean no profile.
  EXPECT_THROW(options(R"({"outputProfile": "/usr/share/color/icc/ghostscript/default_cmyk.icc"})"), TypeError);
  EXPECT_THROW(options(R"({"outputProfile": ["p"]})"), TypeError);
  for (const char* none : {R"({"outputProfile": null})", R"({"outputProfile": ""})", R"({"outputProfile": {}})"})
    EXPECT_EQ(options(none).output_profile_path, "") << none;
  // The mode "original" yields an empty optional, so a caller has to test it before dereferencing;
  // the other modes used in these tests give a width.
  EXPECT_FALSE(options(R"({"cutWidthMode": "original"})").cut_width_pt());
}

TEST(AssignLayer, RulesInOrder) {
  // CutContour is the cut layer here, and Design is the first print layer, the place where
  // unmatched names end up.
  FinalizeOptions o = options(R"({"layers": [{"name": "CutContour"}, {"name": "Design"}, {"name": "White"}],
                                  "cutlineNames": ["CutContour", "Kiss"]})");
  // Names are compared trimmed and without regard to case. " cutcontour " matches the cut layer
  // itself, "KISS" matches through cutlineNames, and "White ink" goes to White because it contains
  // the word. "Artwork" matches nothing and falls back to Design, as blank names do.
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
  // The cut layer's own name contains "white" here. Matching white artwork to it would take that
  // artwork out of the print, so it goes to the first print layer instead.
  EXPECT_EQ(assign_layer("white", cut_white), "Art");
}

// A centre is the middle of a path's bounds, and nearby centres are merged into the first one
// found.
TEST(MarkCenters, CirclesLinesAndTolerance) {
  // The circle cases fix the merge distance: a centre 0.5 off in both x and y joins the first,
  // while one 0.6 off in y stays separate. The line cases check the reading of operators and
  // numbers. For ".5 -3 m +2 1e1 l" the centre is ((0.5 + 2) / 2, (-3 + 10) / 2) = (1.25, 3.5). A
  // line operator with one operand is skipped, which leaves the starting point alone.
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
  // The pairs are compared exactly, so a merged centre must be the first one unchanged and not an
  // average of the two.
  for (const Case& c : cases) EXPECT_EQ(mark_centers(c.content), c.want) << c.content;
}

// The colour space must hold the spot's name and a tint function that runs from no ink to the
// given CMYK mix.
TEST(Separation, TintTransformAndErrors) {
  auto doc = pdf::new_document();
  QPDFObjectHandle cs = make_separation(*doc, "Spot 1", {1, 0, 0, 0});
  ASSERT_TRUE(cs.isIndirect());
  EXPECT_EQ(cs.getArrayItem(1).getName(), "/Spot 1");
  QPDFObjectHandle fn = cs.getArrayItem(3);
  EXPECT_TRUE(fn.isIndirect());
  // The four values are compared as written text, so the reals have to keep their "1.0" form while
  // C0 stays in integers.
  EXPECT_EQ(fn.getKey("/C1").unparse(), "[ 1.0 0.0 0.0 0.0 ]");
  EXPECT_EQ(fn.getKey("/C0").unparse(), "[ 0 0 0 0 ]");
  // The fallback colour is DeviceCMYK and needs four components; three are refused before a broken
  // function can be written.
  EXPECT_THROW(make_separation(*doc, "S", {0, 0, 0}), ValueError);
}

// First a sheet with parts and marks, then a page holding only loose content, which must not be
// dropped merely because it contains no part.
TEST(ParsePlacedPage, PartsWrappersAndLeftovers) {
  testing::KeyringSheetSpec spec;
  // The last field says whether the part has layers. The second part has none and is turned by 90.
  spec.parts = {{10, 20, 0, true}, {100, 20, 90, false}};
  auto doc = testing::make_keyring_sheet(spec);
  QPDFObjectHandle page = doc->getAllPages().front();
  PlacedPage placed = parse_placed_page(page);
  ASSERT_EQ(placed.parts.size(), 2u);
  ASSERT_EQ(placed.parts[0].layers.size(), 2u);
  EXPECT_EQ(placed.parts[0].layers[0].src_name, "Design");
  EXPECT_EQ(placed.parts[0].layers[1].src_name, "CutContour");
  ASSERT_EQ(placed.parts[1].layers.size(), 1u);
  // An unlayered part still yields one layer, with an empty name. Code that walks the layers
  // therefore meets its artwork without a special case.
  EXPECT_EQ(placed.parts[1].layers[0].src_name, "");
  // With b = -1 the part's x axis points down the page, so a turn of 90 is clockwise.
  EXPECT_DOUBLE_EQ(placed.parts[1].matrix.b, -1.0);
  ASSERT_TRUE(placed.marks);
  EXPECT_EQ(mark_centers(*placed.marks).size(), 4u);

  // Leftovers that paint no path still count and keep their resources.
  auto doc2 = pdf::new_document();
  QPDFObjectHandle p2 = doc2->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>"));
  // The image has no width or height. That is enough here, because this document is parsed and
  // rebuilt but never saved or rendered.
  QPDFObjectHandle img = QPDFObjectHandle::newStream(doc2.get(), std::string(3, '\0'));
  img.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  QPDFObjectHandle res = QPDFObjectHandle::parse(doc2.get(), "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Im0", img);
  res.replaceKey("/XObject", xo);
  p2.replaceKey("/Resources", res);
  // An image and a text, with no path operator between them. A test for marks that looked only for
  // paths would lose both.
  p2.replaceKey("/Contents", QPDFObjectHandle::newStream(doc2.get(), "q 10 0 0 10 0 0 cm /Im0 Do Q BT /F1 9 Tf (x) Tj ET"));
  doc2->addPage(p2, false);
  PlacedPage leftovers = parse_placed_page(p2);
  EXPECT_TRUE(leftovers.parts.empty());
  ASSERT_TRUE(leftovers.marks);
  // The leftover content still refers to /Im0 and /F1 by name, so those resources have to travel
  // with it.
  EXPECT_TRUE(leftovers.marks_resources.getKey("/XObject").hasKey("/Im0"));
  EXPECT_TRUE(leftovers.marks_resources.getKey("/Font").hasKey("/F1"));
  // With no parts and no white, the marks are the only layer, and they take the number 0.
  auto [report, cut] = build_print_page(*doc2, p2, leftovers, options("{}"));
  QPDFObjectHandle reg = p2.getKey("/Resources").getKey("/XObject").getKey("/QVL0");
  EXPECT_EQ(reg.getDict().getKey("/QV_Layer").getUTF8Value(), "RegisterMark");
  // The content has moved into a form with resources of its own, so the image must be listed there
  // for its Do operator to find it.
  EXPECT_TRUE(reg.getDict().getKey("/Resources").getKey("/XObject").hasKey("/Im0"));
}

// Follows one sheet through the whole rebuild: the page content, the report, the layer groups, the
// plates and the picture.
TEST(BuildPrintPage, LayerContainersReportAndWhatPrints) {
  testing::TempDir dir;
  testing::KeyringSheetSpec spec;
  spec.parts = {{40, 40, 0, true}, {150, 40, 90, true}, {40, 150, 0, false}};
  auto doc = testing::make_keyring_sheet(spec);
  QPDFObjectHandle page = doc->getAllPages().front();
  // What prints before the rebuild: everything but the cut layer.
  QPDFObjectHandle d = doc->getRoot().getKey("/OCProperties").getKey("/D");
  // The fixture lists its groups as Design, then CutContour, so index 1 is the one to hide.
  QPDFObjectHandle cut_ocg = doc->getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayItem(1);
  d.replaceKey("/OFF", pdf::array_of({cut_ocg}));
  d.replaceKey("/ON", pdf::array_of({doc->getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayItem(0)}));
  const auto before = dir.path() / "before.pdf";
  // The build changes this same document, so the sheet to compare against has to be saved first.
  pdf::save_atomic(*doc, before);

  FinalizeOptions o = options(R"({"layers": [{"name": "CutContour", "fixed": true}, {"name": "Design"}],
                                  "whiteUnderEnabled": true})");
  PlacedPage placed = parse_placed_page(page);
  auto [report, cut_items] = build_print_page(*doc, page, placed, o);
  const std::string expected_content =
      "/OC /QVOC2 BDC q /QVL2 Do Q EMC\n/OC /QVOC1 BDC q /QVL1 Do Q EMC\n/OC /QVOC0 BDC q /QVL0 Do Q EMC\n";
  EXPECT_EQ(page_content(page), expected_content + "\n");
  // Three parts give three Design items, two from named layers and one from the part without
  // layers. The four marks give four white discs.
  Json want = Json::parse(R"({"assign": {"Design → Design": 2, "CutContour → CutContour": 2, "(없음) → Design": 1},
      "white_under": {"count": 4, "spot": "Spot1", "overprint": true},
      "display_order": [["RegisterMark", "marks"], ["Spot1", 4], ["Design", 3]], "cut_parts": 2})");
  EXPECT_EQ(report, want);
  // The cut layers of the two layered parts come back to the caller in cut_items, as they are not
  // drawn on the print page.
  ASSERT_EQ(cut_items.size(), 2u);
  QPDFObjectHandle design = page.getKey("/Resources").getKey("/XObject").getKey("/QVL2");
  const std::string design_content = pdf::owner_content_bytes(design);
  // Each part sits in its own q ... Q with its matrix, so one part's placement cannot shift the
  // next. The comparison is exact, down to the sign of the negative zero.
  EXPECT_EQ(design_content.substr(0, design_content.find('\n')),
            "q 1.000000 -0.000000 0.000000 1.000000 40.000000 220.000000 cm /P0 Do Q");
  QPDFObjectHandle ocp = doc->getRoot().getKey("/OCProperties");
  EXPECT_EQ(ocp.getKey("/D").getKey("/Name").getUTF8Value(), "Quorvane");
  // Three groups remain, one for each container: Design, Spot1 and RegisterMark. The sheet's
  // earlier groups are no longer listed.
  EXPECT_EQ(ocp.getKey("/OCGs").getArrayNItems(), 3);

  const auto after = dir.path() / "after.pdf";
  pdf::save_atomic(*doc, after);
  EXPECT_TRUE(testing::qpdf_check(after).ok());
  // The white spot is painted on a plate of its own; the cut spot no longer is.
  std::map<std::string, long> plates = testing::inked_pixels_by_separation(after, 72);
  EXPECT_GT(plates["Spot1"], 0) << ::testing::PrintToString(plates);
  EXPECT_EQ(plates.count("CutContour") ? plates["CutContour"] : 0, 0);
  std::map<std::string, long> plates_before = testing::inked_pixels_by_separation(before, 72);
  // Without this check the next comparison could pass with no cyan on either plate.
  EXPECT_GT(plates_before["Cyan"], 0);
  // An equal pixel count shows that the artwork was neither lost nor painted in another place
  // outside the sheet, and that the white did not knock any of it out.
  EXPECT_EQ(plates["Cyan"], plates_before["Cyan"]);

  // A Poppler render: the same picture, the white discs (no ink, drawn on
  // the marks' white surround and hidden under the marks) aside.
  pdf::PdfRenderDocument rb(before);
  pdf::PdfRenderDocument ra(after);
  pdf::Bitmap a = rb.page(0).render_rgb(1.0);
  pdf::Bitmap b = ra.page(0).render_rgb(1.0);
  // The loop below indexes both bitmaps with one counter, so a size mismatch must end the test
  // here.
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  long differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 8;
  EXPECT_EQ(differing, 0);
}

// Every number of the settings has a range checked when they are read, the
// error naming the key; zero or unreadable widths still mean hairline.
TEST(FinalizeOptionsSettings, NumbersOutsideTheirRangesAreRefusedNamingTheKey) {
  // The limits themselves are allowed: 10 and 50 pass, 10.5 and 400 do not. cutWidthMm is checked
  // even without the custom mode, as the "nan" case shows, while whiteUnderSize is checked only
  // when the white is enabled. Reserved spot names are refused after trimming and in any case. A
  // PDF name may hold 127 bytes, so 128 is too long. Two fixed layers clash only if their names
  // differ.
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"cutWidthMode": "custom", "cutWidthMm": "inf"})", "cutWidthMm must be between 0.0 and 10.0, not inf"},
      {R"({"cutWidthMode": "custom", "cutWidthMm": 1e300})", "cutWidthMm must be between 0.0 and 10.0, not 1e+300"},
      {R"({"cutWidthMm": "nan"})", "cutWidthMm must be between 0.0 and 10.0, not nan"},
      {R"({"cutWidthMm": 10.5})", "cutWidthMm must be between 0.0 and 10.0, not 10.5"},
      {R"({"cutWidthMode": "custom", "cutWidthMm": 10})", ""},
      {R"({"cutWidthMode": "custom", "cutWidthMm": -1})", ""},
      {R"({"cutWidthMode": "custom", "cutWidthMm": "thin"})", ""},
      {R"({"whiteUnderEnabled": true, "whiteUnderSize": "nan"})", "whiteUnderSize must be above 0 and at most 50.0 mm, not nan"},
      {R"({"whiteUnderEnabled": true, "whiteUnderSize": "-inf"})", "whiteUnderSize must be above 0 and at most 50.0 mm, not -inf"},
      {R"({"whiteUnderEnabled": true, "whiteUnderSize": -5})", "whiteUnderSize must be above 0 and at most 50.0 mm, not -5.0"},
      {R"({"whiteUnderEnabled": true, "whiteUnderSize": 400})", "whiteUnderSize must be above 0 and at most 50.0 mm, not 400.0"},
      {R"({"whiteUnderEnabled": true, "whiteUnderSize": 50})", ""},
      {R"({"whiteUnderEnabled": true, "whiteUnderSize": 0})", ""},  // blank: the default 7
      {R"({"whiteUnderSize": -5})", ""},  // not used without the white underlay
      {R"({"whiteUnderEnabled": true, "whiteUnderSpotName": " Black "})",
       "whiteUnderSpotName 스팟명으로 쓸 수 없는 이름입니다: Black (All, None, Cyan, Magenta, Yellow, Black)"},
      {R"({"whiteUnderEnabled": true, "whiteUnderSpotName": "ALL"})", "whiteUnderSpotName 스팟명으로 쓸 수 없는 이름입니다: ALL"},
      {R"({"whiteUnderEnabled": true, "whiteUnderSpotName": "none"})", "whiteUnderSpotName 스팟명으로 쓸 수 없는 이름입니다: none"},
      {R"({"whiteUnderEnabled": true, "whiteUnderSpotName": "Cyan"})", "whiteUnderSpotName 스팟명으로 쓸 수 없는 이름입니다: Cyan"},
      {R"({"whiteUnderEnabled": true, "whiteUnderSpotName": "White#20Ink"})", ""},
      {R"({"whiteUnderEnabled": true, "whiteUnderSpotName": ")" + std::string(128, 'W') + R"("})",
       "whiteUnderSpotName must hold 1 to 127 bytes, not 128"},
      {R"({"layers": [{"name": "Cut", "fixed": true}, {"name": "Art"}, {"name": "Kiss", "fixed": true}]})",
       "layers: 칼선 레이어(fixed: true)는 하나만 둘 수 있음: 'Cut', 'Kiss'"},
      {R"({"layers": [{"name": "Cut", "fixed": true}, {"name": "Art"}, {"name": "Cut", "fixed": true}]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    if (c.error.empty()) {
      EXPECT_NO_THROW(options(c.json));
      continue;
    }
    // Only a ValueError is caught, so a refusal of another type fails the test as well.
    try {
      options(c.json);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      // The expected text may be just part of the message, as in the "ALL" case, which leaves out
      // the list of reserved names.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_DOUBLE_EQ(options(R"({"whiteUnderEnabled": true, "whiteUnderSize": 0})").white_under_size_mm, 7.0);
  // Colour channels clamp into 0..255 whatever their size.
  EXPECT_EQ(options(R"({"cutRgb": {"r": 1e300, "g": -1e300, "b": 18446744073709551615}})").cut_rgb,
            (std::array<int, 3>{255, 0, 255}));
  // A fraction is cut off, so 12.9 becomes 12, and the absent blue channel counts as 0.
  EXPECT_EQ(options(R"({"cutRgb": {"r": -9223372036854775808, "g": 12.9}})").cut_rgb, (std::array<int, 3>{0, 12, 0}));
  EXPECT_DOUBLE_EQ(*options(R"({"cutWidthMode": "custom", "cutWidthMm": -1})").cut_width_pt(), HAIRLINE_MM * kPointsPerMm);
}

// The L of the sheet's L marks (length 20, width 1 mm, as the sheet draws it).
std::string l_mark(double cx, double cy, double dx, double dy) {
  // w is the thickness of an arm and a is how far it reaches from the corner. dx and dy are 1 or
  // -1 and turn the L towards a corner of the sheet.
  const double w = 1 * kPointsPerMm, a = 20.5 * kPointsPerMm;
  // Coordinates are rounded to four decimals, which is why sizes measured from this text are
  // compared with a tolerance.
  auto p = [](double x, double y) { return format_trimmed4(x) + " " + format_trimmed4(y); };
  // The path starts on the upright arm, one thickness away from the corner, and not at the corner
  // itself. For a mark at (100, 100) the first point is therefore 100 102.8346, a text the white
  // underlay test expects word for word.
  return p(cx, cy + dy * w) + " m\n" + p(cx, cy) + " l\n" + p(cx + dx * a, cy) + " l\n" + p(cx + dx * a, cy + dy * w) +
         " l\n" + p(cx + dx * w, cy + dy * w) + " l\n" + p(cx + dx * w, cy + dy * a) + " l\n" + p(cx, cy + dy * a) +
         " l\nh f\n";
}

TEST(RegisterMarks, CirclesAreRoundAndLsHaveTheirThickness) {
  std::vector<RegisterMark> marks =
      register_marks("q 0 0 0 1 k\n" + circle_ops(20, 30, 10) + "\n" + circle_ops(20, 30, 14) + "\n" + l_mark(100, 100, 1, 1) + "Q");
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_TRUE(marks[0].round);
  EXPECT_TRUE(marks[0].filled);
  // The merged mark takes the bounds of the radius 14 circle, although the radius 10 circle comes
  // first. White sized from the smaller one would leave the outer edge bare.
  EXPECT_NEAR(marks[0].x1 - marks[0].x0, 28, 1e-3);  // the larger circle
  EXPECT_FALSE(marks[1].round);
  EXPECT_TRUE(marks[1].filled);
  // The thickness is worked out from the outline's points and is what the white's border is later
  // computed from.
  EXPECT_NEAR(marks[1].thickness, 1 * kPointsPerMm, 1e-3);
  EXPECT_NEAR(marks[1].x1 - marks[1].x0, 20.5 * kPointsPerMm, 1e-3);
  // The centres are mark_centers' own.
  EXPECT_EQ(mark_centers(l_mark(100, 100, 1, 1)), (std::vector<std::pair<double, double>>{{marks[1].cx, marks[1].cy}}));
  // A stroked line is neither round nor filled: it keeps a disc.
  std::vector<RegisterMark> line = register_marks("10 20 m 30 20 l S");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_FALSE(line[0].filled);
}

// Circles get plain discs of the given size, while an L gets its own outline widened by a stroke.
TEST(WhiteUnder, DiscsUnderCirclesTheOutlineUnderLs) {
  std::vector<RegisterMark> circles = register_marks(circle_ops(20, 30, 5) + "\n" + circle_ops(200, 30, 5));
  const double size_mm = 7;
  // The size is a diameter in millimetres and circle_ops takes a radius in points: 7 / 2 x 2.8346
  // = 9.92.
  const double r = size_mm / 2 * kPointsPerMm;
  // Circles: the discs, written as before.
  EXPECT_EQ(white_under_content(white_under_shapes(circles, size_mm), true),
            "q\n/QVOP gs\n/QVWhite cs 1 scn\n" + circle_ops(20, 30, r) + "\n" + circle_ops(200, 30, r) + "\nQ\n");
  EXPECT_EQ(white_under_content(white_under_shapes(circles, size_mm), false),
            "q\n/QVWhite cs 1 scn\n" + circle_ops(20, 30, r) + "\n" + circle_ops(200, 30, r) + "\nQ\n");
  // A disc smaller than its mark leaves the mark's edge without white.
  try {
    // 7 pt is 2.4694 mm and the mark's 10 pt diameter is 3.5278 mm, the two figures the message
    // quotes.
    white_under_shapes(circles, 7.0 / kPointsPerMm);  // 7 pt, under a 10 pt mark
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("whiteUnderSize: 화이트(2.4694 mm)가 돔보(지름 3.5278 mm)보다 작아"),
              std::string::npos)
        << e.what();
  }
  // A disc exactly as wide as the mark is accepted; only a smaller one is refused.
  EXPECT_NO_THROW(white_under_shapes(circles, 10 / kPointsPerMm));
  // An L: its own outline, filled and stroked so the white is 3 mm across each arm.
  std::vector<WhiteShape> l = white_under_shapes(register_marks(l_mark(100, 100, 1, 1)), 3);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_FALSE(l[0].disc);
  // A stroke is centred on the outline, so half of it falls outside on either side of the arm.
  // Going from 1 mm to 3 mm takes a border of 3 - 1 = 2 mm, which is the 5.6693 pt in the content
  // below.
  EXPECT_NEAR(l[0].border_width, 2 * kPointsPerMm, 1e-3);
  const std::string content = white_under_content(l, true);
  // The stroke has its own colour operators, CS and SCN, so the fill colour alone would leave the
  // border in another ink. The joins and caps are round.
  EXPECT_NE(content.find("/QVWhite CS 1 SCN\n1 j 1 J\n5.6693 w\n100 102.8346 m\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\nh\nB\nQ"), std::string::npos) << content;
  // Narrower than the L: the L itself, filled.
  std::vector<WhiteShape> narrow = white_under_shapes(register_marks(l_mark(100, 100, 1, 1)), 0.5);
  // 0.5 mm is less than the 1 mm arm, so the border would be negative and is held at 0. Unlike a
  // disc that is too small, this is not refused, because the L still covers itself.
  EXPECT_EQ(narrow[0].border_width, 0);
  EXPECT_NE(white_under_content(narrow, false).find("\nh\nf\nQ\n"), std::string::npos);
}

// The marks overprint the white, so the white plate keeps the white under
// every mark pixel; without a white layer the marks stay as they were.
TEST(BuildPrintPage, TheMarksOverprintTheWhiteUnderThem) {
  testing::TempDir dir;
  testing::KeyringSheetSpec spec;
  spec.parts = {{40, 40, 0, true}};
  // The document is made anew on each pass, since a build changes it in place.
  for (bool white : {true, false}) {
    SCOPED_TRACE(white);
    auto doc = testing::make_keyring_sheet(spec);
    QPDFObjectHandle page = doc->getAllPages().front();
    PlacedPage placed = parse_placed_page(page);
    ASSERT_TRUE(placed.marks);
    // The expected text is taken before the build, so it is what the parser found on the sheet.
    const std::string marks = *placed.marks;
    // "#" is the escape character of PDF names, so this spot name also checks that it is written
    // and read back unharmed.
    build_print_page(*doc, page, placed, options(white ? R"({"whiteUnderEnabled": true, "whiteUnderSpotName": "W#1"})" : "{}"));
    QPDFObjectHandle reg = page.getKey("/Resources").getKey("/XObject").getKey("/QVL0");
    const std::string content = pdf::owner_content_bytes(reg);
    if (!white) {
      EXPECT_EQ(content, marks);
      continue;
    }
    // The state has to come before the first mark, or the marks painted ahead of it would still
    // knock out the white.
    EXPECT_EQ(content, "/QVMarkOP gs\n" + marks);
    QPDFObjectHandle gs = reg.getDict().getKey("/Resources").getKey("/ExtGState").getKey("/QVMarkOP");
    // /OP governs strokes and /op governs fills. Both are needed, because marks can be painted
    // either way.
    EXPECT_TRUE(gs.getKey("/OP").getBoolValue());
    EXPECT_TRUE(gs.getKey("/op").getBoolValue());
    const auto out = dir.path() / "white.pdf";
    pdf::save_atomic(*doc, out);
    EXPECT_TRUE(testing::qpdf_check(out).ok());
    std::map<std::string, cv::Mat> plates = testing::separation_plates(out, 144);
    // The test must stop here if a plate is absent: operator[] would add an empty image, and the
    // comparison below would have nothing to work on.
    ASSERT_TRUE(plates.count("Black") && plates.count("W#1")) << plates.size();
    // Plates are dark where there is ink, so a value under 128 counts as inked.
    const cv::Mat black = plates["Black"] < 128;
    const cv::Mat under = plates["W#1"] < 128;
    // With no black pixels at all the next check would pass without proving anything.
    EXPECT_GT(cv::countNonZero(black), 100);
    // This keeps the pixels with black but no white under them. If the marks knocked out the white
    // instead of overprinting it, their whole area would turn up here.
    EXPECT_EQ(cv::countNonZero(black & ~under), 0);
  }
}

// A part none of whose layers reaches a print layer would be missing from
// the print: refused, naming it, before the page changes.
TEST(BuildPrintPage, APartWithNothingToPrintIsRefused) {
  testing::KeyringSheetSpec spec;
  // The second part has no layers, so its artwork falls to Art and prints. Only the first part is
  // left with nothing, which is why the message counts one part and names number 1, counting from
  // 1.
  spec.parts = {{40, 40, 0, true}, {150, 40, 0, false}};
  auto doc = testing::make_keyring_sheet(spec);
  QPDFObjectHandle page = doc->getAllPages().front();
  // Kept to show that the refusal comes before the page is touched.
  const std::string before = page_content(page);
  // No fixed layer: "Design" is the cut layer, and the source's Design and
  // CutContour layers both go to it.
  FinalizeOptions o = options(R"({"layers": [{"name": "Design"}, {"name": "Art"}]})");
  try {
    build_print_page(*doc, page, parse_placed_page(page), o);
    ADD_FAILURE() << "accepted";
  } catch (const RuntimeError& e) {
    // The message also names the source layers, so the user can see which ones were all sent to
    // the cut layer.
    EXPECT_NE(std::string(e.what()).find("인쇄 PDF 에 그림이 없는 부품 1개: 1번 (레이어 'Design', 'CutContour')"),
              std::string::npos)
        << e.what();
  }
  // A refused build must leave the sheet usable, for instance for another attempt with corrected
  // settings.
  EXPECT_EQ(page_content(page), before);
  // With no layer but the cut layer, the settings alone are refused.
  EXPECT_THROW(check_layer_settings(options(R"({"layers": [{"name": "Design", "fixed": false}]})")), ValueError);
}

TEST(BuildPrintPage, SettingsThatWouldPrintTwiceAreRefused) {
  // RegisterMark is the name the build gives the marks' own layer, so a print layer of that name
  // would clash with it.
  EXPECT_THROW(check_layer_settings(options(R"({"layers": [{"name": "Cut"}, {"name": "RegisterMark"}]})")), ValueError);
  EXPECT_THROW(check_layer_settings(options(R"({"layers": [{"name": "Cut"}, {"name": "Spot1"}], "whiteUnderEnabled": true})")),
               ValueError);
  // Spot1 is the default name of the white, so it clashes only while the white is enabled; without
  // it the name is free for a print layer.
  EXPECT_NO_THROW(check_layer_settings(options(R"({"layers": [{"name": "Cut"}, {"name": "Spot1"}]})")));
  // A white in a cut spot colour would be a cut line: the known names and the settings' own.
  for (const char* white : {"CutContour", " kiss cut ", "Knife"}) {
    SCOPED_TRACE(white);
    Json settings = Json::parse(R"({"layers": [{"name": "Design"}, {"name": "Knife", "fixed": true}],
                                    "whiteUnderEnabled": true})");
    settings["whiteUnderSpotName"] = white;
    // This refusal comes while the settings are read, earlier than the clashes above, which
    // check_layer_settings finds.
    EXPECT_THROW(FinalizeOptions::from_settings(settings), ValueError);
  }
  testing::KeyringSheetSpec spec;
  spec.parts = {{40, 40, 0, true}};
  auto doc = testing::make_keyring_sheet(spec);
  QPDFObjectHandle page = doc->getAllPages().front();
  // Design is listed twice on purpose: if both entries were kept, the same artwork would be
  // printed two times.
  auto [report, cut] = build_print_page(*doc, page, parse_placed_page(page),
                                        options(R"({"layers": [{"name": "Cut", "fixed": true}, {"name": "Design"}, {"name": "Design"}]})"));
  // The source's CutContour layer is a cut layer by its name, though the
  // settings call the cut layer "Cut": only the Design layer prints, once.
  EXPECT_EQ(report["display_order"], Json::parse(R"([["RegisterMark", "marks"], ["Design", 1]])"));
  EXPECT_EQ(report["cut_parts"], 1);
}

}  // namespace
}  // namespace quorvane::production::finishing
