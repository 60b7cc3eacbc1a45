// Imposition: pages as forms on a sheet, the layer split, layer groups, and
// whole sheets judged by QPDF's check and a Poppler render.
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <string>
#include <vector>

#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/nest_result_reader.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"
#include "quorvane_tool/production/cutline/layered_pdf.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::creating_nest_pdf {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// The size argument is 2^30 bytes, far above any stream written in these tests.
std::string data_of(QPDFObjectHandle stream) {
  return pdf::read_stream_data(stream, std::size_t{1} << 30);
}

// The handle refers into the document, so the document must outlive it. A document without pages
// throws at at(0).
QPDFObjectHandle first_page(QPDF& doc) {
  return QPDFPageDocumentHelper(doc).getAllPages().at(0).getObjectHandle();
}

// A one-page document: the page dictionary's own entries as PDF text, and
// its content streams.
std::shared_ptr<QPDF> page_doc(const std::string& entries,
                               const std::vector<std::string>& contents) {
  auto doc = pdf::new_document();
  QPDFObjectHandle page =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page " + entries + " >>"));
  if (!contents.empty()) {
    QPDFObjectHandle arr = QPDFObjectHandle::newArray();
    for (const std::string& c : contents) arr.appendItem(QPDFObjectHandle::newStream(doc.get(), c));
    // One stream is stored directly, several as an array, and with none the key is left out. The
    // content tests rely on getting all three forms.
    page.replaceKey("/Contents", contents.size() == 1 ? arr.getArrayItem(0) : arr);
  }
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
  return doc;
}

// The sheet: one empty page `w` x `h`.
struct Sheet {
  // Members are initialised in the order declared, so the document must stand before the
  // SheetDocument that refers to it.
  std::shared_ptr<QPDF> doc = pdf::new_document();
  SheetDocument sheet{*doc};
  QPDFObjectHandle page;
  explicit Sheet(double w = 600, double h = 400) {
    page = doc->makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "] >>"));
    QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
  }
  // Needs /Contents to be an array with at least one stream, which holds once something has been
  // placed: add_page_content makes an array even for the first stream.
  std::string last_content() {
    QPDFObjectHandle c = page.getKey("/Contents");
    return data_of(c.getArrayItem(c.getArrayNItems() - 1));
  }
};

