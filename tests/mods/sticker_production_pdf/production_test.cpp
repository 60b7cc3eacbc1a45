// The production options, the cut-name check, the cut-layer content, the
// page build's layers and the metadata.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/sticker_production_pdf/registration.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "tests/support/qpdf_fixture.hpp"

namespace quorvane::production::sticker_production {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing::stream_text;

// Two payloads cover the normalising rules: the first mixes stray blanks, capitals and a text
// "false", the second gives values of the wrong type or none. Neither may throw; an unusable
// setting falls back to its default, except for output_profile, which is tested further down.
TEST(ProductionOptions, FromPayload) {
  auto o = ProductionOptions::from_payload(Json::parse(R"({"die_name": "  CutContour ", "title": " T ",
      "cut_mode": "CMYK", "include_kiss": "false", "layer_names": {"image": "  ", "die": "X"},
      "output_profile": {"path": " /p.icc", "sha256": "ABCD"}})"));
  EXPECT_EQ(o.die_name, "CutContour");
  EXPECT_EQ(o.kiss_name, "");
  // The title keeps its outer blanks, while the die name above is trimmed.
  EXPECT_EQ(o.title, " T ");
  // The mode is matched with its case: "CMYK" in capitals ends as "spot", and the lower-case
  // "cmyk" of the second payload is accepted.
  EXPECT_EQ(o.cut_mode, "spot");
  EXPECT_FALSE(o.include_kiss);  // "false" as -j key=value sends it
  // A layer name of blanks counts as not given, so the default stays. The "die" entry of
  // layer_names leaves die_name alone, which still comes from its own key.
  EXPECT_EQ(o.image_layer, "Image");
  EXPECT_EQ(o.register_layer, "Register Mark");
  // The path is passed on untouched, leading blank included, since a file name may begin with one.
  // The digest beside it is put into lower case.
  EXPECT_EQ(o.output_profile_path, " /p.icc");
  EXPECT_EQ(o.output_profile_sha256, "abcd");
  // Text in place of the layer_names object and a null profile are both tolerated; an empty title
  // gets the default one.
  auto p = ProductionOptions::from_payload(Json::parse(R"({"cut_mode": "cmyk", "include_kiss": false, "title": "",
      "layer_names": "x", "output_profile": null})"));
  EXPECT_EQ(p.cut_mode, "cmyk");
  EXPECT_FALSE(p.include_kiss);
  EXPECT_EQ(p.title, "Quorvane sticker");
  EXPECT_EQ(p.output_profile_path, "");
  EXPECT_THROW(ProductionOptions::from_payload(Json::array()), TypeError);
  // A profile selection in an unusable form is refused, never ignored.
  for (const char* bad : {R"("/p.icc")", "[1]", "7"}) {
    try {
      // The doubled braces build an object with one key, not an array, so the bad value arrives as
      // the profile of an otherwise empty payload.
      ProductionOptions::from_payload(Json{{"output_profile", Json::parse(bad)}});
      ADD_FAILURE() << bad;
    } catch (const ValueError& e) {
      // The message ends with the value as JSON text, so the input doubles as the expected ending:
      // the text case shows its quotes, "/p.icc".
      EXPECT_EQ(std::string(e.what()),
                std::string("output_profile 은 {\"path\", \"sha256\", \"description\"} 객체여야 합니다: ") + bad);
    }
  }
  // Empty containers, empty text and false mean that no profile was chosen. An array is thus
  // refused or not by its content: [1] throws above, [] does not.
  for (const char* none : {"{}", "\"\"", "[]", "false"})
    EXPECT_EQ(ProductionOptions::from_payload(Json{{"output_profile", Json::parse(none)}}).output_profile_path, "") << none;
}

TEST(ValidateCutNames, Table) {
  struct Case {
    std::string die, kiss, mode;
    // When false, the kiss name is not looked at: both an empty one and "Image" pass in the rows
    // for it.
    bool kiss_needed;
    std::string error;  // empty: accepted
  };
  // Clashes between names and with layers heed case ("D" and "d" differ, "image" is not "Image"),
  // but reserved spot names do not: "ALL" is refused as All. The reserved list matches whole
  // names, so "Black1" passes, and it applies in spot mode alone. In the row with "Black" and
  // "Image" both names are bad, and the die is the one reported.
  const std::vector<Case> cases = {
      {"", "K", "spot", false, "완칼 이름이 비어 있습니다."},
      {"D", "", "spot", true, "반칼 이름이 비어 있습니다."},
      {"D", "", "spot", false, ""},
      {"D", "D", "spot", true, "완칼과 반칼 이름이 같습니다: D"},
      {"D", "d", "spot", true, ""},
      {"Image", "K", "spot", true, "완칼 이름이 돔보·이미지 레이어 이름과 같습니다: Image"},
      {"image", "K", "spot", true, ""},
      {"D", "Register Mark", "spot", true, "반칼 이름이 돔보·이미지 레이어 이름과 같습니다: Register Mark"},
      {"ALL", "K", "spot", true, "완칼 스팟명으로 쓸 수 없는 이름입니다: ALL (All, None, Cyan, Magenta, Yellow, Black)"},
      {"ALL", "none", "cmyk", true, ""},
      {"Black1", "K", "spot", true, ""},
      {"Black", "Image", "spot", true, "완칼 스팟명으로 쓸 수 없는 이름입니다: Black (All, None, Cyan, Magenta, Yellow, Black)"},
      {"D", "Image", "spot", false, ""},
  };
  for (const auto& c : cases) {
    ProductionOptions o;
    o.die_name = c.die;
    o.kiss_name = c.kiss;
    o.cut_mode = c.mode;
    if (c.error.empty()) {
      EXPECT_NO_THROW(validate_cut_names(o, c.kiss_needed)) << c.die << "/" << c.kiss;
    } else {
      try {
        validate_cut_names(o, c.kiss_needed);
        ADD_FAILURE() << "accepted " << c.die << "/" << c.kiss;
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
  ProductionOptions same;
  same.die_name = "D";
  // The two other layers may not share a name either. The kiss is not needed here and "D" is a
  // valid die, so the shared name is what causes the throw.
  same.image_layer = same.register_layer = "Both";
  EXPECT_THROW(validate_cut_names(same, false), ValueError);
}

TEST(CutContent, StateLinesOnlyWhenTheyChange) {
  // Without paths the colour and graphics state are still set, inside a balanced q and Q.
  EXPECT_EQ(cut_content({}, "1 0 0 0 K"), "q\n1 0 0 0 K\n/QVGS gs\nQ\n");
  // The values are positional: path lines, an empty list, then width, cap, join, miter limit and
  // dash. This path sets width, cap and dash, so no j or M line is expected for it.
  CutPath a{{"0 0 m", "1 0 l"}, {}, 0.25, 1.0, std::nullopt, std::nullopt, Dash{{3, 1.5}, 0}, std::nullopt};
  // The width equals that of the path before, so no w line comes. An unset cap keeps the earlier
  // one without a line, but an unset dash has to be reset to solid, or this path would inherit [3
  // 1.5]. The limit 4.00004 is written as 4.
  CutPath b{{"2 2 m", "3 2 l", "h"}, {}, 0.25, std::nullopt, 0.0, 4.00004, std::nullopt, std::nullopt};
  // Cap 2.7 is cut down to 2, not rounded to 3, and the tiny negative limit becomes 0 without a
  // minus sign. The dash is already solid, so it is not reset again.
  CutPath c{{"5 5 m"}, {}, 1.5, 2.7, std::nullopt, -0.00001, std::nullopt, std::nullopt};
  EXPECT_EQ(cut_content({&a, &b, &c}, "/QVSep CS 1 SCN"),
            "q\n/QVSep CS 1 SCN\n/QVGS gs\n"
            "0.250000 w\n1 J\n[3 1.5] 0 d\n0 0 m\n1 0 l\nS\n"
            "0 j\n4 M\n[] 0 d\n2 2 m\n3 2 l\nh\nS\n"
            "1.500000 w\n2 J\n0 M\n5 5 m\nS\nQ\n");
}

// A nest page: one placed part (art and two cuts) and loose marks that draw
// a page-level image XObject beside their fills.
struct NestDoc {
  // The handles given out by page() belong to this document, so the NestDoc must outlive them.
  QPDF pdf;
  NestDoc(const std::string& page_content, bool with_part = true) {
    pdf.emptyPDF();
    // One byte is exactly the data of a 1 by 1 image with 8 bits of gray.
    auto image = QPDFObjectHandle::newStream(&pdf, std::string(1, '\x10'));
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    for (auto [k, v] : {std::pair{"/Width", 1}, {"/Height", 1}, {"/BitsPerComponent", 8}})
      image.getDict().replaceKey(k, QPDFObjectHandle::newInteger(v));
    image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    auto xobjs = QPDFObjectHandle::newDictionary();
    xobjs.replaceKey("/Logo", image);
    if (with_part) {
      // The blue fill is the art. The two strokes follow in the default colour: the outer square
      // of 40 is taken as the die and the inner one of 30 as the kiss.
      auto form = QPDFObjectHandle::newStream(
          &pdf, "q 0 0 1 rg 0 0 40 40 re f Q 0 0 40 40 re S 5 5 30 30 re S");
      form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
      form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 40 40]"));
      xobjs.replaceKey("/FmW_0", form);
    }
    auto res = QPDFObjectHandle::newDictionary();
    res.replaceKey("/XObject", xobjs);
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] >>");
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, page_content));
    pdf.addPage(pdf.makeIndirectObject(page), false);
  }
  QPDFObjectHandle page() { return pdf.getAllPages().at(0); }
};

