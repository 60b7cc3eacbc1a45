/*
 * Tests how the cut line of a PDF page becomes an SVG document: the scan of the page content for
 * layer matrices, the metadata tree built around the kept paths, and the text the tree is written
 * as. The scan tests pass raw content text or a PDF built in memory. The tree tests start from a
 * common input and change a few of its fields, so the expected numbers can be followed by hand.
 * The final tests go the whole way, writing a PDF to a temporary directory, extracting, choosing
 * and closing a path, then building and serialising the document. Printed log lines are checked as
 * well, so calls that log run inside a capturing helper.
 */
#ifndef POINTERHOLDER_TRANSITION
// The qpdf headers read this macro while they are being included, so it has to stand before the
// first header that could pull them in. The guard lets a value given on the compiler's command
// line win.
#define POINTERHOLDER_TRANSITION 4
#endif
#include "quorvane_tool/mods/convert_pdf_svg/cutline_svg.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/cutline_choice.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/cutline_content_bbox.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;

// ---- PDF fixtures --------------------------------------------------------

struct TestPage {
  // Pasted as text into the page dictionary and parsed there, so a test can also give a box of the
  // wrong length, such as "[]" or "[0 0 200]".
  std::string media_box = "[0 0 200 100]";
  bool own_media_box = true;        // false: the box sits on the page tree's root
  std::vector<std::string> streams{""};  // one: /Contents is a stream; more: an array
  // Leaves the /Contents key out altogether, which is a different case from a stream without
  // bytes; the streams above are then ignored.
  bool no_contents = false;
};

// An Illustrator-like page: a design layer (/MC0) placing an image with its
// own matrix and clipping it, and a cut-line layer (/MC1) stroking a box.
// The content sits on a 200 x 100 page; the design box is (5, 15)-(125, 95).
const char kLayeredContent[] =
    "/OC /MC0 BDC\n"
    "q\n"
    "6 26 104 54 re W n\n"
    "120 0 0 80 5 15 cm\n"
    "/Im0 Do\n"
    "Q\n"
    "EMC\n"
    "/OC /MC1 BDC\n"
    "q\n"
    "0 0 0 RG\n"
    "10 30 100 50 re\n"
    "S\n"
    "Q\n"
    "EMC\n";

// Fills an empty PDF in place. Each page gets the same resources: /Im0 is one shared image, /MC0
// names the Design layer and /MC1 the CutContour layer, so a content stream can use these names on
// any page.
void build_pdf(QPDF& pdf, const std::vector<TestPage>& pages) {
  pdf.emptyPDF();
  // Both layers are indirect objects, because the document's layer list, the display order and the
  // /Properties of the pages must all refer to the same object for it to count as one layer.
  QPDFObjectHandle design = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (Design) >>"));
  QPDFObjectHandle cut = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (CutContour) >>"));
  QPDFObjectHandle ocgs = QPDFObjectHandle::newArray();
  ocgs.appendItem(design);
  ocgs.appendItem(cut);
  QPDFObjectHandle oc_props = QPDFObjectHandle::newDictionary();
  oc_props.replaceKey("/OCGs", ocgs);
  oc_props.replaceKey("/D", QPDFObjectHandle::parse("<< /Order [] >>"));
  oc_props.getKey("/D").replaceKey("/Order", ocgs);
  pdf.getRoot().replaceKey("/OCProperties", oc_props);

  // The length is given because the last of the three bytes is zero, and a string made from the
  // bare literal would stop before it. One RGB pixel at 8 bits per component needs exactly three
  // bytes.
  QPDFObjectHandle image = pdf.newStream(std::string("\xff\x80\x00", 3));
  image.replaceDict(QPDFObjectHandle::parse(
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));

  QPDFPageDocumentHelper doc(pdf);
  for (const TestPage& spec : pages) {
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox " + spec.media_box + " /Resources << >> >>"));
    QPDFObjectHandle resources = page.getKey("/Resources");
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    resources.replaceKey("/XObject", xobjects);
    QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/MC0", design);
    properties.replaceKey("/MC1", cut);
    resources.replaceKey("/Properties", properties);
    if (!spec.no_contents) {
      if (spec.streams.size() == 1) {
        page.replaceKey("/Contents", pdf.newStream(spec.streams.front()));
      } else {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (const std::string& s : spec.streams) array.appendItem(pdf.newStream(s));
        page.replaceKey("/Contents", array);
      }
    }
    // The false appends the page after those already added, so a page's index equals its position
    // in the argument.
    doc.addPage(QPDFPageObjectHelper(page), false);
    // Moves the box up to the page tree's root once the page is in the tree. The page still has a
    // size by inheritance, but its own dictionary no longer holds one. The root has room for one
    // box, so with several such pages the last one written would count for each of them.
    if (!spec.own_media_box) {
      page.removeKey("/MediaBox");
      pdf.getRoot().getKey("/Pages").replaceKey("/MediaBox", QPDFObjectHandle::parse(spec.media_box));
    }
  }
}

// For tests whose code opens the file by its path; the others use build_pdf directly and stay in
// memory.
fs::path write_pdf(const fs::path& path, const std::vector<TestPage>& pages) {
  QPDF pdf;
  build_pdf(pdf, pages);
  const std::string name = path.string();  // the writer keeps the pointer
  QPDFWriter writer(pdf, name.c_str());
  writer.setCompressStreams(true);  // the reader has to decode the content
  writer.write();
  return path;
}