TEST(FmtPdfNumber, Table) {
  // Six decimals with trailing zeros dropped. A negative zero keeps its sign, also when it comes
  // from rounding, as with -0.0000004. This is why forms of pages at the origin below start with
  // "1 0 0 1 -0 -0 cm".
  const std::pair<double, const char*> cases[] = {{1.5, "1.5"},       {100, "100"},
                                                  {0, "0"},           {-0.0, "-0"},
                                                  {-0.0000004, "-0"}, {0.1234567, "0.123457"},
                                                  {2.0000004, "2"},   {-12.25, "-12.25"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(fmt_pdf_number(v), text) << v;
}

TEST(ReadContents, StreamsAreJoinedByALineFeed) {
  auto two = page_doc("/MediaBox [0 0 10 10]", {"q", "Q"});
  // Without the line feed the two operators would run together as "qQ", which is a different
  // token. No line feed follows the last stream.
  EXPECT_EQ(read_contents(first_page(*two)), "q\nQ");
  auto none = page_doc("/MediaBox [0 0 10 10]", {});
  EXPECT_EQ(read_contents(first_page(*none)), "");
}

TEST(AppendPageContent, NoneOneAndArray) {
  auto doc = page_doc("/MediaBox [0 0 10 10]", {});
  QPDFObjectHandle page = first_page(*doc);
  add_page_content(*doc, page, "A");
  ASSERT_TRUE(page.getKey("/Contents").isArray());
  EXPECT_EQ(page.getKey("/Contents").getArrayNItems(), 1);
  add_page_content(*doc, page, "B");
  // The last argument puts the stream in front of the existing ones, so the order becomes Z, A, B.
  add_page_content(*doc, page, "Z", true);
  EXPECT_EQ(read_contents(page), "Z\nA\nB");

  auto one = page_doc("/MediaBox [0 0 10 10]", {"S"});
  QPDFObjectHandle p1 = first_page(*one);
  const QPDFObjGen old = p1.getKey("/Contents").getObjGen();
  add_page_content(*one, p1, "N");
  // The existing stream is wrapped into the new array as the same object, not copied, so other
  // references to it stay valid.
  EXPECT_EQ(p1.getKey("/Contents").getArrayItem(0).getObjGen(), old);
  EXPECT_EQ(read_contents(p1), "S\nN");
}

TEST(PageBox, CropBoxMediaBoxAndDefault) {
  // A page with no box at all gets 595 x 842.
  EXPECT_EQ(get_page_box_numbers(QPDFObjectHandle::parse("<< >>")),
            (geometry::Box{0, 0, 595, 842}));
  // A CropBox with three numbers is passed over in favour of the MediaBox, not treated as an
  // error.
  EXPECT_EQ(get_page_box_numbers(
                QPDFObjectHandle::parse("<< /MediaBox [0 0 200 100] /CropBox [1 2 3] >>")),
            (geometry::Box{0, 0, 200, 100}));
  EXPECT_EQ(source_page_box(
                QPDFObjectHandle::parse("<< /MediaBox [0 0 300 300] /CropBox [10 20 110 220] >>")),
            (geometry::Box{10, 20, 110, 220}));
  EXPECT_EQ(source_page_box(QPDFObjectHandle::parse("<< /MediaBox [0 0 300 300] /CropBox [] >>")),
            (geometry::Box{0, 0, 300, 300}));
  // The default size applies to an absent box only; a MediaBox holding a name instead of a number
  // throws.
  EXPECT_THROW(source_page_box(QPDFObjectHandle::parse("<< /MediaBox [0 0 300 /x] >>")),
               ValueError);
}

std::string ops_text(const OcgBlock& b) { return pdf::unparse_content(b.ops); }

// The cases of the split itself are the PDF layer's; here only the sheet's
// own rules: a block that draws nothing still counts, a block repeats the
// outer state flat, and a dictionary operand opens a layer.
TEST(SplitByOcg, TheSheetsOwnRules) {
  const PageSplit blank = split_content_by_ocg("q /OC /L0 BDC 1 0 0 rg Q EMC Q");
  EXPECT_TRUE(blank.has_ocg);
  ASSERT_EQ(blank.blocks.size(), 1u);
  EXPECT_EQ(blank.blocks[0].prop_name, "/L0");
  // The Q inside the layer closes a q opened outside it. The block leaves it out, because on its
  // own it would have no matching q.
  EXPECT_EQ(ops_text(blank.blocks[0]), "1 0 0 rg\n");
  const PageSplit inline_dict = split_content_by_ocg("/OC << >> BDC 0 0 1 1 re f EMC");
  EXPECT_TRUE(inline_dict.has_ocg);
  // The layer has no property name to look up here, so it must be recognised by the /OC tag alone.
  ASSERT_EQ(inline_dict.blocks.size(), 1u);
  EXPECT_TRUE(inline_dict.blocks[0].layered());
}

// ---- placement -------------------------------------------------------------

TEST(PlaceFormTopLeft, MatricesOfThePart) {
  struct Case {
    double rot;
    const char* numbers;
  };
  // The first four numbers turn the page clockwise; the last two put the turned bounds at x 10 and
  // 20 below the sheet's top. PDF's y runs up, so at 0 degrees f is 500 - 20 - 50 = 430. At -90
  // the page reaches 50 to the left, hence e is 10 + 50 = 60. At 45 its top rises by 50 x 0.7071 =
  // 35.36, hence f is 480 - 35.36 = 444.64.
  const Case cases[] = {
      {0.0, "1.000000 -0.000000 0.000000 1.000000 10.000000 430.000000"},
      {90, "0.000000 -1.000000 1.000000 0.000000 10.000000 480.000000"},
      {-90, "0.000000 1.000000 -1.000000 0.000000 60.000000 380.000000"},
      {45, "0.707107 -0.707107 0.707107 0.707107 10.000000 444.644661"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rot);
    Sheet s(600, 500);
    auto src = page_doc("/MediaBox [0 0 100 50]", {"0 0 100 50 re f"});
    place_form_top_left(s.sheet, s.page, *src, first_page(*src), 10, 20, c.rot);
    // The form's name comes from the text of its box, spaces included, so a change in how the box
    // is written changes the name.
    const std::string name = "/Fm_" + md5_hex("[ 0 0 100 50 ]").substr(0, 8);
    EXPECT_EQ(s.last_content(), std::string("q ") + c.numbers + " cm " + name + " Do Q");
    QPDFObjectHandle form = s.page.getKey("/Resources").getKey("/XObject").getKey(name);
    ASSERT_TRUE(form.isStream());
    // The page's content is enclosed in q and Q and shifted by the negated corner of its box, so
    // the form's own box always starts at 0 0 and the placement matrix needs only its width and
    // height.
    EXPECT_EQ(data_of(form), "q 1 0 0 1 -0 -0 cm 0 0 100 50 re f Q");
    EXPECT_EQ(form.getDict().getKey("/BBox").unparse(), "[ 0 0 100 50 ]");
  }
}

TEST(PlaceFormTopLeft, SameSizedPagesCountUpAndCropBoxesMoveTheOrigin) {
  Sheet s;
  auto src = page_doc("/MediaBox [0 0 300 300] /CropBox [10 20 110 220]", {"0 0 1 1 re f"});
  // The name depends only on the box size, so parts of equal size clash. The suffix keeps a later
  // form from replacing an earlier one under the same key, which would draw the wrong page.
  for (int i = 0; i < 3; ++i)
    place_form_top_left(s.sheet, s.page, *src, first_page(*src), 0, 0, 0.0);
  QPDFObjectHandle xobjects = s.page.getKey("/Resources").getKey("/XObject");
  const std::string base = "/Fm_" + md5_hex("[ 0 0 100 200 ]").substr(0, 8);
  EXPECT_TRUE(xobjects.hasKey(base));
  EXPECT_TRUE(xobjects.hasKey(base + "_1"));
  EXPECT_TRUE(xobjects.hasKey(base + "_2"));
  // The shift is minus the crop box's corner (10, 20), so the cropped area's lower left lands on
  // the form's origin.
  EXPECT_EQ(data_of(xobjects.getKey(base)), "q 1 0 0 1 -10 -20 cm 0 0 1 1 re f Q");
  EXPECT_FALSE(s.page.getKey("/Resources").hasKey("/Properties"));
}

TEST(PlaceFormAsWrapper, WorkedCaseOfThePart) {
  Sheet s(600, 800);
  QPDFObjectHandle form = QPDFObjectHandle::newStream(s.doc.get(), "");
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 50]"));
  // The wrapper's name carries the index passed as the last argument. The turned 100 x 50 form
  // hangs down from its top edge, so f is just 800 - 20 = 780.
  place_form_as_wrapper(*s.doc, s.page, form, 10, 20, 90, 3);
  EXPECT_EQ(s.last_content(),
            "q 0.000000 -1.000000 1.000000 0.000000 10.000000 780.000000 cm /FmW_3 Do Q");
  EXPECT_TRUE(s.page.getKey("/Resources").getKey("/XObject").hasKey("/FmW_3"));
}

// ---- layers ------------------------------------------------------------------

// A source with two layers "Design" (off by default when `design_off`) and
// "CutLine", drawn in that order, and a background outside both.
std::shared_ptr<QPDF> layered_doc(bool design_off) {
  // The properties start as null because parsed text can't refer to objects not made yet; the real
  // groups replace them below.
  auto doc =
      page_doc("/MediaBox [0 0 100 50] /Resources << /Properties << /oc0 null /oc1 null >> >>",
               {"0 1 0 rg 0 0 100 50 re f /OC /oc0 BDC 1 0 0 rg 10 10 80 30 re f EMC /OC /oc1 BDC "
                "0 0 1 RG 5 5 90 40 re S EMC"});
  QPDFObjectHandle design =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Design) >>"));
  QPDFObjectHandle cut =
      doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (CutLine) >>"));
  QPDFObjectHandle props = first_page(*doc).getKey("/Resources").getKey("/Properties");
  // The handle shares the page's dictionary, so replacing a key here changes the page itself.
  props.replaceKey("/oc0", design);
  props.replaceKey("/oc1", cut);
  QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
  oc.replaceKey("/OCGs", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{design, cut}));
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  // Design never stands in /ON: it is either in /OFF or in neither list. CutLine is always in /ON.
  d.replaceKey("/ON", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{cut}));
  d.replaceKey("/OFF", QPDFObjectHandle::newArray(design_off ? std::vector<QPDFObjectHandle>{design}
                                                             : std::vector<QPDFObjectHandle>{}));
  oc.replaceKey("/D", d);
  doc->getRoot().replaceKey("/OCProperties", oc);
  return doc;
}