// "D" and "K" differ from each other, from the layer names and from the reserved spot names, so
// they pass the name check in both modes.
ProductionOptions names(const std::string& mode = "spot") {
  ProductionOptions o;
  o.die_name = "D";
  o.kiss_name = "K";
  o.cut_mode = mode;
  return o;
}

TEST(BuildProductionPage, RegisterMarksKeepTheXObjectsTheyDraw) {
  NestDoc doc("q 1 0 0 1 50 10 cm /FmW_0 Do Q q 0 0 0 1 k 0 0 5 5 re f 10 0 0 10 190 90 cm /Logo Do Q");
  NestContext ctx;
  Json report = build_production_page(doc.pdf, names(), ctx);
  EXPECT_EQ(report["layers_bottom_to_top"], Json::parse(R"(["Image", "K", "D", "Register Mark"])"));
  // Areas are in square points of the part: 40 x 40 = 1600 for the die, 30 x 30 = 900 for the
  // kiss.
  EXPECT_EQ(report["per_part"], Json::parse(R"([{"art": 1, "die": 1, "kiss": 1, "die_area": 1600.0,
                                                  "kiss_area": [900.0]}])"));
  // The forms are numbered from the bottom layer up, so with four layers the marks are /QVL3.
  QPDFObjectHandle marks = doc.page().getKey("/Resources").getKey("/XObject").getKey("/QVL3");
  // A form looks names up in its own resources, so the logo has to be carried over from the page
  // or its Do would find nothing.
  EXPECT_TRUE(marks.getDict().getKey("/Resources").getKey("/XObject").getKey("/Logo").isStream());
  EXPECT_THAT(stream_text(marks), HasSubstr("/Logo Do"));
  QPDFObjectHandle image = doc.page().getKey("/Resources").getKey("/XObject").getKey("/QVL0");
  EXPECT_EQ(stream_text(image), "q 1.000000 0.000000 0.000000 1.000000 50.000000 10.000000 cm /P0 Do Q\n");
  QPDFObjectHandle kiss = doc.page().getKey("/Resources").getKey("/XObject").getKey("/QVL1");
  // Cuts are rewritten in page coordinates: the placement by 50, 10 turns the corner 5, 5 into 55,
  // 15, and the side of 30 ends at 85, 45.
  EXPECT_THAT(stream_text(kiss), HasSubstr("55 15 m\n85 15 l\n85 45 l\n55 45 l\nh\nS\n"));
}