// Runs `fn` with standard output captured; returns what it printed.
template <typename Fn>
std::string captured(Fn&& fn) {
  CaptureStream capture;
  {
    // The inner block destroys the redirect before the text is read, and does so as well when fn
    // throws, which the tests expecting an exception depend on.
    StdoutRedirect redirect(capture);
    fn();
  }
  return capture.text;
}

// The first page of the PDF at `pdf_path` extracted quietly, the file opened
// afresh for each extraction.
PageExtraction extract_page(const fs::path& pdf_path, const LayerSelection& layer, bool clips) {
  QPDF pdf;
  // The temporary string lives to the end of this statement, so the pointer is valid for the whole
  // call.
  pdf.processFile(pdf_path.string().c_str());
  PageExtraction page;
  captured([&] { page = extract_paths_with_debug(pdf, 0, layer, clips); });
  return page;
}

// ---- Layer transform scan ------------------------------------------------

TEST(ScanLayerTransform, FirstDesignMatrixGivesTheBox) {
  std::string out;
  ContentBox box;
  out = captured([&] {
    // The matrix places an image's unit square, so it gives the box by itself: the offset (20, 30)
    // is one corner, and adding the scales 100 and 50 gives the other, (120, 80).
    box = scan_layer_transform("/OC /MC0 BDC\nq\n100 0 0 50 20 30 cm\n/Im0 Do\nQ\nEMC\n", 200, 100, nullptr);
  });
  // The log is compared as a whole below, so its wording, line order and four decimals are fixed
  // by this test too.
  EXPECT_EQ(box, (ContentBox{20, 30, 120, 80}));
  EXPECT_EQ(out,
            "  디자인 offset 발견: (20.0000, 30.0000)\n"
            "  디자인 스케일: 100.0000 x 50.0000\n"
            "  전체 콘텐츠 bbox: (20.0000, 30.0000, 120.0000, 80.0000)\n"
            "  크기: 100.0000 x 50.0000\n");
}