std::vector<std::string> group_names(QPDFObjectHandle array) {
  std::vector<std::string> out;
  for (int i = 0; i < array.getArrayNItems(); ++i)
    out.push_back(ocg_layer_name(array.getArrayItem(i)));
  return out;
}

TEST(Layers, GroupsMergeByNameKeepTheirOffStateAndFormsCarryOc) {
  Sheet s;
  auto a = layered_doc(true);
  auto b = layered_doc(false);
  LogCapture logs;
  // Order matters: the groups are copied before any part is placed, and the first source to bring
  // a name sets its state. Design is off in the first source and stays off, although the second
  // doesn't switch it off.
  copy_ocgs_from_source(s.sheet, *a);
  copy_ocgs_from_source(s.sheet, *b);
  const int na = place_part(s.sheet, s.page, *a, first_page(*a), 10, 10, 0.0, 0, "a.pdf", true);
  const int nb = place_part(s.sheet, s.page, *b, first_page(*b), 200, 10, 90, 1, "b.pdf", false);
  // The count is that of the forms made, one for each block of the split, and not of the layers
  // alone.
  EXPECT_EQ(na, 3);  // background, Design, CutLine
  EXPECT_EQ(nb, 3);
  QPDFObjectHandle oc = s.doc->getRoot().getKey("/OCProperties");
  EXPECT_EQ(group_names(oc.getKey("/OCGs")), (std::vector<std::string>{"Design", "CutLine"}));
  EXPECT_EQ(group_names(oc.getKey("/D").getKey("/OFF")), (std::vector<std::string>{"Design"}));
  EXPECT_EQ(group_names(oc.getKey("/D").getKey("/ON")), (std::vector<std::string>{"CutLine"}));
  const std::vector<std::string> lines = logs.lines();
  EXPECT_THAT(lines, Contains("[creating_nest_pdf] [OCG] 타겟 PDF에 OCProperties 생성"));
  EXPECT_THAT(lines, Contains("[creating_nest_pdf] [OCG] [1] 복사 중: Design"));
  EXPECT_THAT(lines, Contains("[creating_nest_pdf] [OCG]     → 이미 복사됨 (스킵)"));
  EXPECT_THAT(lines, Contains("[creating_nest_pdf] [OCG] OCG 복사 완료. 총 2개의 고유 레이어"));

  QPDFObjectHandle wrapper = s.page.getKey("/Resources").getKey("/XObject").getKey("/FmW_0");
  const std::string prefix = "/Fm_" + md5_hex("a.pdf").substr(0, 6) + "_0";
  // The wrapper draws the blocks in the source's order, so later layers still cover earlier ones.
  // The prefix joins six digits of the key's hash with the part's index, which keeps two
  // placements of one file apart.
  EXPECT_EQ(data_of(wrapper),
            "q " + prefix + "_L0 Do Q\nq " + prefix + "_L1 Do Q\nq " + prefix + "_L2 Do Q\n");
  QPDFObjectHandle forms = wrapper.getDict().getKey("/Resources").getKey("/XObject");
  QPDFObjectHandle background = forms.getKey(prefix + "_L0");
  QPDFObjectHandle design = forms.getKey(prefix + "_L1");
  // Drawing outside both layers must stay visible whichever group is switched, so it carries no
  // /OC. Its source-layer tag is present but empty.
  EXPECT_FALSE(background.getDict().hasKey("/OC"));
  EXPECT_EQ(background.getDict().getKey("/QV_SrcLayer").getUTF8Value(), "");
  // The same object is required, not just an equal name: a viewer switches the form through the
  // very group listed in /OCGs.
  EXPECT_EQ(design.getDict().getKey("/OC").getObjGen(),
            oc.getKey("/OCGs").getArrayItem(0).getObjGen());
  EXPECT_EQ(design.getDict().getKey("/QV_SrcLayer").getUTF8Value(), "Design");
  EXPECT_FALSE(design.getDict().getKey("/Resources").hasKey("/Properties"));
  // The green fill set before the layer is repeated ahead of the layer's own red. Each block is a
  // form of its own and doesn't get the state left by an earlier form.
  EXPECT_EQ(data_of(design), "q 1 0 0 1 -0 -0 cm 0 1 0 rg\n1 0 0 rg\n10 10 80 30 re\nf\n Q");
  QPDFObjectHandle other = s.page.getKey("/Resources").getKey("/XObject").getKey("/FmW_1");
  // The second part was placed with the last argument false, so its forms carry no source-layer
  // tag.
  EXPECT_FALSE(other.getDict()
                   .getKey("/Resources")
                   .getKey("/XObject")
                   .getKey("/Fm_" + md5_hex("b.pdf").substr(0, 6) + "_1_L1")
                   .getDict()
                   .hasKey("/QV_SrcLayer"));
}