// A page-level line in a cut layer beside the register marks cuts no part
// and is not printed; the marks' own strokes stay with them.
TEST(BuildProductionPage, PageLevelCutLinesBesideTheMarksAreNotPrinted) {
  NestDoc doc(
      "q 1 0 0 1 50 10 cm /FmW_0 Do Q q 0 0 0 1 k 0 0 5 5 re f 0 0 0 1 K 1 1 198 98 re S Q "
      "/OC << /Type /OCG /Name (CutContour) >> BDC 0 0 0 1 K 2 2 196 96 re S EMC");
  NestContext ctx;
  Json report = build_production_page(doc.pdf, names(), ctx);
  EXPECT_EQ(report["layers_bottom_to_top"], Json::parse(R"(["Image", "K", "D", "Register Mark"])"));
  EXPECT_THAT(report["warnings"], ElementsAre("배치 밖 페이지 직속의 칼선은 인쇄하지 않음 (자를 스티커 없음)"));
  const std::string marks = stream_text(doc.page().getKey("/Resources").getKey("/XObject").getKey("/QVL3"));
  EXPECT_THAT(marks, HasSubstr("1 1 198 98 re\nS\n"));
  // The path stays in the stream but ends with n instead of S, so it paints nothing.
  EXPECT_THAT(marks, HasSubstr("2 2 196 96 re\nn\n"));
}