// Each row isolates one rule of the line-by-line scan. The layer state is a flag and not a nesting
// depth: an EMC ends it even if it closes an inner sequence, while an inner BDC that names no
// layer leaves it as it was.
TEST(ScanLayerTransform, LineRules) {
  const Json none = nullptr;
  struct Case {
    const char* name;
    std::string stream;
    // Null leaves just /MC0 and /MC1 to open a layer. A text or a list of texts names further
    // cut-line layers and is tried on a BDC line after those two.
    Json target;
    ContentBox expected;
    std::string log;  // empty: not checked
  };
  // The result when no design matrix is found: the page size, starting at the origin. Most rows
  // that test a refused matrix expect it.
  const ContentBox page{0, 0, 200, 100};
  // Layer names match as part of a line, so /MC10 counts as /MC1 and /MC01 as /MC0. The six
  // numbers nearest to cm count: "7 12 0 0 1 0 0 cm" drops the 7 and gives a box 12 wide and 1
  // high. "1.5.5" reads as 1.5 and .5, so there the width is 0.5. Corners are not put in order: a
  // vertical scale of -50 at y = 20 ends at 20 - 50 = -30.
  const std::vector<Case> cases = {
      {"only the first design matrix counts",
       "/MC0 BDC\n1 0 0 1 2 3 cm\n9 0 0 9 9 9 cm\nEMC\n/MC0 BDC\n7 0 0 7 7 7 cm\nEMC\n", none, {2, 3, 3, 4},
       "  디자인 offset 발견: (2.0000, 3.0000)\n  디자인 스케일: 1.0000 x 1.0000\n"
       "  전체 콘텐츠 bbox: (2.0000, 3.0000, 3.0000, 4.0000)\n  크기: 1.0000 x 1.0000\n"},
      {"outside every sequence", "1 0 0 1 5 5 cm\n", none, page, ""},
      {"a sequence naming no layer", "/OC /MC5 BDC\n1 0 0 1 5 5 cm\nEMC\n", none, page, ""},
      {"cut-line matrix is logged only", "/MC1 BDC\n1 0 0 1 5 6 cm\nEMC\n", none, page,
       "  칼선 offset 발견: (5.0000, 6.0000)\n"},
      {"an inner EMC ends the design state",
       "/MC0 BDC\n/Span BDC\nEMC\n1 0 0 1 5 5 cm\nEMC\n", none, page, ""},
      {"an inner BDC naming nothing keeps it",
       "/MC0 BDC\n/Span <</MCID 0>> BDC\n1 0 0 1 5 5 cm\nEMC\nEMC\n", none, {5, 5, 6, 6}, ""},
      {"/MC10 opens the cut-line layer", "/MC10 BDC\n1 0 0 1 5 5 cm\n", none, page, ""},
      {"/MC01 opens the design layer", "/MC01 BDC\n1 0 0 1 5 5 cm\n", none, {5, 5, 6, 6}, ""},
      {"both names: design", "/MC1 /MC0 BDC\n1 0 0 1 5 5 cm\n", none, {5, 5, 6, 6}, ""},
      {"cm on the BDC line is not examined", "/MC0 BDC 1 0 0 1 5 5 cm\n", none, page, ""},
      {"cm after a tab is not examined", "/MC0 BDC\n1 0 0 1 5 5\tcm\n", none, page, ""},
      {"a trailing point breaks the operands", "/MC0 BDC\n2. 0 0 2 5 5 cm\n", none, page, ""},
      {"leftmost six numbers before cm", "/MC0 BDC\n7 12 0 0 1 0 0 cm\n", none, {0, 0, 12, 1}, ""},
      {"a token split at its second point", "/MC0 BDC\n1.5.5 0 0 1 0 0 cm\n", none, {0, 0, 0.5, 1}, ""},
      {"rotation ignored, negative d kept", "/MC0 BDC\n0 1 -1 -50 10 20 cm\n", none, {10, 20, 10, -30}, ""},
      {"blanks around the line are trimmed", "\t/MC0 BDC \r\n  3 0 0 4 1 2 cm\r\n", none, {1, 2, 4, 6}, ""},
      {"carriage returns alone make one line", "/MC0 BDC\r3 0 0 4 1 2 cm\r", none, page, ""},
      {"the selector opens the cut-line layer",
       "/OC /Cut BDC\n1 0 0 1 5 6 cm\nEMC\n/MC0 BDC\n2 0 0 2 0 0 cm\n", Json("/Cut"), {0, 0, 2, 2},
       "  칼선 offset 발견: (5.0000, 6.0000)\n  디자인 offset 발견: (0.0000, 0.0000)\n"
       "  디자인 스케일: 2.0000 x 2.0000\n  전체 콘텐츠 bbox: (0.0000, 0.0000, 2.0000, 2.0000)\n"
       "  크기: 2.0000 x 2.0000\n"},
      {"a selector beyond Latin-1 never matches",
       "/MC0 BDC\nEMC\n/OC /칼선 BDC\n1 0 0 1 5 6 cm\n", Json("칼선"), page, ""},
      {"an empty list matches nothing",
       "/MC0 BDC\nEMC\n/OC /X BDC\n1 0 0 1 5 6 cm\n", Json::array(), page, ""},
      {"a list with an empty text matches every BDC line",
       "/OC /X BDC\n1 0 0 1 5 6 cm\n", Json::array({"A", ""}), page, "  칼선 offset 발견: (5.0000, 6.0000)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentBox box;
    std::string out = captured([&] { box = scan_layer_transform(c.stream, 200, 100, c.target); });
    EXPECT_EQ(box, c.expected);
    if (!c.log.empty()) {
      EXPECT_EQ(out, c.log);
    }
  }
}

// A selector list is checked member by member as the scan needs it, not up front, so a member of
// the wrong type raises an error only on a line that gets as far as that member.
TEST(ScanLayerTransform, SelectorMembersThatAreNotTexts) {
  // Reached on a BDC line that names neither /MC0 nor /MC1: fails there.
  EXPECT_THROW(captured([] { scan_layer_transform("/OC /X BDC\n", 1, 1, Json::array({"A", 5})); }), TypeError);
  // A selector that is neither null, a text nor a list fails in the same way as a bad list member.
  EXPECT_THROW(captured([] { scan_layer_transform("/OC /X BDC\n", 1, 1, Json(5)); }), TypeError);
  // A match before the bad member, or no such line: no failure.
  EXPECT_NO_THROW(captured([] { scan_layer_transform("/OC /A BDC\n", 1, 1, Json::array({"A", 5})); }));
  // /MC1 already decides this line, so the selector is not looked at and its bad member goes
  // unnoticed.
  EXPECT_NO_THROW(captured([] { scan_layer_transform("/MC1 BDC\nEMC\n", 1, 1, Json::array({5})); }));
}

// Separates three outcomes: a box, no box without a message, and no box with a failure line.
// Errors such as a page index that is too high come back as the third kind and do not reach the
// caller as exceptions.
TEST(GetAllContentBbox, ReadsThePageDictionary) {
  struct Case {
    const char* name;
    TestPage page;
    int page_idx;
    std::optional<ContentBox> expected;
    bool failure_line;
  };
  // The fallback keeps the size of the media box and drops its position: [10 10 210 110] gives (0,
  // 0)-(200, 100). For [0 100 200 0] the height is 0 - 100 = -100 as written and 100 in the
  // result.
  const std::vector<Case> cases = {
      {"design matrix", {"[0 0 200 100]", true, {kLayeredContent}}, 0, ContentBox{5, 15, 125, 95}, false},
      {"no matrix: the media box size from the origin",
       {"[10 10 210 110]", true, {"0 0 m 5 5 l S\n"}}, 0, ContentBox{0, 0, 200, 100}, false},
      {"reversed corners: the normalised size", {"[0 100 200 0]", true, {"q\n"}}, 0,
       ContentBox{0, 0, 200, 100}, false},
      {"inherited media box", {"[0 0 200 100]", false, {kLayeredContent}}, 0, std::nullopt, false},
      {"no contents", {"[0 0 200 100]", true, {""}, true}, 0, std::nullopt, false},
      {"empty media box", {"[]", true, {kLayeredContent}}, 0, std::nullopt, false},
      {"array of streams", {"[0 0 200 100]", true, {kLayeredContent, "q\n"}}, 0, std::nullopt, true},
      {"short media box", {"[0 0 200]", true, {kLayeredContent}}, 0, std::nullopt, true},
      {"page index beyond the last", {"[0 0 200 100]", true, {kLayeredContent}}, 1, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPDF pdf;
    build_pdf(pdf, {c.page});
    std::optional<ContentBox> box;
    std::string out = captured([&] { box = get_all_content_bbox(pdf, c.page_idx, nullptr); });
    EXPECT_EQ(box, c.expected);
    // Tests whether the output starts with the failure prefix, and in both directions: the quiet
    // cases must not print it either. The reason that follows the prefix is left open.
    EXPECT_EQ(out.rfind("  ! get_all_content_bbox 실패: ", 0) == 0, c.failure_line) << out;
  }
}

// ---- The document --------------------------------------------------------

const XmlElement& find(const XmlElement& root, std::initializer_list<std::string_view> names) {
  // Goes down one level per name; an empty list gives the root itself. A missing element throws
  // with its name, so the test fails readably instead of following a null pointer. The reference
  // points into the tree, so it must not be used after the root variable has been assigned a new
  // tree.
  const XmlElement* el = &root;
  for (std::string_view n : names) {
    el = el->child(n);
    if (!el) throw std::runtime_error("no element " + std::string(n));
  }
  return *el;
}

// The marker keeps a missing attribute apart from an empty one and shows up in the failure
// message.
std::string attr(const XmlElement& el, std::string_view name) {
  const std::string* v = el.attribute(name);
  return v ? *v : "(absent)";
}

// Keeps document order, so comparing the result checks the order of the elements as well as their
// presence.
std::vector<std::string> child_names(const XmlElement& el) {
  std::vector<std::string> out;
  for (const XmlElement& c : el.children) out.push_back(c.name);
  return out;
}

// The path covers x 10 to 110 and y 20 to 70, a box of 100 x 50 on a 200 x 100 page, which the
// ratio 0.1 turns into a drawing of 10 x 5. The PDF path names no real file: the tree tests do not
// open it, and one later test needs the opening to fail.
CutlineSvgInput example_input() {
  CutlineSvgInput in;
  in.pdf_path = "/nonexistent/original.pdf";
  in.job_id = "0123456789abcdef0123456789abcdef";
  in.ratio = 0.1;
  in.W = 200.0;
  in.H = 100.0;
  in.kept_ds = {"M 10.0000 70.0000 L 110.0000 70.0000 L 110.0000 20.0000 L 10.0000 20.0000 Z"};
  // The box is stored apart from the paths, so a test that replaces kept_ds has to set it again as
  // well.
  in.bbox = bbox_from_d_strings(in.kept_ds);
  return in;
}

TEST(CutlineSvgTree, PageSizeBoxMarginsAndTransform) {
  XmlElement root = cutline_svg_tree(example_input(), std::nullopt);
  struct Row {
    // Element names from the root downwards; empty for the root itself.
    std::initializer_list<std::string_view> path;
    const char* attribute;
    const char* value;
  };
  // Margins are signed. Left and top are the negated box corner, -10 and -20; right is 200 - 110 =
  // 90 and bottom is 100 - 70 = 30. The path is moved by the translation first and scaled
  // afterwards: (10, 70) becomes (0, 50) and then (0, 5). The stroke width follows the ratio too:
  // 0.05 * 0.1 = 0.005.
  const Row rows[] = {
      {{}, "viewBox", "0 0 10.000000 5.000000"},
      {{}, "width", "10.000000"},
      {{}, "height", "5.000000"},
      {{"metadata", "pdf"}, "width", "200.000000"},
      {{"metadata", "pdf"}, "height", "100.000000"},
      {{"metadata", "contentBBox"}, "x", "10.000000"},
      {{"metadata", "contentBBox"}, "y", "20.000000"},
      {{"metadata", "contentBBox"}, "width", "100.000000"},
      {{"metadata", "contentBBox"}, "height", "50.000000"},
      {{"metadata", "margins"}, "left", "-10.000000"},
      {{"metadata", "margins"}, "top", "-20.000000"},
      {{"metadata", "margins"}, "right", "90.000000"},
      {{"metadata", "margins"}, "bottom", "30.000000"},
      {{"metadata", "difference"}, "width", "100.000000"},
      {{"metadata", "difference"}, "height", "50.000000"},
      {{"metadata", "transform"}, "scale", "0.100000"},
      {{"metadata", "transform"}, "translate", "-10.000000, -20.000000"},
      {{"metadata", "cutlineSource"}, "type", "layer"},
      {{"path"}, "stroke-width", "0.005000"},
      {{"path"}, "d", "M 0.000000 5.000000 L 10.000000 5.000000 L 10.000000 0.000000 L 0.000000 0.000000 Z"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.attribute));
    EXPECT_EQ(attr(find(root, r.path), r.attribute), r.value);
  }
  // The example carries no synthesis info, so the source has its type and nothing else.
  EXPECT_EQ(find(root, {"metadata", "cutlineSource"}).attributes.size(), 1u);
  EXPECT_EQ(child_names(find(root, {"metadata"})),
            (std::vector<std::string>{"pdf", "contentBBox", "margins", "difference", "transform",
                                      "cutlineSource", "pathAreas"}));
}

TEST(CutlineSvgTree, BoxAtTheOriginAndBoxesOfNoSize) {
  CutlineSvgInput in = example_input();
  in.kept_ds = {"M 0 10 L 0 60"};  // a vertical line at x = 0
  in.bbox = bbox_from_d_strings(in.kept_ds);
  XmlElement root = cutline_svg_tree(in, std::nullopt);
  EXPECT_EQ(attr(find(root, {"metadata", "margins"}), "left"), "0.000000");
  // Negating 0.0 gives minus zero, and its sign survives printing. The left margin, checked above,
  // comes from the same x = 0 but is expected without the sign.
  EXPECT_EQ(attr(find(root, {"metadata", "transform"}), "translate"), "-0.000000, -10.000000");
  // The line has no width, so the least printable size of six decimals, 0.000001, takes its place
  // and keeps the view box from having a zero side.
  EXPECT_EQ(attr(find(root, {"metadata", "contentBBox"}), "width"), "0.000001");
  EXPECT_EQ(attr(root, "width"), "0.000001");  // 0.000001 * 0.1 is floored again
  EXPECT_EQ(attr(find(root, {"path"}), "d"), "M 0.000000 0.000000 L 0.000000 5.000000");
}

TEST(CutlineSvgTree, KeptPathsWithoutCoordinates) {
  CutlineSvgInput in = example_input();
  in.kept_ds = {"Z"};
  // This is what the box function returns for a path without numbers. The page then takes the
  // place of the box: no translation, no margins, and a size of 200 x 100.
  in.bbox = std::nullopt;
  XmlElement root = cutline_svg_tree(in, ContentBox{5, 15, 125, 95});
  const XmlElement& meta = find(root, {"metadata"});
  EXPECT_EQ(attr(find(meta, {"contentBBox"}), "x"), "0.000000");
  EXPECT_EQ(attr(find(meta, {"contentBBox"}), "width"), "200.000000");
  EXPECT_EQ(attr(find(meta, {"contentBBox"}), "height"), "100.000000");
  EXPECT_EQ(attr(find(meta, {"transform"}), "translate"), "0.000000, 0.000000");
  for (const char* a : {"left", "top", "right", "bottom"}) {
    EXPECT_EQ(attr(find(meta, {"margins"}), a), "0.000000") << a;
  }
  EXPECT_EQ(attr(find(meta, {"difference"}), "width"), "0.000000");
  EXPECT_EQ(meta.child("offsetInfo"), nullptr);  // even with a known all-content box
  EXPECT_EQ(attr(root, "viewBox"), "0 0 20.000000 10.000000");
}

// The size is made positive before anything is derived from it. With the raw values the right
// margin would be -200 - 110 = -310 and the flipped y of the cut line -100 - 70 = -170.
TEST(CutlineSvgTree, NegativePageSizeIsNormalised) {
  CutlineSvgInput in = example_input();
  in.W = -200.0;  // a media box written right to left and top to bottom
  in.H = -100.0;
  XmlElement root = cutline_svg_tree(in, ContentBox{5, 15, 125, 95});
  EXPECT_EQ(attr(find(root, {"metadata", "pdf"}), "width"), "200.000000");
  EXPECT_EQ(attr(find(root, {"metadata", "pdf"}), "height"), "100.000000");
  EXPECT_EQ(attr(find(root, {"metadata", "margins"}), "right"), "90.000000");
  EXPECT_EQ(attr(find(root, {"metadata", "offsetInfo", "cutlineBBox"}), "y"), "30.000000");

  // Without a box the page size also sets the size of the drawing, so the sign matters on this
  // road too: 200 * 0.1 = 20 and 100 * 0.1 = 10.
  in.bbox = std::nullopt;
  in.kept_ds = {"Z"};
  root = cutline_svg_tree(in, std::nullopt);
  EXPECT_EQ(attr(root, "viewBox"), "0 0 20.000000 10.000000");
}

TEST(CutlineSvgTree, SeveralPathsAndTheirAreas) {
  CutlineSvgInput in = example_input();
  in.ratio = 2.0;
  // The second path is wound the other way, which makes the signed total 100 - 25 + 10 = 85 and
  // the absolute total 100 + 25 + 10 = 135.
  in.kept_ds = {"M 10 20 L 20 20 L 20 30 L 10 30 Z",   // 100, clockwise on the page
                "M 30 20 L 30 25 L 35 25 L 35 20 Z",   // -25
                "M 10 40 C 10 40 20 40 20 40 L 20 41 L 10 41 Z"};  // a curve on a straight line, 10
  in.bbox = bbox_from_d_strings(in.kept_ds);
  XmlElement root = cutline_svg_tree(in, std::nullopt);
  const XmlElement& areas = find(root, {"metadata", "pathAreas"});
  EXPECT_EQ(attr(areas, "total_signed_pt2"), "85.000000");
  EXPECT_EQ(attr(areas, "total_abs_pt2"), "135.000000");
  EXPECT_EQ(attr(areas, "total_signed_mm2"), "10.578434");
  EXPECT_EQ(attr(areas, "total_abs_mm2"), "16.801042");
  EXPECT_EQ(attr(areas, "total_svg_units2"), "540.000000");
  ASSERT_EQ(areas.children.size(), 3u);
  // One point is 25.4 / 72 mm, so an area is multiplied by the square of that, about 0.124452: 100
  // becomes 12.445216. Areas in SVG units use the absolute value and the squared ratio: 25 * 2 * 2
  // = 100 for the second path, although its signed area is negative.
  const char* expected[3][6] = {
      {"0", "100.000000", "100.000000", "12.445216", "12.445216", "400.000000"},
      {"1", "-25.000000", "25.000000", "-3.111304", "3.111304", "100.000000"},
      {"2", "10.000000", "10.000000", "1.244522", "1.244522", "40.000000"},
  };
  const char* names[6] = {"index", "signed_pt2", "abs_pt2", "signed_mm2", "abs_mm2", "svg_units2"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(areas.children[i].name, "path");
    EXPECT_EQ(areas.children[i].attributes.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(attr(areas.children[i], names[k]), expected[i][k]);
    // The area entries refer to their path by index and do not repeat its outline.
    EXPECT_EQ(areas.children[i].attribute("d"), nullptr);
  }
  std::size_t drawn = 0;
  for (const XmlElement& c : root.children) {
    // Looks at direct children of the root, so the elements of the same name inside pathAreas are
    // not counted.
    if (c.name != "path") continue;
    EXPECT_EQ(attr(c, "id"), in.job_id);
    ++drawn;
  }
  EXPECT_EQ(drawn, 3u);
}

TEST(CutlineSvgTree, SynthesisInfoOnTheSource) {
  CutlineSvgInput in = example_input();
  in.cutline_source = "image_area";
  // Some of these keys are meant to be left out: raster, dropped_islands, bridges_mm and reason
  // produce no attribute. The key points is written as vertex_count, and a coverage of 1.0 keeps
  // its decimal instead of turning into 1.
  in.cutline_info = Json::parse(R"({"dpi": 300, "raster": [100, 50], "coverage": 1.0, "islands": 2,
      "dropped_islands": 0, "bridges_mm": [8.47], "merge": "bridge", "points": 57, "reason": null})");
  XmlElement root = cutline_svg_tree(in, std::nullopt);
  const XmlElement& source = find(root, {"metadata", "cutlineSource"});
  EXPECT_EQ(source.attributes,
            (std::vector<std::pair<std::string, std::string>>{{"type", "image_area"},
                                                              {"dpi", "300"},
                                                              {"coverage", "1.0"},
                                                              {"islands", "2"},
                                                              {"merge", "bridge"},
                                                              {"vertex_count", "57"}}));
  in.cutline_info = Json::parse(R"({"coverage": 0.8731})");
  root = cutline_svg_tree(in, std::nullopt);
  EXPECT_EQ(attr(find(root, {"metadata", "cutlineSource"}), "coverage"), "0.8731");
  // An info object without keys is accepted and adds nothing to the type.
  in.cutline_info = Json::object();
  root = cutline_svg_tree(in, std::nullopt);
  EXPECT_EQ(find(root, {"metadata", "cutlineSource"}).attributes.size(), 1u);
}

TEST(CutlineSvgTree, RatioWithMoreThanSixDecimals) {
  CutlineSvgInput in = example_input();
  // The scale attribute is rounded for display, but sizes are computed from the full ratio: 100 *
  // 0.0352778 = 3.527780, where the rounded 0.035278 would give 3.527800.
  in.ratio = 0.0352778;
  XmlElement root = cutline_svg_tree(in, std::nullopt);
  EXPECT_EQ(attr(find(root, {"metadata", "transform"}), "scale"), "0.035278");
  EXPECT_EQ(attr(root, "width"), "3.527780");
  EXPECT_EQ(attr(find(root, {"path"}), "stroke-width"), "0.001764");
}

// The M has one coordinate of two, so measuring the area throws. The error leaves the function,
// and no document is returned with the path's area missing.
TEST(CutlineSvgTree, PathThatCannotBeMeasuredFailsTheDocument) {
  CutlineSvgInput in = example_input();
  in.kept_ds = {"M 1 Z"};
  EXPECT_THROW(cutline_svg_tree(in, std::nullopt), ValueError);
}

TEST(OffsetInfo, PositionsAgainstTheOtherBoxes) {
  CutlineSvgInput in = example_input();
  in.silhouette_bbox = geometry::Box{6, 20, 110, 74};
  XmlElement root = cutline_svg_tree(in, ContentBox{5, 15, 125, 95});
  const XmlElement& info = find(root, {"metadata", "offsetInfo"});
  // Compares addresses to show that offsetInfo is the last child of the metadata, after the
  // elements written for each document.
  EXPECT_EQ(&info, &find(root, {"metadata"}).children.back());
  EXPECT_EQ(info.attributes, (std::vector<std::pair<std::string, std::string>>{
                                 {"note", "Offset between cutline and all content"}}));
  struct Row {
    const char* element;
    std::vector<std::pair<std::string, std::string>> attributes;
  };
  // Page y runs downwards in the input, while x and y here count from the bottom: the cut line
  // ending at 70 gets y = 100 - 70 = 30, the content box 100 - 95 = 5 and the silhouette 100 - 74
  // = 26. The offset is the difference of these corners, 10 - 5 = 5 and 30 - 5 = 25, and 5 points
  // are 5 * 25.4 / 72 = 1.763889 mm. The delta is the silhouette's centre minus the cut line's: 58
  // - 60 and 53 - 55, both -2.
  const std::vector<Row> rows = {
      {"cutlineBBox",
       {{"x", "10.000000"}, {"y", "30.000000"}, {"width", "100.000000"}, {"height", "50.000000"},
        {"artboard_x", "0.000000"}, {"artboard_y", "1.000000"}}},
      {"allContentBBox",
       {{"x", "5.000000"}, {"y", "5.000000"}, {"width", "120.000000"}, {"height", "80.000000"},
        {"artboard_x", "-0.500000"}, {"artboard_y", "-1.500000"}}},
      {"offset",
       {{"x", "5.000000"}, {"y", "25.000000"}, {"x_mm", "1.763889"}, {"y_mm", "8.819444"},
        {"note", "Position of cutline relative to all content origin (AI coords in pt and mm)"}}},
      {"offsetScaled",
       {{"x", "0.500000"}, {"y", "2.500000"}, {"x_mm", "0.176389"}, {"y_mm", "0.881944"},
        {"scale", "0.100000"}}},
      {"silhouetteBBox",
       {{"x", "6.000000"}, {"y", "26.000000"}, {"width", "104.000000"}, {"height", "54.000000"},
        {"cx", "58.000000"}, {"cy", "53.000000"}}},
      {"silhouetteDelta", {{"x", "-2.000000"}, {"y", "-2.000000"}}},
  };
  // Stops the test on a different count, because the loop indexes both lists.
  ASSERT_EQ(info.children.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].element);
    EXPECT_EQ(info.children[i].name, rows[i].element);
    EXPECT_EQ(info.children[i].attributes, rows[i].attributes);
  }

  // No design matrix: the page box stands in.
  root = cutline_svg_tree(in, ContentBox{0, 0, 200, 100});
  // A new reference is needed here, since assigning root has replaced the tree that info pointed
  // into.
  const XmlElement& page_info = find(root, {"metadata", "offsetInfo"});
  EXPECT_EQ(attr(find(page_info, {"allContentBBox"}), "artboard_x"), "-1.000000");
  EXPECT_EQ(attr(find(page_info, {"allContentBBox"}), "artboard_y"), "-2.000000");
  EXPECT_EQ(attr(find(page_info, {"offset"}), "x_mm"), "3.527778");
  EXPECT_EQ(attr(find(page_info, {"offset"}), "y_mm"), "10.583333");

  // Without a silhouette: four children.
  in.silhouette_bbox = std::nullopt;
  root = cutline_svg_tree(in, ContentBox{5, 15, 125, 95});
  EXPECT_EQ(child_names(find(root, {"metadata", "offsetInfo"})),
            (std::vector<std::string>{"cutlineBBox", "allContentBBox", "offset", "offsetScaled"}));

  // A silhouette equal to the cut line: no displacement.
  in.silhouette_bbox = in.bbox;
  root = cutline_svg_tree(in, ContentBox{5, 15, 125, 95});
  const XmlElement& same = find(root, {"metadata", "offsetInfo"});
  // The centres are equal, and the difference is expected as a plain zero without a minus sign.
  EXPECT_EQ(attr(find(same, {"silhouetteDelta"}), "x"), "0.000000");
  EXPECT_EQ(attr(find(same, {"silhouetteDelta"}), "y"), "0.000000");
  EXPECT_EQ(attr(find(same, {"silhouetteBBox"}), "cx"), "60.000000");
  EXPECT_EQ(attr(find(same, {"silhouetteBBox"}), "cy"), "55.000000");

  // No all-content box: no element at all.
  root = cutline_svg_tree(in, std::nullopt);
  EXPECT_EQ(find(root, {"metadata"}).child("offsetInfo"), nullptr);
}