TEST(Layers, GroupsOutsideTheSourcesDeclarationAreDeclaredOnTheSheet) {
  // A page whose property names a group its document never declares, and a
  // nameless one; placed whole (no /OC block) and layered.
  auto doc = page_doc("/MediaBox [0 0 10 10] /Resources << /Properties << /p null /q null >> >>",
                      {"/OC /p BDC 0 0 1 1 re f EMC /OC /q BDC 0 0 2 2 re f EMC"});
  QPDFObjectHandle props = first_page(*doc).getKey("/Resources").getKey("/Properties");
  props.replaceKey(
      "/p", doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Hidden) >>")));
  props.replaceKey("/q", doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>")));
  Sheet s;
  copy_ocgs_from_source(s.sheet, *doc);
  place_part(s.sheet, s.page, *doc, first_page(*doc), 0, 0, 0.0, 0, "x", false);
  // Placing the page again must not declare its groups a second time; the list below still holds
  // one of each.
  place_part(s.sheet, s.page, *doc, first_page(*doc), 20, 0, 0.0, 1, "x", false);
  QPDFObjectHandle ocgs = s.doc->getRoot().getKey("/OCProperties").getKey("/OCGs");
  EXPECT_EQ(group_names(ocgs), (std::vector<std::string>{"Hidden", ""}));
}

TEST(Layers, DeclaredGroupsWithoutANameStayApart) {
  // Two nameless groups in the source's /OCGs: each keeps a sheet group of
  // its own, so switching one never switches the other's drawing.
  auto doc = page_doc("/MediaBox [0 0 10 10] /Resources << /Properties << /p null /q null >> >>",
                      {"/OC /p BDC 0 0 1 1 re f EMC /OC /q BDC 0 0 2 2 re f EMC"});
  QPDFObjectHandle p = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
  QPDFObjectHandle q = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG >>"));
  QPDFObjectHandle props = first_page(*doc).getKey("/Resources").getKey("/Properties");
  props.replaceKey("/p", p);
  props.replaceKey("/q", q);
  QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
  oc.replaceKey("/OCGs", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{p, q}));
  oc.replaceKey("/D", QPDFObjectHandle::newDictionary());
  doc->getRoot().replaceKey("/OCProperties", oc);
  Sheet s;
  copy_ocgs_from_source(s.sheet, *doc);
  // Nothing is drawn outside the two layers, so there is no background form and L0 is already the
  // first layer.
  ASSERT_EQ(place_part(s.sheet, s.page, *doc, first_page(*doc), 0, 0, 0.0, 0, "x", false), 2);
  QPDFObjectHandle ocgs = s.doc->getRoot().getKey("/OCProperties").getKey("/OCGs");
  ASSERT_EQ(ocgs.getArrayNItems(), 2);
  QPDFObjectHandle forms = s.page.getKey("/Resources")
                               .getKey("/XObject")
                               .getKey("/FmW_0")
                               .getDict()
                               .getKey("/Resources")
                               .getKey("/XObject");
  const std::string prefix = "/Fm_" + md5_hex("x").substr(0, 6) + "_0";
  // Comparing object numbers is the only way to tell the groups apart, since both have an empty
  // name. Merging by name would make these two forms share one group.
  EXPECT_EQ(forms.getKey(prefix + "_L0").getDict().getKey("/OC").getObjGen(),
            ocgs.getArrayItem(0).getObjGen());
  EXPECT_EQ(forms.getKey(prefix + "_L1").getDict().getKey("/OC").getObjGen(),
            ocgs.getArrayItem(1).getObjGen());
}