// A cut drawn too deep in nested forms to be split from the art beside it
// would be printed: the run fails before anything is written.
TEST(BuildProductionPage, ACutLeftInsideTheArtFailsTheRun) {
  QPDF pdf;
  pdf.emptyPDF();
  auto new_form = [&pdf](const std::string& content, QPDFObjectHandle resources) {
    auto f = QPDFObjectHandle::newStream(&pdf, content);
    f.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    f.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 40 40]"));
    if (resources.isDictionary()) f.getDict().replaceKey("/Resources", resources);
    return f;
  };
  QPDFObjectHandle res = QPDFObjectHandle::parse("<< /Properties << /C << /Type /OCG /Name (CutContour) >> >> >>");
  // The innermost form: art and its cut line in the CutContour layer.
  QPDFObjectHandle inner = new_form("0 0 1 rg 0 0 40 40 re f /OC /C BDC 0 0 0 1 K 2 2 36 36 re S EMC", res);
  // Eight wrappers around the innermost form put its cut line nine forms below the part.
  for (int depth = 0; depth < 8; ++depth) {
    auto r = QPDFObjectHandle::newDictionary();
    r.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    // getKey returns a handle to the same dictionary, so this change reaches r.
    r.getKey("/XObject").replaceKey("/N", inner);
    inner = new_form("q /N Do Q", r);
  }
  // The part: the nested forms and its own die line beside them.
  auto r = res.shallowCopy();
  // Added to a copy, because the innermost form uses res itself: an /N there would lead back to
  // its own ancestors.
  r.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  r.getKey("/XObject").replaceKey("/N", inner);
  // This die line sits directly in the part and can be split off, so the error has to come from
  // the buried one.
  QPDFObjectHandle part = new_form("q /N Do Q /OC /C BDC 0 0 0 1 K 1 1 39 39 re S EMC", r);
  auto xobjs = QPDFObjectHandle::newDictionary();
  xobjs.replaceKey("/FmW_0", part);
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
  page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
  page.getKey("/Resources").replaceKey("/XObject", xobjs);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q /FmW_0 Do Q"));
  pdf.addPage(pdf.makeIndirectObject(page), false);
  NestContext ctx;
  try {
    build_production_page(pdf, names(), ctx);
    ADD_FAILURE() << "no failure";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "'Image' 레이어에 칼선이 인쇄되게 남음: 'CutContour' 레이어");
  }
}

TEST(BuildProductionPage, CmykModeAndDroppedKiss) {
  NestDoc doc("q 1 0 0 1 50 10 cm /FmW_0 Do Q 0 0 m 5 5 l S");
  ProductionOptions o = names("cmyk");
  o.include_kiss = false;
  o.kiss_name = "";
  NestContext ctx;
  Json report = build_production_page(doc.pdf, o, ctx);
  // The page-level line has no fill and makes no Register Mark layer. With the kiss gone too, the
  // die moves down to /QVL1.
  EXPECT_EQ(report["layers_bottom_to_top"], Json::parse(R"(["Image", "D"])"));
  EXPECT_EQ(report["kiss_dropped"], true);
  EXPECT_THAT(report["warnings"], ElementsAre("페이지 직속에 선만 있는 연산 — 돔보로 보지 않음"));
  QPDFObjectHandle die = doc.page().getKey("/Resources").getKey("/XObject").getKey("/QVL1");
  EXPECT_TRUE(stream_text(die).starts_with("q\n1 0 0 0 K\n/QVGS gs\n"));
  // Process cyan needs no Separation colour space, and overprint is off, unlike in spot mode.
  EXPECT_FALSE(die.getDict().getKey("/Resources").hasKey("/ColorSpace"));
  EXPECT_FALSE(die.getDict().getKey("/Resources").getKey("/ExtGState").getKey("/QVGS").getKey("/OP").getBoolValue());
}

TEST(BuildProductionPage, EmptyPageAndRefusedNamesLeaveNoLayer) {
  // Nothing placed (a finished sheet, a flat page): refused, page unchanged.
  for (const char* content : {"", "0 0 0 1 k 0 0 10 10 re f"}) {
    NestDoc empty(content, false);
    NestContext ctx;
    try {
      build_production_page(empty.pdf, names(), ctx);
      ADD_FAILURE() << content;
    } catch (const ValueError& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("배치된 스티커가 없습니다: ")) << content;
    }
    // The refusal must come before any edit: the contents are still the original text and no layer
    // entry was added to the catalog.
    EXPECT_EQ(stream_text(empty.page().getKey("/Contents")), content);
    EXPECT_FALSE(empty.pdf.getRoot().hasKey("/OCProperties"));
  }
  NestContext ctx;
  NestDoc doc("q /FmW_0 Do Q");
  ProductionOptions bad = names();
  bad.die_name = "";
  EXPECT_THROW(build_production_page(doc.pdf, bad, ctx), ValueError);
  EXPECT_EQ(stream_text(doc.page().getKey("/Contents")), "q /FmW_0 Do Q");  // unchanged
  EXPECT_FALSE(doc.pdf.getRoot().hasKey("/OCProperties"));
}