TEST(CutlineSvgText, SerialisationRules) {
  XmlElement root{"svg", {{"xmlns", std::string(kSvgNamespace)}}, {}};
  // Each add returns the new child, so chained calls go one level deeper.
  root.add("metadata").add("pdf").set("width", "1.000000");
  // Tab and newline must be written as character references, because an XML parser turns the bare
  // characters inside an attribute value into spaces.
  root.add("path").set("id", "a&b\"<c>\t\n");
  root.add("empty");
  EXPECT_EQ(cutline_svg_text(root),
            "<svg xmlns=\"http://www.w3.org/2000/svg\">\n"
            "  <metadata>\n"
            "    <pdf width=\"1.000000\"/>\n"
            "  </metadata>\n"
            "  <path id=\"a&amp;b&quot;&lt;c&gt;&#09;&#10;\"/>\n"
            "  <empty/>\n"
            "</svg>\n");
}

// A PDF that fails to open costs the document its offsetInfo element, not the whole result: the
// failure is logged and the build goes on.
TEST(BuildCutlineSvg, PdfThatCannotBeReopened) {
  CutlineSvgInput in = example_input();
  XmlElement root;
  std::string out = captured([&] { root = build_cutline_svg(in); });
  EXPECT_EQ(out.rfind("  ! 전체 콘텐츠 bbox 계산 실패: ", 0), 0u) << out;
  // The first newline is also the last character, so exactly one line was printed.
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  EXPECT_EQ(find(root, {"metadata"}).child("offsetInfo"), nullptr);
}