// ---- whole sheets --------------------------------------------------------------

// The layered sticker PDF of subsystem 7's writer: a 200 x 120 px image at
// 72 dpi (red), layer "Design", cut line 10..190 x 10..110 on "CutLine".
fs::path sticker_pdf(const testing::TempDir& dir) {
  // The matrix takes rows first, so this is 200 wide and 120 high. OpenCV orders the channels
  // blue, green, red, alpha, which makes the colour opaque red.
  cv::Mat img(120, 200, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  const fs::path png = dir.path() / "sticker.png";
  cv::imwrite(png.string(), img);
  production::cutline::LayeredPdfParams p;
  p.png_path = png;
  p.cutline_coords = {{10, 10}, {190, 10}, {190, 110}, {10, 110}};
  p.output_pdf_path = dir.path() / "layered.pdf";
  p.img_width = 200;
  p.img_height = 120;
  // At 72 dpi one pixel is one point, so the image size and the cut line's coordinates can be used
  // as sheet points unchanged.
  p.dpi = 72;
  p.png_layer_name = "Design";
  p.cmyk_icc_candidates = {};
  p.srgb_icc_candidates = {};
  EXPECT_TRUE(production::cutline::create_pdf_with_layers(p).success);
  return p.output_pdf_path;
}

struct Placed {
  fs::path path;
  double x, y, rot;
  std::array<double, 3> rgb;  // the page's fill colour (0..255)
};

// Is the pixel at sheet point (x, y), y down, inked like `rgb`?
bool inked(const pdf::Bitmap& bmp, double scale, double x, double y,
           const std::array<double, 3>& rgb) {
  const int px = static_cast<int>(std::floor(x * scale));
  const int py = static_cast<int>(std::floor(y * scale));
  // A point off the sheet is never inked, not even as white, so a part placed over the edge fails
  // instead of reading outside the bitmap.
  if (px < 0 || py < 0 || px >= bmp.width || py >= bmp.height) return false;
  const std::uint8_t* p = bmp.at(px, py);
  for (int c = 0; c < 3; ++c) {
    // Each channel may be off by 60 of 255, which leaves room for colour conversion and smoothed
    // edges while pure red, green, blue, magenta and white stay distinct.
    if (std::abs(p[c] - rgb[static_cast<std::size_t>(c)]) > 60) return false;
  }
  return true;
}

TEST(ImposedSheet, FixturesAtZeroNinetyAndFortyFiveDegrees) {
  testing::TempDir dir;
  const fs::path layered = sticker_pdf(dir);
  testing::PdfSpec flat;
  flat.pages[0].media_box = testing::PdfBox{0, 0, 100, 60};
  flat.pages[0].rects = {{0, 0, 100, 60, 0, 0, 1}};
  const fs::path flat_pdf = testing::write_pdf(dir.path() / "flat.pdf", flat);
  testing::PdfSpec inherited;
  inherited.pages[0].media_box = std::nullopt;
  inherited.tree_media_box = testing::PdfBox{0, 0, 80, 50};
  inherited.pages[0].rects = {{0, 0, 80, 50, 0, 1, 0}};
  const fs::path inherited_pdf = testing::write_pdf(dir.path() / "inherited.pdf", inherited);
  const fs::path multi_pdf = dir.path() / "multi.pdf";
  {
    // The fill colour and its q are in the first stream, the rectangle in the second, the Q in the
    // third. The page draws properly only if the streams are joined in order.
    auto doc =
        page_doc("/MediaBox [0 0 90 40]", {"q 1 0 1 rg", "0 0 90 40 re f", "Q", "q 0 0 0 rg Q"});
    pdf::save_atomic(*doc, multi_pdf);
  }

  const std::vector<Placed> placed = {
      {flat_pdf, 20, 20, 0.0, {0, 0, 255}},    {inherited_pdf, 160, 20, 90, {0, 255, 0}},
      {multi_pdf, 260, 40, 45, {255, 0, 255}}, {layered, 20, 200, 0.0, {255, 0, 0}},
      {layered, 300, 200, 90, {255, 0, 0}},    {flat_pdf, 450, 250, 45, {0, 0, 255}},
  };
  const fs::path out = dir.path() / "sheet.pdf";
  LogCapture logs;
  {
    Sheet s(600, 500);
    // Keeps the sources open until the sheet is saved. With qpdf, the data of a stream copied from
    // another document may be read from that document as late as writing.
    std::vector<std::shared_ptr<QPDF>> sources;
    std::map<fs::path, QPDF*> open;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      // Two files are placed twice. Opening each path once means its groups are also copied once,
      // and both placements share one source.
      if (!open.count(placed[i].path)) {
        sources.push_back(pdf::open_document(placed[i].path));
        open[placed[i].path] = sources.back().get();
        copy_ocgs_from_source(s.sheet, *sources.back());
      }
      QPDF& src = *open[placed[i].path];
      place_part(s.sheet, s.page, src, first_page(src), placed[i].x, placed[i].y, placed[i].rot,
                 static_cast<int>(i), placed[i].path.string(), false);
    }
    const std::string name = "/Fm_" + md5_hex("[ 0 0 100 60 ]").substr(0, 8);
    QPDFObjectHandle contents = s.page.getKey("/Contents");
    // Each part adds one stream, so the array index is the part's index. The 100 x 60 page at (20,
    // 20) gets f = 500 - 20 - 60 = 420. It has no layers and is drawn directly, while part 3 is
    // layered and goes through its wrapper.
    EXPECT_EQ(data_of(contents.getArrayItem(0)),
              "q 1.000000 -0.000000 0.000000 1.000000 20.000000 420.000000 cm " + name + " Do Q");
    EXPECT_THAT(data_of(contents.getArrayItem(3)), HasSubstr(" cm /FmW_3 Do Q"));
    pdf::save_atomic(*s.doc, out);
  }
  EXPECT_TRUE(testing::qpdf_check(out).ok()) << testing::qpdf_check(out).output;
  EXPECT_THAT(logs.lines(), Contains("[creating_nest_pdf] [OCG] 소스 PDF에 OCProperties가 없음"));

  auto sheet = pdf::open_document(out);
  QPDFObjectHandle oc = sheet->getRoot().getKey("/OCProperties");
  // The layered file is used for two parts, but its two groups appear once each.
  EXPECT_EQ(group_names(oc.getKey("/OCGs")), (std::vector<std::string>{"Design", "CutLine"}));

  const double scale = 2.0;  // 144 dpi
  const pdf::Bitmap bmp = pdf::PdfRenderDocument(out).page(0).render_rgb(scale);
  for (const Placed& p : placed) {
    SCOPED_TRACE(p.path.filename().string() + " at " + std::to_string(p.rot));
    auto src = pdf::open_document(p.path);
    const geometry::Box box = source_page_box(first_page(*src));
    const double w = box.max_x - box.min_x, h = box.max_y - box.min_y;
    // The page's corners turned clockwise by rot on the sheet (y down) about
    // its top-left corner, then moved so the turned box's bounds start at (x, y).
    const double a = p.rot * std::numbers::pi / 180;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    double turned[4][2];
    double minx = 1e9, miny = 1e9;
    // The expected corners are worked out here in y-down sheet coordinates, apart from the
    // placement code. The 80 x 50 page at 90 degrees spans x -50 to 0 and y 0 to 80, so moving it
    // to (160, 20) gives 160..210 by 20..100.
    for (int i = 0; i < 4; ++i) {
      turned[i][0] = corners[i][0] * std::cos(a) - corners[i][1] * std::sin(a);
      turned[i][1] = corners[i][0] * std::sin(a) + corners[i][1] * std::cos(a);
      minx = std::min(minx, turned[i][0]);
      miny = std::min(miny, turned[i][1]);
    }
    // The mean of the four corners is the part's centre, which gives each corner a direction for
    // inside and outside.
    double cx = 0, cy = 0;
    for (auto& t : turned) {
      t[0] += p.x - minx;
      t[1] += p.y - miny;
      cx += t[0] / 4;
      cy += t[1] / 4;
    }
    for (const auto& t : turned) {
      // The step along this direction is 3 / 2 x 1.5 = 2.25 pt, or 4.5 pixels at this scale.
      // Checking both sides of each corner catches a wrong angle, shift or size. The parts must
      // stay clear of each other, or the outer points would not be white.
      const double dx = cx - t[0], dy = cy - t[1];
      const double len = std::hypot(dx, dy);
      // Three pixels inside the corner is inked, three outside is white.
      EXPECT_TRUE(inked(bmp, scale, t[0] + 3 / scale * dx / len * 1.5,
                        t[1] + 3 / scale * dy / len * 1.5, p.rgb))
          << t[0] << "," << t[1];
      EXPECT_TRUE(inked(bmp, scale, t[0] - 3 / scale * dx / len * 1.5,
                        t[1] - 3 / scale * dy / len * 1.5, {255, 255, 255}))
          << t[0] << "," << t[1];
    }
  }
}

