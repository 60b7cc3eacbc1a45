// The layered sticker PDF: page box, content lines, image samples, the
// written document (checked structurally with QPDF) and a Poppler render.

#include "quorvane_tool/production/cutline/layered_pdf.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <poppler.h>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "tests/support/qpdf_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::production::cutline {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;

// The tests read both profiles straight from these system locations and have no skip for a machine
// without them. ImageCutLineAndProfiles compares the embedded streams byte for byte with these
// files.
const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char* kSrgbProfile = "/usr/share/color/icc/colord/sRGB.icc";

// ---- fixtures -------------------------------------------------------------

// 40 x 30 RGBA: top half red, bottom half green, the right 10 columns
// fully transparent (their colour blue, so compositing would show).
cv::Mat sticker_bgra() {
  // OpenCV stores channels as blue, green, red, alpha, so (0, 0, 255, 255) is opaque red.
  cv::Mat img(30, 40, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  img(cv::Rect(0, 15, 40, 15)).setTo(cv::Scalar(0, 255, 0, 255));
  // Painted last, so it overwrites the right end of both halves. Its blue has alpha 0, so blue in
  // a result would mean the colour was used without its alpha.
  img(cv::Rect(30, 0, 10, 30)).setTo(cv::Scalar(255, 0, 0, 0));
  return img;
}

// ASSERT_TRUE needs a void function, so a failed write is recorded with EXPECT_TRUE and the path
// is still returned to the caller.
fs::path write_png(const TempDir& dir, const std::string& name, const cv::Mat& img) {
  fs::path p = dir.path() / name;
  EXPECT_TRUE(cv::imwrite(p.string(), img));
  return p;
}

// Corners run (x0, y0), (x1, y0), (x1, y1), (x0, y1), and the first is not repeated at the end;
// the drawn path is closed by its own "h" operator.
PointList square(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Parameters for the 40 x 30 sticker at 72 dpi (one pixel is one point),
// cut line 5..35 x 5..25, no profiles anywhere unless a test adds them.
LayeredPdfParams sticker_params(const TempDir& dir) {
  LayeredPdfParams p;
  p.png_path = write_png(dir, "sticker.png", sticker_bgra());
  p.cutline_coords = square(5, 5, 35, 25);
  // The "job" folder does not exist yet, so a successful run also shows that
  // create_pdf_with_layers makes the parent folder.
  p.output_pdf_path = dir.path() / "job" / "original.pdf";
  // The size is given separately from the PNG and has to agree with sticker_bgra() for image
  // pixels to map one to one onto points.
  p.img_width = 40;
  p.img_height = 30;
  p.dpi = 72;
  // Both fallback lists are replaced by paths that do not exist. Otherwise a profile installed on
  // the machine could be picked up and change the expected keys, flags and log text.
  p.cmyk_icc_candidates = {(dir.path() / "no-such-cmyk.icc").string()};
  p.srgb_icc_candidates = {(dir.path() / "no-such-srgb.icc").string()};
  return p;
}

// ---- reading the written PDF ----------------------------------------------

using testing::stream_text;

// Puts a newline between lines and none at the end, matching how the content stream is compared.
// The separator depends on the text so far being non-empty, so an empty first line would leave no
// trace.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

// Reopens a finished file for structural checks. The object handles it returns belong to the
// document held in `pdf`, so a Written must outlive the handles taken from it.
struct Written {
  explicit Written(const fs::path& path) : pdf(QPDF::create()) {
    pdf->processFile(path.c_str());
  }
  QPDFObjectHandle page() {
    // Looked up afresh on each call, so every access to the page or its resources also checks that
    // the document has exactly one page.
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    EXPECT_EQ(pages.size(), 1u);
    return pages.front().getObjectHandle();
  }
  QPDFObjectHandle resources() { return page().getKey("/Resources"); }
  std::set<std::string> keys(QPDFObjectHandle d) { return d.getKeys(); }

  // What `qpdf --check` does: every page's content parses, every stream
  // decodes and the whole file writes again, all without a warning.
  void expect_check_passes() {
    for (auto& p : QPDFPageDocumentHelper(*pdf).getAllPages()) {
      // The callbacks ignore what they are given; the parse is run for the warnings it leaves on
      // the document.
      struct Discard : QPDFObjectHandle::ParserCallbacks {
        void handleObject(QPDFObjectHandle) override {}
        void handleEOF() override {}
      } discard;
      p.parseContents(&discard);
    }
    QPDFWriter w(*pdf);
    Pl_Discard sink;
    w.setOutputPipeline(&sink);
    // Full decoding makes the writer unpack even streams with specialised or lossy filters, so a
    // broken stream shows up here and not in a viewer.
    w.setDecodeLevel(qpdf_dl_all);
    w.write();
    // Has to come last: warnings pile up on the document during both the parse and the write, and
    // this one check covers the two.
    EXPECT_FALSE(pdf->anyWarnings());
  }

  std::shared_ptr<QPDF> pdf;
};

// Keeps the array's order, which the callers compare along with the names. getUTF8Value decodes
// the PDF text string, so plain and UTF-16 names can be compared alike.
std::vector<std::string> layer_names(QPDFObjectHandle array) {
  std::vector<std::string> out;
  for (auto& ocg : array.getArrayAsVector()) out.push_back(ocg.getKey("/Name").getUTF8Value());
  return out;
}

// ---- page box -------------------------------------------------------------

TEST(LayeredPdfLayout, WorkedExampleComesOutExact) {
  // The dpi and offset stay at their defaults. The expected scale of 0.24 points per pixel is 72 /
  // 300.
  LayeredPdfParams p;
  p.cutline_coords = {{100, 200}, {1300, 200}, {1300, 900}, {100, 900}};
  p.img_width = 1600;
  p.img_height = 1200;
  PageLayout l = compute_page_layout(p);
  // The page starts half a point outside the cut line. Half a point is 0.5 / 0.24 = 2.0833 pixels,
  // so x is 100 - 2.0833 = 97.9167 and y is 200 - 2.0833 = 197.9167.
  EXPECT_NEAR(l.pdf_x, 97.9167, 5e-5);
  EXPECT_NEAR(l.pdf_y, 197.9167, 5e-5);
  EXPECT_DOUBLE_EQ(l.px_to_pt, 0.24);
  // The cut line is 1200 x 700 pixels, or 288 x 168 points, and the half point on both sides adds
  // 1. Compared exactly, as this number becomes the page box.
  EXPECT_EQ(l.pdf_w_pt, 289.0);
  EXPECT_EQ(l.pdf_h_pt, 169.0);
  // Image y runs down and PDF y runs up, so the smaller image y of 200 lands at 168.5, half a
  // point below the top edge, and 900 lands at 0.5.
  Point a = l.to_pdf({100, 200}), b = l.to_pdf({1300, 900});
  EXPECT_EQ(a.x, 0.5);
  EXPECT_EQ(a.y, 168.5);
  EXPECT_EQ(b.x, 288.5);
  EXPECT_EQ(b.y, 0.5);
  // The image offset is the page origin negated and scaled: -97.9167 * 0.24 = -23.5. The y offset
  // is measured down from the page's top edge, not up from its bottom.
  EXPECT_DOUBLE_EQ(l.img_x_pt, -23.5);
  EXPECT_DOUBLE_EQ(l.img_y_pt, -47.5);
  EXPECT_DOUBLE_EQ(l.img_w_pt, 384);
  EXPECT_DOUBLE_EQ(l.img_h_pt, 288);
}

TEST(LayeredPdfLayout, BoxFollowsOffsetSignAndObjectBox) {
  struct Case {
    const char* name;
    double offset_mm;
    // The box is x, y, width and height, not two corners: 300 x 200 pixels give 72 x 48 points,
    // and the origin (10, 20) gives offsets -2.4 and -4.8. With a negative offset no half-point
    // margin is added, and without a box the whole image gives 1600 * 0.24 = 384 by 288.
    std::optional<ObjectBox> bbox;
    double w_pt, h_pt, img_x_pt, img_y_pt;
  };
  // Cut line 100..1300 x 200..900 in a 1600 x 1200 image at 300 dpi.
  const std::vector<Case> cases = {
      {"zero offset uses the cut line", 0.0, ObjectBox{10, 20, 300, 200}, 289, 169, -23.5, -47.5},
      {"negative offset uses the object box", -1.5, ObjectBox{10, 20, 300, 200}, 72, 48, -2.4,
       -4.8},
      {"negative offset without a box uses the image", -1.5, std::nullopt, 384, 288, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayeredPdfParams p;
    // Two opposite corners are enough, because the layout takes just the smallest and largest
    // coordinates. They span the same box as the four points in the worked example.
    p.cutline_coords = {{100, 200}, {1300, 900}};
    p.img_width = 1600;
    p.img_height = 1200;
    p.offset_mm = c.offset_mm;
    p.object_bbox = c.bbox;
    PageLayout l = compute_page_layout(p);
    EXPECT_DOUBLE_EQ(l.pdf_w_pt, c.w_pt);
    EXPECT_DOUBLE_EQ(l.pdf_h_pt, c.h_pt);
    EXPECT_DOUBLE_EQ(l.img_x_pt, c.img_x_pt);
    EXPECT_DOUBLE_EQ(l.img_y_pt, c.img_y_pt);
    // The image's top-left corner lands at (img_x_pt, pdf_h_pt - img_y_pt).
    Point o = l.to_pdf({0, 0});
    EXPECT_DOUBLE_EQ(o.x, l.img_x_pt);
    EXPECT_DOUBLE_EQ(o.y, l.pdf_h_pt - l.img_y_pt);
  }
}

TEST(LayeredPdfLayout, BezierChainBounds) {
  struct Case {
    const char* name;
    BezierList chain;
    // Ordered min x, min y, max x, max y. In the arch case y is 30t(1 - t), which peaks at t = 0.5
    // with 7.5, so the box follows the curve and not its control points at 10. In the last case
    // the second segment continues from (5, 0), the end of the first; reading its stated start of
    // (100, 100) would stretch the box.
    std::array<double, 4> box;
  };
  const std::vector<Case> cases = {
      {"straight", {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, {0, 0, 3, 3}},
      {"arch peaks at three quarters of its control height",
       {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
       {0, 0, 10, 7.5}},
      {"later start points are not read",
       {{{0, 0}, {0, 0}, {5, 0}, {5, 0}}, {{100, 100}, {5, 0}, {5, -8}, {5, -8}}},
       {0, -8, 5, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = bezier_chain_bounds(c.chain);
    // The tolerance leaves room for rounding in the curve's extreme points, which are computed and
    // not copied from the input.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], c.box[i], 1e-12);
  }
}

TEST(LayeredPdfLayout, PageCoversBezierBulges) {
  LayeredPdfParams p;
  // At 72 dpi one pixel is one point, so the sizes below can be read directly in pixels.
  p.dpi = 72;
  p.img_width = 300;
  p.img_height = 300;
  p.cutline_coords = square(100, 100, 200, 200);
  // The square's top edge bulges up to y = 55, the right edge out to x = 245.
  p.cutline_beziers = {
      {{100, 100}, {130, 40}, {170, 40}, {200, 100}},
      {{200, 100}, {260, 130}, {260, 170}, {200, 200}},
      {{200, 200}, {170, 200}, {130, 200}, {100, 200}},
      {{100, 200}, {100, 170}, {100, 130}, {100, 100}},
  };
  // The top edge has y values 100, 40, 40, 100, so its middle is (100 + 3 * 40 + 3 * 40 + 100) / 8
  // = 55; the right edge reaches 245 the same way. The box is then 100..245 by 55..200, which is
  // 145 on both sides before the margin.
  PageLayout l = compute_page_layout(p);
  EXPECT_DOUBLE_EQ(l.pdf_w_pt, 145 + 1);
  EXPECT_DOUBLE_EQ(l.pdf_h_pt, 145 + 1);
  Point top = l.to_pdf({150, 55});
  Point right = l.to_pdf({245, 150});
  // The peak of the bulge stays half a point inside the page edge, the same margin a straight cut
  // line gets, so a 1 pt stroke along it is not cropped there.
  EXPECT_DOUBLE_EQ(top.y, l.pdf_h_pt - 0.5);
  EXPECT_DOUBLE_EQ(right.x, l.pdf_w_pt - 0.5);
  // A polyline alone keeps the cut line's own box.
  p.cutline_beziers.clear();
  EXPECT_DOUBLE_EQ(compute_page_layout(p).pdf_w_pt, 101);
}

// ---- content lines ----------------------------------------------------------

TEST(LayeredPdfContent, LinesForClipAndKissCut) {
  // The layout is filled in by hand, so this test covers the operators and their number format
  // without depending on compute_page_layout.
  PageLayout l;
  l.pdf_h_pt = 96.37795275590551;
  l.img_w_pt = 170.07874015748033;
  l.img_h_pt = 113.38582677165354;
  l.img_x_pt = -8.503937007874017;
  l.img_y_pt = -8.503937007874017;
  // The last number is the image's bottom edge in PDF coordinates: 96.3780 + 8.5039 - 113.3858 =
  // -8.5039. It equals img_y_pt here because the image overhangs the page equally at top and
  // bottom.
  const std::string cm = "170.0787 0 0 113.3858 -8.5039 -8.5039 cm";
  const std::vector<std::string> image_tail = {"/ImgData Do", "EMC", "Q"};
  const std::vector<std::string> cut = {"q", "/OC /oc1 BDC", "/Cut Do", "EMC", "Q"};
  const std::vector<std::string> kiss = {"q", "/OC /oc2 BDC", "/KissCut Do", "EMC", "Q"};
  // The clip sits after "q" and before "cm": its points are in page coordinates and must not be
  // scaled by the image matrix. The closing "Q" drops both, so the cut and kiss-cut forms are
  // drawn unclipped and unscaled.
  auto expect = [&](std::vector<std::string> clip, bool with_kiss) {
    std::vector<std::string> v = {"q", "/OC /oc0 BDC"};
    v.insert(v.end(), clip.begin(), clip.end());
    v.push_back(cm);
    v.insert(v.end(), image_tail.begin(), image_tail.end());
    v.insert(v.end(), cut.begin(), cut.end());
    if (with_kiss) v.insert(v.end(), kiss.begin(), kiss.end());
    return v;
  };
  struct Case {
    const char* name;
    // Mask points arrive already in page coordinates and are written as they are, with four
    // decimals. A tiny negative such as -0.00001 keeps its sign as "-0.0000". An empty mask writes
    // no clip operators at all, while a single point still gets a move and "h W n".
    PointList mask;
    bool kiss;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"plain", {}, false, expect({}, false)},
      {"three-point clip", {{1, 2}, {12.5, -3.2}, {-0.00001, 7}}, false,
       expect({"1.0000 2.0000 m", "12.5000 -3.2000 l", "-0.0000 7.0000 l", "h W n"}, false)},
      {"one-point clip", {{4, 5}}, false, expect({"4.0000 5.0000 m", "h W n"}, false)},
      {"kiss cut", {}, true, expect({}, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = content_lines(l, c.mask, c.kiss);
    EXPECT_EQ(lines, c.lines);
    // The image block has 6 lines and the cut block 5, which makes 11. A mask adds one line per
    // point plus "h W n", so three points give 15, and a kiss cut adds another block of 5.
    EXPECT_EQ(lines.size(), 11 + (c.mask.empty() ? 0 : c.mask.size() + 1) + (c.kiss ? 5 : 0));
  }
}

// ---- image samples ------------------------------------------------------------

TEST(LayeredPdfImage, SamplesAreRgbAndAlphaInFileOrder) {
  struct Case {
    const char* name;
    cv::Mat img;
    // Samples come out as red, green, blue, the reverse of OpenCV's order: the input (10, 20, 30)
    // becomes 1e 14 0a. Grey 77 is the letter M, repeated for the three channels.
    std::string rgb;  // of the first pixel
    unsigned char alpha;
  };
  cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 40));
  cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat grey(2, 3, CV_8UC1, cv::Scalar(77));
  // Multiplying by 257 repeats the byte, so 10 becomes 0x0A0A. Reducing it to 8 bits gives 10
  // whether the low byte is dropped or the value is scaled.
  cv::Mat deep(2, 3, CV_16UC4, cv::Scalar(10 * 257, 20 * 257, 30 * 257, 40 * 257));
  const std::vector<Case> cases = {
      {"RGBA, not composited", bgra, "\x1e\x14\x0a", 40},
      {"RGB gets an opaque alpha", bgr, "\x1e\x14\x0a", 255},
      {"grey", grey, "MMM", 255},
      {"16 bit", deep, "\x1e\x14\x0a", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", c.img, png));
    auto s = decode_image_samples(std::string(png.begin(), png.end()), "x.png");
    EXPECT_EQ(s.width, 3);
    EXPECT_EQ(s.height, 2);
    // Three bytes for each of 3 x 2 pixels, with no row padding. ASSERT stops the case here
    // because the substr and index below rely on these lengths.
    ASSERT_EQ(s.rgb.size(), 18u);
    ASSERT_EQ(s.alpha.size(), 6u);
    EXPECT_EQ(s.rgb.substr(0, 3), c.rgb);
    // Offset 15 is the sixth and last pixel, so a mistake in row or pixel stride would show here
    // even when the first pixel is right.
    EXPECT_EQ(s.rgb.substr(15, 3), c.rgb);
    EXPECT_EQ(static_cast<unsigned char>(s.alpha[5]), c.alpha);
  }
  // Row order: the top row comes first.
  cv::Mat rows(2, 1, CV_8UC3, cv::Scalar(0, 0, 0));
  // Red 200 in OpenCV order, in the bottom row of a one-pixel-wide image.
  rows.at<cv::Vec3b>(1, 0) = {0, 0, 200};
  std::vector<unsigned char> png;
  cv::imencode(".png", rows, png);
  auto s = decode_image_samples(std::string(png.begin(), png.end()), "x.png");
  // The length is given explicitly because the literal starts with a zero byte and would otherwise
  // become an empty string. Black comes first, then c8 00 00, which is red 200.
  EXPECT_EQ(s.rgb, std::string("\0\0\0\xc8\0\0", 6));
}

TEST(LayeredPdfImage, BytesThatAreNoImageFail) {
  try {
    decode_image_samples("plain text", "/tmp/a.png");
    FAIL() << "no error";
  } catch (const Error& e) {
    // The second argument of decode_image_samples is a label for the message. No file of that name
    // is opened, since the bytes are passed in.
    EXPECT_STREQ(e.what(), "cannot identify image file '/tmp/a.png'");
  }
}

// ---- the written document ---------------------------------------------------------

TEST(LayeredPdfWrite, ImageCutLineAndProfiles) {
  TempDir dir;
  LayeredPdfParams p = sticker_params(dir);
  p.cmyk_icc_path = kCmykProfile;
  p.srgb_icc_path = kSrgbProfile;
  LayeredPdfResult r = create_pdf_with_layers(p);
  // ASSERT, because everything after it reads the written file. The error and traceback are
  // streamed so a failure explains itself.
  ASSERT_TRUE(r.success) << r.error.value_or("") << "\n" << r.traceback.value_or("");

  // Compared as one string, so key order and number format count too. The cut line of 30 x 20
  // points plus the margin gives 31 x 21, and 31 * 25.4 / 72 = 10.9361 mm is written unrounded.
  EXPECT_EQ(quorvane::to_json(result_json(r)),
            "{\"success\": true, \"output\": \"" + p.output_pdf_path.string() +
                "\", \"error\": null, \"pdf_size_pt\": [31.0, 21.0], \"pdf_size_mm\": "
                "[10.93611111111111, 7.408333333333333], \"has_cmyk_intent\": true, "
                "\"has_srgb_default\": true, \"cmyk_icc_used\": \"" +
                kCmykProfile + "\", \"srgb_icc_used\": \"" + kSrgbProfile + "\"}");

  Written w(p.output_pdf_path);
  w.expect_check_passes();
  EXPECT_EQ(w.pdf->getPDFVersion(), "1.6");
  auto page = w.page();
  EXPECT_EQ(page.getKey("/MediaBox").unparse(), "[ 0 0 31 21 ]");
  // Without these keys PDF readers fall back to the MediaBox, so the whole page counts as visible
  // and as trim size.
  for (const char* box : {"/CropBox", "/TrimBox", "/BleedBox"}) EXPECT_FALSE(page.hasKey(box));

  // Content: the exact lines; the image's cm right before its Do.
  EXPECT_EQ(stream_text(page.getKey("/Contents")),
            join({"q", "/OC /oc0 BDC", "40.0000 0 0 30.0000 -4.5000 -4.5000 cm", "/ImgData Do",
                  "EMC", "Q", "q", "/OC /oc1 BDC", "/Cut Do", "EMC", "Q"}));

  auto res = w.resources();
  // /ColorSpace is present because an sRGB profile was found; the test without profiles expects
  // just the other two keys.
  EXPECT_EQ(w.keys(res), (std::set<std::string>{"/XObject", "/Properties", "/ColorSpace"}));
  EXPECT_EQ(w.keys(res.getKey("/XObject")), (std::set<std::string>{"/ImgData", "/Cut"}));
  EXPECT_EQ(w.keys(res.getKey("/Properties")), (std::set<std::string>{"/oc0", "/oc1"}));

  // Layers, in order, the same groups everywhere.
  auto ocp = w.pdf->getRoot().getKey("/OCProperties");
  EXPECT_TRUE(ocp.isIndirect());
  EXPECT_EQ(w.keys(ocp), (std::set<std::string>{"/OCGs", "/D"}));
  auto d = ocp.getKey("/D");
  EXPECT_EQ(w.keys(d), (std::set<std::string>{"/Name", "/BaseState", "/Order", "/ON"}));
  EXPECT_EQ(d.getKey("/Name").getUTF8Value(), "Default");
  EXPECT_EQ(d.getKey("/BaseState").getName(), "/ON");
  for (const char* key : {"/Order", "/ON"}) {
    SCOPED_TRACE(key);
    auto a = d.getKey(key).getArrayAsVector();
    auto ocgs = ocp.getKey("/OCGs").getArrayAsVector();
    ASSERT_EQ(a.size(), 2u);
    // Object numbers are compared, not names: a copy of a group with the same name would be a
    // different layer to a viewer, and switching one would not switch the other.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].getObjGen(), ocgs[i].getObjGen());
  }
  EXPECT_EQ(layer_names(ocp.getKey("/OCGs")), (std::vector<std::string>{"Image", "CutLine"}));
  // Ties the content stream to the layers: "/OC /oc0 BDC" is looked up in /Properties and must
  // reach the very group listed first.
  EXPECT_EQ(res.getKey("/Properties").getKey("/oc0").getObjGen(),
            ocp.getKey("/OCGs").getArrayItem(0).getObjGen());
  EXPECT_EQ(ocp.getKey("/OCGs").getArrayItem(0).getKey("/Type").getName(), "/OCG");

  // Image and soft mask: the samples as decoded, no Decode, compressed on writing.
  auto img = res.getKey("/XObject").getKey("/ImgData");
  auto samples = decode_image_samples(read_file(p.png_path), p.png_path.string());
  auto idict = img.getDict();
  EXPECT_EQ(idict.getKey("/Subtype").getName(), "/Image");
  EXPECT_EQ(idict.getKey("/Width").getIntValue(), 40);
  EXPECT_EQ(idict.getKey("/Height").getIntValue(), 30);
  EXPECT_EQ(idict.getKey("/ColorSpace").getName(), "/DeviceRGB");
  EXPECT_EQ(idict.getKey("/BitsPerComponent").getIntValue(), 8);
  EXPECT_FALSE(idict.hasKey("/Decode"));
  EXPECT_EQ(idict.getKey("/Filter").getName(), "/FlateDecode");
  // The stored stream is Flate-compressed, and stream_text gives the decoded bytes, so this
  // compares samples and not compressed data.
  EXPECT_EQ(stream_text(img), samples.rgb);
  auto smask = idict.getKey("/SMask");
  EXPECT_EQ(smask.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
  EXPECT_EQ(stream_text(smask), samples.alpha);

  // The cut form: the drawn page as a form, stroked in the spot with overprint.
  auto cut = res.getKey("/XObject").getKey("/Cut");
  EXPECT_EQ(cut.getDict().getKey("/Subtype").getName(), "/Form");
  EXPECT_EQ(cut.getDict().getKey("/BBox").unparse(), "[ 0 0 31 21 ]");
  // The box starts at 0 0 and there is no /Matrix, so coordinates in the form are page coordinates
  // and "/Cut Do" needs no "cm" of its own.
  EXPECT_FALSE(cut.getDict().hasKey("/Matrix"));
  // Pixel (5, 5) maps to x = 5 - 4.5 = 0.5 and y = 21 - 0.5 = 20.5. "1 SCN" is full tint of the
  // spot colour selected just before it.
  EXPECT_EQ(stream_text(cut),
            "/CS0 CS\n1 SCN\n1 w\n/GS0 gs\n0.5 20.5 m\n30.5 20.5 l\n30.5 0.5 l\n0.5 0.5 l\nh\nS");
  auto cres = cut.getDict().getKey("/Resources");
  auto sep = cres.getKey("/ColorSpace").getKey("/CS0");
  EXPECT_EQ(sep.getArrayItem(0).getName(), "/Separation");
  EXPECT_EQ(sep.getArrayItem(1).getName(), "/CutContour");
  EXPECT_EQ(sep.getArrayItem(2).getName(), "/DeviceCMYK");
  // Turns a tint into CMYK. For tint 1 the stack grows to 0, then 0 1, then 0 1 0, and ends as 0 1
  // 0 0, pure magenta. The last "0 mul" has no dup, so it uses up the tint and leaves exactly four
  // values.
  EXPECT_EQ(stream_text(sep.getArrayItem(3)), "{ dup 0 mul exch dup 1 mul exch dup 0 mul exch 0 mul }");
  EXPECT_TRUE(cres.getKey("/ExtGState").getKey("/GS0").getKey("/OP").getBoolValue());

  // Output intent: six keys, the profile's bytes as read.
  auto intents = w.pdf->getRoot().getKey("/OutputIntents");
  ASSERT_EQ(intents.getArrayNItems(), 1);
  auto oi = intents.getArrayItem(0);
  EXPECT_TRUE(oi.isIndirect());
  EXPECT_EQ(w.keys(oi), (std::set<std::string>{"/Type", "/S", "/OutputConditionIdentifier",
                                               "/RegistryName", "/Info", "/DestOutputProfile"}));
  EXPECT_EQ(oi.getKey("/Type").getName(), "/OutputIntent");
  EXPECT_EQ(oi.getKey("/S").getName(), "/GTS_PDFX");
  // Taken from the profile's file name without folder and extension.
  EXPECT_EQ(oi.getKey("/OutputConditionIdentifier").getUTF8Value(), "default_cmyk");
  EXPECT_EQ(oi.getKey("/Info").getUTF8Value(), "default_cmyk");
  EXPECT_EQ(oi.getKey("/RegistryName").getUTF8Value(), "http://www.color.org");
  auto icc = oi.getKey("/DestOutputProfile");
  // /N must match the profile's channel count: 4 for CMYK here, 3 for the RGB profile below.
  EXPECT_EQ(icc.getDict().getKey("/N").getIntValue(), 4);
  EXPECT_EQ(stream_text(icc), read_file(kCmykProfile));

  // Default RGB.
  auto rgb = res.getKey("/ColorSpace").getKey("/DefaultRGB");
  // A page's /DefaultRGB takes the place of /DeviceRGB when colours are interpreted, which is why
  // the image dictionary can stay on /DeviceRGB and still be tied to the profile.
  ASSERT_EQ(rgb.getArrayNItems(), 2);
  EXPECT_EQ(rgb.getArrayItem(0).getName(), "/ICCBased");
  EXPECT_EQ(rgb.getArrayItem(1).getDict().getKey("/N").getIntValue(), 3);
  EXPECT_EQ(stream_text(rgb.getArrayItem(1)), read_file(kSrgbProfile));
}

TEST(LayeredPdfWrite, KissCutClipAndNoProfiles) {
  TempDir dir;
  LayeredPdfParams p = sticker_params(dir);
  p.mask_coords = square(6, 6, 20, 24);
  p.kiss_cut_coords = {{8, 8}, {30, 8}, {30, 22}};
  p.kiss_cut_spot_color_name = "";  // process colour
  p.kiss_cut_spot_color_cmyk = {100, 0, 50, 0};
  p.kiss_cut_width_pt = 0.5;
  // The Hangul name cannot be written in PDF's single-byte text encoding, so it also tests the
  // Unicode form of layer names.
  p.kiss_cut_layer_name = "키스 컷";

  // Has to exist before the call to catch its output. The whole text is compared below, so any
  // further log line would fail the test.
  LogCapture captured;
  LayeredPdfResult r = create_pdf_with_layers(p);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(captured.text(),
            "[creating_cutline] OutputIntent 없음 (CMYK ICC 미지정/없음) — PDF/X 선언 정리: 없음\n");
  EXPECT_FALSE(r.has_cmyk_intent);
  EXPECT_FALSE(r.has_srgb_default);
  EXPECT_FALSE(r.cmyk_icc_used);
  EXPECT_FALSE(r.srgb_icc_used);

  Written w(p.output_pdf_path);
  w.expect_check_passes();
  EXPECT_FALSE(w.pdf->getRoot().hasKey("/OutputIntents"));
  auto page = w.page();
  // The mask goes through the same mapping as the cut line before it is written: pixel (6, 6)
  // becomes 6 - 4.5 = 1.5 and 21 - 1.5 = 19.5.
  EXPECT_EQ(stream_text(page.getKey("/Contents")),
            join({"q", "/OC /oc0 BDC", "1.5000 19.5000 m", "15.5000 19.5000 l",
                  "15.5000 1.5000 l", "1.5000 1.5000 l", "h W n",
                  "40.0000 0 0 30.0000 -4.5000 -4.5000 cm", "/ImgData Do", "EMC", "Q", "q",
                  "/OC /oc1 BDC", "/Cut Do", "EMC", "Q", "q", "/OC /oc2 BDC", "/KissCut Do", "EMC",
                  "Q"}));
  auto res = w.resources();
  EXPECT_EQ(w.keys(res), (std::set<std::string>{"/XObject", "/Properties"}));
  EXPECT_EQ(w.keys(res.getKey("/XObject")),
            (std::set<std::string>{"/ImgData", "/Cut", "/KissCut"}));
  EXPECT_EQ(w.keys(res.getKey("/Properties")), (std::set<std::string>{"/oc0", "/oc1", "/oc2"}));

  auto ocp = w.pdf->getRoot().getKey("/OCProperties");
  const std::vector<std::string> names = {"Image", "CutLine", "키스 컷"};
  EXPECT_EQ(layer_names(ocp.getKey("/OCGs")), names);
  EXPECT_EQ(layer_names(ocp.getKey("/D").getKey("/Order")), names);
  EXPECT_EQ(layer_names(ocp.getKey("/D").getKey("/ON")), names);
  // getStringValue returns the stored bytes undecoded, so the encoding itself can be checked,
  // which the UTF-8 comparisons above cannot do.
  std::string raw = ocp.getKey("/OCGs").getArrayItem(2).getKey("/Name").getStringValue();
  EXPECT_EQ(raw.substr(0, 2), "\xfe\xff");  // UTF-16BE with its byte-order mark
  EXPECT_EQ(res.getKey("/Properties").getKey("/oc2").getObjGen(),
            ocp.getKey("/OCGs").getArrayItem(2).getObjGen());

  auto kiss = res.getKey("/XObject").getKey("/KissCut");
  // The percentages 100, 0, 50, 0 become the fractions 1 0 0.5 0, set directly with "K". The last
  // point, pixel (30, 22), lands at 25.5 and 21 - 17.5 = 3.5.
  EXPECT_EQ(stream_text(kiss), "1 0 0.5 0 K\n0.5 w\n/GS0 gs\n3.5 17.5 m\n25.5 17.5 l\n25.5 3.5 l\nh\nS");
  auto kres = kiss.getDict().getKey("/Resources");
  // "K" needs no named colour space, so none is listed, yet overprint is still switched on through
  // /GS0.
  EXPECT_FALSE(kres.hasKey("/ColorSpace"));
  EXPECT_TRUE(kres.getKey("/ExtGState").getKey("/GS0").getKey("/OP").getBoolValue());
}

TEST(LayeredPdfWrite, SpotKissCutAndBezierCutLine) {
  TempDir dir;
  LayeredPdfParams p = sticker_params(dir);
  p.kiss_cut_coords = {{10, 10}};  // one point: a move and a close
  p.kiss_cut_beziers = {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
  // The second segment's start of (99, 99) is deliberately off the chain. It must affect neither
  // the path, which goes on from (35, 5), nor the page box, which stays 31 x 21.
  p.cutline_beziers = {{{5, 5}, {15, 5}, {25, 5}, {35, 5}}, {{99, 99}, {35, 15}, {35, 20}, {35, 25}}};
  LayeredPdfResult r = create_pdf_with_layers(p);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  Written w(p.output_pdf_path);
  w.expect_check_passes();
  auto xo = w.resources().getKey("/XObject");
  EXPECT_EQ(stream_text(xo.getKey("/Cut")),
            "/CS0 CS\n1 SCN\n1 w\n/GS0 gs\n0.5 20.5 m\n10.5 20.5 20.5 20.5 30.5 20.5 c\n"
            "30.5 10.5 30.5 5.5 30.5 0.5 c\nh\nS");
  // Béziers of the kiss cut are drawn when it has points.
  EXPECT_EQ(stream_text(xo.getKey("/KissCut")),
            "/CS0 CS\n1 SCN\n1 w\n/GS0 gs\n-4.5 25.5 m\n-3.5 24.5 -2.5 23.5 -1.5 22.5 c\nh\nS");
  auto sep = xo.getKey("/KissCut").getDict().getKey("/Resources").getKey("/ColorSpace").getKey("/CS0");
  // Default name and colour of the kiss cut. This tint function ends as 1 0 0 0, so it shows as
  // cyan and can be told apart from the magenta cut line.
  EXPECT_EQ(sep.getArrayItem(1).getName(), "/PerfCutContour");
  EXPECT_EQ(stream_text(sep.getArrayItem(3)),
            "{ dup 1 mul exch dup 0 mul exch dup 0 mul exch 0 mul }");
}

TEST(LayeredPdfWrite, ProfileSearch) {
  TempDir dir;
  // Exists but holds no bytes, unlike `missing`: the search stops at a file that is there, even
  // when it cannot provide an intent.
  fs::path empty = dir.write("empty.icc", "");
  fs::path folder = dir.path() / "folder.icc";
  fs::create_directories(folder);
  const std::string missing = (dir.path() / "missing.icc").string();
  struct Case {
    const char* name;
    std::string given;
    std::vector<std::string> fallbacks;
    bool success;
    bool intent;
    // The profile the search settled on, which is not the same as an embedded one: the empty file
    // is reported here although no intent was written. It stays unset when nothing is found or the
    // call fails.
    std::optional<std::string> used;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a missing given path goes on to the fallbacks", missing, {missing, kCmykProfile}, true,
       true, kCmykProfile, ""},
      {"an empty profile ends the search without an intent", empty.string(), {kCmykProfile}, true,
       false, empty.string(), ""},
      {"nothing found", "", {missing}, true, false, std::nullopt, ""},
      {"a folder cannot be read", folder.string(), {kCmykProfile}, false, false, std::nullopt,
       "[Errno 21] Is a directory: '" + folder.string() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same output path, so after the failing case an earlier case's file
    // is still there. That is why the document is opened only when the case succeeds.
    LayeredPdfParams p = sticker_params(dir);
    p.cmyk_icc_path = c.given;
    p.cmyk_icc_candidates = c.fallbacks;
    LogCapture captured;
    LayeredPdfResult r = create_pdf_with_layers(p);
    const std::string err = captured.text();
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.has_cmyk_intent, c.intent);
    EXPECT_EQ(r.cmyk_icc_used, c.used);
    EXPECT_EQ(r.error.value_or(""), c.error);
    // The notice appears exactly when a PDF was written without an intent. The folder case fails
    // instead and must not log it.
    EXPECT_EQ(err.find("OutputIntent 없음") != std::string::npos, c.success && !c.intent);
    if (c.success) {
      Written w(p.output_pdf_path);
      EXPECT_EQ(w.pdf->getRoot().hasKey("/OutputIntents"), c.intent);
    }
  }
}

TEST(LayeredPdfWrite, FailuresAreReturnedNotThrown) {
  TempDir dir;
  struct Case {
    const char* name;
    // Breaks one thing in an otherwise valid set of parameters, so the expected error can be
    // traced to that change.
    std::function<void(LayeredPdfParams&)> change;
    std::string error;
    // Shows how far the call got. Bad input is refused before the output folder is made, but the
    // page size is refused later, after the folder exists.
    bool folder_made;
  };
  const fs::path text_file = dir.write("notes.png", "not an image");
  const std::vector<Case> cases = {
      {"missing image", [&](auto& p) { p.png_path = dir.path() / "gone.png"; },
       "[Errno 2] No such file or directory: '" + (dir.path() / "gone.png").string() + "'", false},
      {"not an image", [&](auto& p) { p.png_path = text_file; },
       "cannot identify image file '" + text_file.string() + "'", false},
      {"empty cut line", [](auto& p) { p.cutline_coords.clear(); },
       "min() arg is an empty sequence", false},
      {"zero dpi", [](auto& p) { p.dpi = 0; }, "float division by zero", false},
      {"page too small", [](auto& p) { p.cutline_coords = square(5, 5, 6, 6); },
       "Page size must be between 3 and 14400 PDF units", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayeredPdfParams p = sticker_params(dir);
    // A folder of its own for each case; with a shared one, the check on folder_made would see
    // what another case had created.
    p.output_pdf_path = dir.path() / c.name / "original.pdf";
    c.change(p);
    LayeredPdfResult r = create_pdf_with_layers(p);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error.value_or("?"), c.error);
    // Stops the test here if there is no traceback, because the next lines dereference it.
    ASSERT_TRUE(r.traceback);
    // rfind with position 0 can match just at the start, so this is a starts-with test.
    EXPECT_EQ(r.traceback->rfind("Traceback (most recent call last):\n", 0), 0u);
    EXPECT_NE(r.traceback->find(c.error), std::string::npos);
    EXPECT_EQ(fs::exists(p.output_pdf_path.parent_path()), c.folder_made);
    EXPECT_FALSE(fs::exists(p.output_pdf_path));
    Json j = result_json(r);
    // A failed result carries four entries, against nine in the successful JSON above: the sizes,
    // flags and profile paths are left out.
    EXPECT_EQ(j.size(), 4u);
    EXPECT_EQ(j["output"], p.output_pdf_path.string());
  }
}

TEST(LayeredPdfWrite, FailedSaveKeepsEarlierFile) {
  TempDir dir;
  LayeredPdfParams p = sticker_params(dir);
  ASSERT_TRUE(create_pdf_with_layers(p).success);
  const std::string before = read_file(p.output_pdf_path);
  // The page would be 2 x 2 points. This failure comes late, after the output folder has been
  // prepared, so it is the one that could harm a file already there.
  p.cutline_coords = square(5, 5, 6, 6);  // refused page size
  EXPECT_FALSE(create_pdf_with_layers(p).success);
  EXPECT_EQ(read_file(p.output_pdf_path), before);
  // No temporary left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(p.output_pdf_path.parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST(LayeredPdfWrite, SizeInMillimetresIsNotRounded) {
  TempDir dir;
  LayeredPdfParams p = sticker_params(dir);
  // A negative offset without an object box takes the whole image and adds no margin, so the page
  // size equals the image size exactly.
  p.offset_mm = -1;  // page = whole image
  // 100 mm in points, 100 * 72 / 25.4; the height is 50 mm. The size comes from these numbers and
  // not from the 40 x 30 PNG, and fractions are kept all the way into the JSON.
  p.img_width = 283.46456692913387;
  p.img_height = 141.73228346456693;
  LayeredPdfResult r = create_pdf_with_layers(p);
  ASSERT_TRUE(r.success) << r.error.value_or("");
  std::string text = quorvane::to_json(result_json(r));
  EXPECT_NE(text.find("\"pdf_size_pt\": [283.46456692913387, 141.73228346456693], "
                      "\"pdf_size_mm\": [100.0, 50.0]"),
            std::string::npos)
      << text;
}

// ---- what a reader sees -------------------------------------------------------

struct Rgba {
  int r, g, b, a;
};

// Renders page 1 with Poppler at `scale` pixels per point on a transparent
// background; returns a function reading one pixel (un-premultiplied).
class Render {
 public:
  Render(const fs::path& pdf, double scale) {
    std::string data = read_file(pdf);
    // g_bytes_new copies the data. The deleters release the GLib objects on every way out,
    // including the throw below.
    std::unique_ptr<GBytes, void (*)(GBytes*)> bytes(g_bytes_new(data.data(), data.size()),
                                                   g_bytes_unref);
    GError* err = nullptr;
    std::unique_ptr<PopplerDocument, void (*)(void*)> doc(
        poppler_document_new_from_bytes(bytes.get(), nullptr, &err), g_object_unref);
    if (!doc) {
      // The message is copied before g_error_free releases the text it points to.
      std::string msg = err ? err->message : "?";
      if (err) g_error_free(err);
      throw std::runtime_error("poppler: " + msg);
    }
    std::unique_ptr<PopplerPage, void (*)(void*)> page(poppler_document_get_page(doc.get(), 0),
                                                       g_object_unref);
    double w = 0, h = 0;
    poppler_page_get_size(page.get(), &w, &h);
    // Rounded to whole pixels: 31 points at scale 4 give 124.
    width_ = static_cast<int>(std::lround(w * scale));
    height_ = static_cast<int>(std::lround(h * scale));
    // A new image surface starts fully transparent, so a pixel that nothing is painted on keeps
    // alpha 0, which the `clear` checks rely on.
    surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_));
    cairo_t* cr = cairo_create(surface_.get());
    // Must come before the render call: Poppler draws in points, and this turns them into pixels.
    cairo_scale(cr, scale, scale);
    poppler_page_render(page.get(), cr);
    cairo_destroy(cr);
    // Pending drawing has to be flushed before at() reads the pixel memory directly.
    cairo_surface_flush(surface_.get());
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // Does no bounds check, so callers have to stay within width() and height().
  Rgba at(int x, int y) const {
    auto* row = cairo_image_surface_get_data(surface_.get()) +
                static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_.get());
    std::uint32_t px = reinterpret_cast<const std::uint32_t*>(row)[x];
    // ARGB32 is one native-endian 32-bit word with alpha in the top byte, so shifts work on any
    // byte order.
    int a = px >> 24;
    // Cairo stores colours multiplied by alpha, and this divides it out again: 64 at alpha 128
    // gives 64 * 255 / 128 = 127. Alpha 0 returns 0, which avoids dividing by zero.
    auto un = [&](int c) { return a ? c * 255 / a : 0; };
    return {un((px >> 16) & 255), un((px >> 8) & 255), un(px & 255), a};
  }

 private:
  int width_ = 0, height_ = 0;
  // A unique_ptr with a function pointer as deleter cannot be default-constructed, so it starts as
  // null with its deleter and the constructor resets it to the real surface.
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface_{nullptr,
                                                                        cairo_surface_destroy};
};

void expect_colour(const Render& r, int x, int y, Rgba want) {
  SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
  Rgba got = r.at(x, y);
  EXPECT_EQ(got.a, want.a);
  // A fully transparent pixel has no meaningful colour, so its channels are not compared.
  if (want.a == 0) return;
  // Alpha must match exactly, but colours pass through profile conversion and rounding and may
  // differ by up to 12 of 255.
  EXPECT_NEAR(got.r, want.r, 12);
  EXPECT_NEAR(got.g, want.g, 12);
  EXPECT_NEAR(got.b, want.b, 12);
}

TEST(LayeredPdfRender, ImageLandsWhereItIsPlaced) {
  TempDir dir;
  // The magenta is the cut spot's alternate colour 0 1 0 0 as rendered. It is sampled in row 2,
  // inside the 1 pt stroke: that line is centred half a point from the top and covers render rows
  // 0 to 3.
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, clear{0, 0, 0, 0},
      magenta{236, 0, 140, 255};  // Poppler's DeviceCMYK magenta
  for (bool clip : {false, true}) {
    SCOPED_TRACE(clip ? "clipped" : "unclipped");
    LayeredPdfParams p = sticker_params(dir);
    p.srgb_icc_path = kSrgbProfile;
    // The clip ends at x = 20 while the cut line runs to 35, so the probe at x = 25.5 lies inside
    // the sticker but outside the clip.
    if (clip) p.mask_coords = square(5, 5, 20, 25);
    ASSERT_TRUE(create_pdf_with_layers(p).success);
    // Page 31 x 21 pt; image pixel (x, y) sits at (x - 4.5, y - 4.5) from the
    // page's top-left corner. Four render pixels per point.
    Render r(p.output_pdf_path, 4);
    // Checked with ASSERT before any pixel is read, so the probes below are known to fall inside
    // the surface.
    ASSERT_EQ(r.width(), 124);
    ASSERT_EQ(r.height(), 84);
    auto at_image = [&](double x, double y) {
      // For example (10.5, 8.5) gives ((10.5 - 4.5) * 4, (8.5 - 4.5) * 4) = (24, 16). The halves
      // aim at the centre of an image pixel, away from blended edges.
      return std::pair<int, int>(static_cast<int>((x - 4.5) * 4), static_cast<int>((y - 4.5) * 4));
    };
    auto [rx, ry] = at_image(10.5, 8.5);  // red, top half
    expect_colour(r, rx, ry, red);
    auto [gx, gy] = at_image(10.5, 20.5);  // green, bottom half
    expect_colour(r, gx, gy, green);
    auto [tx, ty] = at_image(32.5, 8.5);  // transparent columns
    expect_colour(r, tx, ty, clear);
    auto [cx, cy] = at_image(25.5, 8.5);  // red, outside the clip
    expect_colour(r, cx, cy, clip ? clear : red);
    // The cut line along the top edge, in its alternate colour.
    expect_colour(r, 60, 2, magenta);
  }
}

}  // namespace
}  // namespace quorvane::production::cutline