// The whole road of a layered page, extraction to text, against its golden
// file, byte for byte. QV_UPDATE_GOLDEN=1 rewrites the file instead.
TEST(BuildCutlineSvg, LayeredPageMatchesGoldenFile) {
  TempDir tmp;
  fs::path pdf_path = write_pdf(tmp.path() / "original.pdf", {TestPage{"[0 0 200 100]", true, {kLayeredContent}}});

  // The extraction of the page: the cut-line layer's box, and every path
  // with the clip for the silhouette.
  const PageExtraction layer_page = extract_page(pdf_path, LayerSelection::named("CutContour"), false);
  EXPECT_EQ(layer_page.width, 200.0);
  EXPECT_EQ(layer_page.height, 100.0);
  const std::vector<std::string>& layer_paths = layer_page.paths;
  // The extraction flips y to run downwards: the rectangle from y = 30 to 80 on a page 100 high
  // comes out between 70 and 20.
  EXPECT_EQ(layer_paths, (std::vector<std::string>{
                             "M 10.0000 70.0000 L 110.0000 70.0000 L 110.0000 20.0000 L 10.0000 20.0000 Z"}));
  const std::vector<std::string> all_paths = extract_page(pdf_path, LayerSelection::every_layer(), true).paths;
  EXPECT_EQ(all_paths.size(), 2u);

  std::optional<std::string> chosen = pick_cutline_path(layer_paths, 200.0, 100.0);
  ASSERT_TRUE(chosen);
  ClosureResult closed = ensure_closed(*chosen);
  ASSERT_TRUE(closed.closed);

  CutlineSvgInput in;
  in.pdf_path = pdf_path;
  in.page_idx = 0;
  in.job_id = "0123456789abcdef0123456789abcdef";
  in.ratio = 0.1;
  in.layer_name = "CutContour";
  in.W = layer_page.width;
  in.H = layer_page.height;
  in.kept_ds = {closed.d};
  in.bbox = bbox_from_d_strings(in.kept_ds);
  // The clip rectangle, (6, 26) to (110, 80) on the page, flips to y 20 to 74. Together with the
  // cut line it gives the box (6, 20)-(110, 74), a little larger than the cut line's own.
  in.silhouette_bbox = bbox_from_d_strings(all_paths);

  std::string text;
  std::string out = captured([&] { text = cutline_svg_text(build_cutline_svg(in)); });
  EXPECT_EQ(out,
            "  디자인 offset 발견: (5.0000, 15.0000)\n"
            "  디자인 스케일: 120.0000 x 80.0000\n"
            "  전체 콘텐츠 bbox: (5.0000, 15.0000, 125.0000, 95.0000)\n"
            "  크기: 120.0000 x 80.0000\n");

  const fs::path golden = fs::path(QV_SOURCE_DIR) / "tests/mods/convert_pdf_svg/golden/cutline_layered_page.svg";
  // An update run still makes the comparison below, but against the text it has just written, so
  // it passes whatever was produced; the changed file has to be read by a person.
  if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read back. Binary mode keeps the bytes as they are.
    std::ofstream(golden, std::ios::binary) << text;
  }
  EXPECT_EQ(text, read_file(golden));
}