TEST(ImposedSheet, ALayerThatRestoresTheOuterStateDrawsAsOnThePage) {
  // Inside the layer a Q ends the page's 4x scale: the red square is drawn
  // scaled (0..20), the blue one after the Q unscaled (60..70).
  auto src = page_doc("/MediaBox [0 0 100 100] /Resources << /Properties << /L null >> >>",
                      {"q 4 0 0 4 0 0 cm /OC /L BDC 1 0 0 rg 0 0 5 5 re f Q "
                       "0 0 1 rg 60 60 10 10 re f EMC"});
  first_page(*src).getKey("/Resources").getKey("/Properties").replaceKey(
      "/L", src->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Art) >>")));
  testing::TempDir dir;
  const fs::path out = dir.path() / "sheet.pdf";
  {
    Sheet s(200, 200);
    // The operators before the layer set state but draw nothing, so they give no background form
    // and the layer is the only one.
    ASSERT_EQ(place_part(s.sheet, s.page, *src, first_page(*src), 0, 0, 0.0, 0, "a.pdf", false), 1);
    pdf::save_atomic(*s.doc, out);
  }
  EXPECT_TRUE(testing::qpdf_check(out).ok()) << testing::qpdf_check(out).output;
  const double scale = 2.0;
  const pdf::Bitmap bmp = pdf::PdfRenderDocument(out).page(0).render_rgb(scale);
  // Sheet points, y down: the source's bottom edge lies at y 100.
  EXPECT_TRUE(inked(bmp, scale, 10, 90, {255, 0, 0}));
  // The blue square spans y 60..70 from the bottom, so 30..40 from the top of the 100 pt page. If
  // the 4x scale were still in force it would start at 240, off the page, and this point would be
  // white.
  EXPECT_TRUE(inked(bmp, scale, 65, 35, {0, 0, 255}));
  // Lies outside both squares, so stray or wrongly scaled drawing would show here.
  EXPECT_TRUE(inked(bmp, scale, 30, 70, {255, 255, 255}));
}