TEST(InspectProduction, LayersColoursAndSeparations) {
  for (const std::string mode : {"spot", "cmyk"}) {
    NestDoc doc("q 1 0 0 1 50 10 cm /FmW_0 Do Q");
    NestContext ctx;
    build_production_page(doc.pdf, names(mode), ctx);
    QPDF saved;
    // Saving and reopening checks what a reader of the file would see. The bytes need a name of
    // their own because qpdf reads from this buffer without copying it.
    const std::string bytes = pdf::save_to_bytes(doc.pdf);
    saved.processMemoryFile("p", bytes.data(), bytes.size());
    Json r = inspect_production(saved);
    EXPECT_EQ(r["draw_order"], Json::parse(R"(["Image", "K", "D"])"));
    EXPECT_EQ(r["display_order"], Json::parse(R"(["D", "K", "Image"])"));
    EXPECT_EQ(r["outside_layers"], Json::array());
    EXPECT_EQ(r["ocg_on"], 3);
    EXPECT_EQ(r["layers"][0]["xobjects"], 1);
    if (mode == "spot") {
      // The key joins ink and overprint state, and the number counts the strokes. Layers follow
      // the draw order, so index 2 is the die.
      EXPECT_EQ(r["layers"][2]["stroke_colors"], Json::parse(R"({"D OP=True": 1})"));
      // c1 is the CMYK value at full tint: cyan for the die, magenta for the kiss.
      EXPECT_EQ(r["separations"]["D"], Json::parse(R"([{"objects": 1, "function_type": 2, "c1": [1.0, 0.0, 0.0, 0.0]}])"));
      EXPECT_EQ(r["separations"]["K"][0]["c1"], Json::parse("[0.0, 1.0, 0.0, 0.0]"));
    } else {
      // Here the ink is given in percent, so the kiss's magenta of 1.0 reads 100.
      EXPECT_EQ(r["layers"][1]["stroke_colors"], Json::parse(R"({"cmyk:0,100,0,0 OP=False": 1})"));
      EXPECT_FALSE(r["separations"].contains("D"));
    }
  }
}

TEST(WriteMetadata, InformationAndPacket) {
  NestDoc doc("", false);
  // The last value is the offset from UTC in seconds: 9 * 3600 becomes +09'00' in the Info date
  // and +09:00 in the XMP one.
  pdf::DateTime at{2024, 5, 1, 13, 45, 10, 9 * 3600};
  Json s = write_metadata(doc.pdf, doc.page(), "A & \"B\" <c> 'd'", std::nullopt, "", at);
  EXPECT_EQ(s, Json::parse(R"({"output_intent": null})"));
  QPDFObjectHandle info = doc.pdf.getTrailer().getKey("/Info");
  EXPECT_EQ(info.getKeys().size(), 6u);
  EXPECT_EQ(info.getKey("/CreationDate").getUTF8Value(), "D:20240501134510+09'00'");
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "A & \"B\" <c> 'd'");
  const std::string xmp = stream_text(doc.pdf.getRoot().getKey("/Metadata"));
  // The Info title above holds the raw text; in XML the ampersand, double quotes and angle
  // brackets are escaped, while the apostrophe stays.
  EXPECT_THAT(xmp, HasSubstr("A &amp; &quot;B&quot; &lt;c&gt; 'd'"));
  EXPECT_THAT(xmp, HasSubstr("<xmp:CreateDate>2024-05-01T13:45:10+09:00</xmp:CreateDate>"));
  // Without an output profile the namespace list closes right after xmpMM, and no PDF/X
  // identification may appear.
  EXPECT_THAT(xmp, HasSubstr("xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\">\n"));
  EXPECT_EQ(xmp.find("pdfxid"), std::string::npos);
  EXPECT_EQ(std::count(xmp.begin(), xmp.end(), '\n'), 23);
  EXPECT_TRUE(doc.page().hasKey("/TrimBox"));
  // With the last argument true, the packet does claim PDF/X-4.
  EXPECT_EQ(production_xmp_packet("t", "d", "id", true).find("pdfxid:GTS_PDFXVersion>PDF/X-4<") != std::string::npos,
            true);
}

}  // namespace
}  // namespace quorvane::production::sticker_production