// A MediaBox written with reversed corners is the same page: the document
// made from its extraction is the golden one, with the normalised size and
// the cut line where it lies on the page.
TEST(BuildCutlineSvg, ReversedMediaBoxCornersGiveTheSameDocument) {
  // Read here and not updated; the test above is the one that rewrites it.
  const std::string golden =
      read_file(fs::path(QV_SOURCE_DIR) / "tests/mods/convert_pdf_svg/golden/cutline_layered_page.svg");
  for (const char* media_box : {"[200 100 0 0]", "[0 100 200 0]"}) {
    SCOPED_TRACE(media_box);
    TempDir tmp;
    fs::path pdf_path = write_pdf(tmp.path() / "original.pdf", {TestPage{media_box, true, {kLayeredContent}}});
    const PageExtraction layer_page = extract_page(pdf_path, LayerSelection::named("CutContour"), false);
    // Both boxes run from 100 to 0 vertically, so the height is negative in either case. The width
    // is negative in the first box alone and is not checked here.
    EXPECT_EQ(layer_page.height, -100.0);  // as written
    ASSERT_EQ(layer_page.paths.size(), 1u);
    const ClosureResult closed = ensure_closed(*pick_cutline_path(layer_page.paths, 0, 0));
    ASSERT_TRUE(closed.closed);

    CutlineSvgInput in;
    in.pdf_path = pdf_path;
    in.job_id = "0123456789abcdef0123456789abcdef";
    in.ratio = 0.1;
    in.layer_name = "CutContour";
    // The size goes in with its sign, so the match with the golden text depends on the document
    // builder making it positive.
    in.W = layer_page.width;
    in.H = layer_page.height;
    in.kept_ds = {closed.d};
    in.bbox = bbox_from_d_strings(in.kept_ds);
    in.silhouette_bbox = bbox_from_d_strings(extract_page(pdf_path, LayerSelection::every_layer(), true).paths);
    std::string text;
    // The log is dropped here, as the golden test above already compares it.
    captured([&] { text = cutline_svg_text(build_cutline_svg(in)); });
    EXPECT_EQ(text, golden);
  }
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