TEST(NestingResultWarnings, APartWhoseAttributeDoesNotParseIsLeftOutAndNamed) {
  testing::TempDir dir;
  const fs::path svg = dir.path() / "nested_result.svg";
  std::ofstream(svg)
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
         "<polygon data-uuid=\"a\" data-rotation=\"x90\" points=\"0,0 1,0 1,1\"/>"
         "<polygon data-uuid=\"b\" data-rotation=\"90\" points=\"0,0 1,0 1,1\"/>"
         "<g transform=\"rotate()\"><polygon data-uuid=\"c\" points=\"0,0 1,0 1,1\"/></g>"
         "</svg>";
  std::vector<std::string> warnings;
  // With a warnings list, a bad rotation costs only the part it belongs to. For part c the fault
  // is in the enclosing group, so the warning names the group and not the part.
  const std::vector<NestPart> parts = parse_svg_nesting(svg, &warnings);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].src_path, "b");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings[0], HasSubstr("'a'"));
  EXPECT_THAT(warnings[0], HasSubstr("x90"));
  EXPECT_THAT(warnings[1], HasSubstr("<g>"));
  // Without a list to report to, the same file throws, so a part can't go missing unnoticed.
  EXPECT_THROW(parse_svg_nesting(svg), ValueError);

  // The group form likewise.
  std::ofstream(svg) << "<svg xmlns=\"http://www.w3.org/2000/svg\"><g>"
                        "<g data-source-id=\"p\" transform=\"rotate(x)\"/>"
                        "<g data-source-id=\"q\" transform=\"translate(1,2)\"/></g></svg>";
  // Emptied so that the count below is that of the second file alone.
  warnings.clear();
  const std::vector<NestPart> groups = parse_svg_nesting(svg, &warnings);
  ASSERT_EQ(groups.size(), 1u);
  // A group with a translate and no rotation is complete; only a rotation that is present and
  // can't be read leaves a part out.
  EXPECT_EQ(groups[0].src_path, "q");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("'p'"));
}

}  // namespace
}  // namespace quorvane::creating_nest_pdf
