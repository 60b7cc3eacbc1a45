/*
 * Writes small PDFs with known coloured rectangles into a temporary folder, renders them and
 * checks sizes, single pixels and errors. PDF coordinates count up from the bottom and bitmap rows
 * down from the top, so each expected pixel comes from flipping y against the page or crop height.
 * The PdfRenderer tests open a document, take a page from it and render that. The
 * RenderPageUnrotated tests go from a path straight to a bitmap and turn its alpha channel into a
 * 0/1 mask, so whole shapes can be counted and compared.
 */
#include "quorvane_tool/pdf/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::pdf {
namespace {

namespace fs = std::filesystem;
using testing::FilledRect;
using testing::PdfPageSpec;
using testing::PdfSpec;
using testing::TempDir;

// A 100 x 200 pt page with a red 20 x 40 pt block in its lower-left corner.
PdfSpec corner_page(int rotate = 0, std::optional<testing::PdfBox> crop = std::nullopt) {
  PdfSpec spec;
  spec.pages[0].media_box = testing::PdfBox{0, 0, 100, 200};
  spec.pages[0].crop_box = crop;
  spec.pages[0].rotate = rotate;
  // The block touches two page edges and is taller than wide, so a flip, a turn or a crop moves it
  // to a place that can be told apart.
  spec.pages[0].rects = {FilledRect{0, 0, 20, 40, 1, 0, 0}};
  return spec;
}

bool is_red(const Bitmap& b, int x, int y) {
  const std::uint8_t* p = b.at(x, y);
  // The colour limits leave room for small rounding in the renderer, but in a four-channel bitmap
  // the pixel must be fully opaque.
  return p[0] > 200 && p[1] < 50 && p[2] < 50 && (b.channels == 3 || p[3] == 255);
}

TEST(PdfRenderer, ReportsSizesAsSinglePrecision) {
  TempDir tmp;
  PdfRenderDocument doc(testing::write_pdf(tmp.path() / "a4.pdf"));
  ASSERT_EQ(doc.page_count(), 1);
  PdfRenderPage page = doc.page(0);
  // These are the floats nearest to 595.276 and 841.89, widened to double. Code that works out a
  // scale from the page width depends on these exact values.
  EXPECT_EQ(page.width(), 595.2760009765625);
  EXPECT_EQ(page.height(), 841.8900146484375);
  EXPECT_EQ(page.rotation(), 0);
}

TEST(PdfRenderer, OpaqueWhiteRgb) {
  TempDir tmp;
  PdfRenderDocument doc(testing::write_pdf(tmp.path() / "p.pdf", corner_page()));
  Bitmap b = doc.page(0).render_rgb(2.0);
  EXPECT_EQ(b.channels, 3);
  EXPECT_EQ(b.width, 200);
  EXPECT_EQ(b.height, 400);
  // At scale 2 the block covers columns 0 to 39 and rows 320 to 399 of the 400.
  EXPECT_TRUE(is_red(b, 5, 395));  // bottom-left
  const std::uint8_t* white = b.at(150, 50);
  EXPECT_EQ(white[0] + white[1] + white[2], 3 * 255);
}

TEST(PdfRenderer, AnnotationsAreDrawn) {
  TempDir tmp;
  PdfSpec spec = corner_page();
  spec.pages[0].annots = {FilledRect{60, 150, 30, 30, 0, 0, 1}};
  PdfRenderDocument doc(testing::write_pdf(tmp.path() / "a.pdf", spec));
  PdfRenderPage page = doc.page(0);
  // The annotation spans y 150 to 180 on a page 200 high, so rows 20 to 49, and (75, 35) is its
  // middle. The page content is red only, so blue here can come from nothing but the annotation.
  for (const Bitmap& b : {page.render_rgb(1.0), page.render_rgba(1.0)}) {
    const std::uint8_t* p = b.at(75, 35);  // inside the annotation
    EXPECT_LT(p[0], 50);
    EXPECT_GT(p[2], 200);
  }
}

TEST(PdfRenderer, TransparentRgbaWithStraightAlpha) {
  TempDir tmp;
  PdfRenderDocument doc(testing::write_pdf(tmp.path() / "p.pdf", corner_page()));
  Bitmap b = doc.page(0).render_rgba(1.0);
  EXPECT_EQ(b.channels, 4);
  EXPECT_EQ(b.width, 100);
  EXPECT_EQ(b.height, 200);
  EXPECT_TRUE(is_red(b, 5, 190));
  // Nothing is painted here, so the pixel stays clear instead of getting the white ground of
  // render_rgb.
  EXPECT_EQ(b.at(60, 20)[3], 0);
}

TEST(PdfRenderer, RotationAppliedOrUndone) {
  TempDir tmp;
  struct Case {
    int rotate;
    int width, height;  // rendered with the rotation
    int red_x, red_y;   // a pixel inside the block
  };
  // The turn is clockwise. At 90 the 20 x 40 block becomes 40 wide and 20 high, and at 270 it
  // fills columns 160 to 199 and rows 80 to 99 of the 200 x 100 bitmap.
  const Case cases[] = {
      {0, 100, 200, 5, 195},
      {90, 200, 100, 5, 5},      // lower-left goes to the top-left
      {180, 100, 200, 95, 5},    // to the top-right
      {270, 200, 100, 195, 95},  // to the bottom-right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotate);
    PdfRenderDocument doc(testing::write_pdf(tmp.path() / "r.pdf", corner_page(c.rotate)));
    PdfRenderPage page = doc.page(0);
    EXPECT_EQ(page.rotation(), c.rotate);
    Bitmap turned = page.render_rgba(1.0);
    EXPECT_EQ(turned.width, c.width);
    EXPECT_EQ(turned.height, c.height);
    EXPECT_TRUE(is_red(turned, c.red_x, c.red_y));
    // With false the page comes out as if it had no /Rotate, while rotation() above still reports
    // the angle.
    Bitmap upright = page.render_rgba(1.0, false);
    EXPECT_EQ(upright.width, 100);
    EXPECT_EQ(upright.height, 200);
    EXPECT_TRUE(is_red(upright, 5, 195));
    // This top-right pixel is where a half turn would put the block, so it must be empty.
    EXPECT_EQ(upright.at(95, 5)[3], 0);
  }
}

// Undoing /Rotate must give the very bitmap of the same page without one,
// also where the page's sides are no whole number of pixels (the spare
// fraction of the last row and column belongs at the bottom and right).
TEST(PdfRenderer, UndoneRotationMatchesTheUnrotatedPage) {
  TempDir tmp;
  auto spec_for = [](int rotate) {
    PdfSpec spec;
    spec.pages[0].media_box = testing::PdfBox{0, 0, 100.4, 200.6};
    spec.pages[0].crop_box = testing::PdfBox{3.3, 5.7, 97.9, 190.2};
    spec.pages[0].rotate = rotate;
    // The two rects touch opposite corners of the crop box (60.5 + 37.4 = 97.9 and 150.3 + 39.9 =
    // 190.2), so a shift of one pixel shows at the edges.
    spec.pages[0].rects = {FilledRect{3.3, 5.7, 20.25, 40.5, 1, 0, 0}, FilledRect{60.5, 150.3, 37.4, 39.9, 0, 0, 1}};
    return spec;
  };
  // The crop box is 94.6 x 184.5 pt: 95 x 185 pixels at scale 1, and 394.17 x 768.75 rounded up to
  // 395 x 769 at 300 dpi.
  for (double scale : {1.0, 300 / 72.0}) {
    PdfRenderDocument plain(testing::write_pdf(tmp.path() / "plain.pdf", spec_for(0)));
    const Bitmap expected = plain.page(0).render_rgba(scale);
    for (int rotate : {90, 180, 270}) {
      SCOPED_TRACE(std::to_string(rotate) + " at " + std::to_string(scale));
      PdfRenderDocument doc(testing::write_pdf(tmp.path() / ("r" + std::to_string(rotate) + ".pdf"), spec_for(rotate)));
      const Bitmap upright = doc.page(0).render_rgba(scale, false);
      // The sizes must agree before the loop below, which indexes both pixel buffers by the length
      // of one.
      ASSERT_EQ(upright.width, expected.width);
      ASSERT_EQ(upright.height, expected.height);
      int worst = 0;
      for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
        worst = std::max(worst, std::abs(int(upright.pixels[i]) - int(expected.pixels[i])));
      }
      // Edge pixels may blend slightly differently when drawn turned, so a channel may differ by
      // up to 2 of 255. A shifted edge would differ by far more.
      EXPECT_LE(worst, 2);
    }
  }
}

TEST(PdfRenderer, CropBoxIsTheVisiblePage) {
  TempDir tmp;
  // Crop away the left 10 pt and the bottom 20 pt.
  PdfRenderDocument doc(
      testing::write_pdf(tmp.path() / "c.pdf", corner_page(0, testing::PdfBox{10, 20, 100, 200})));
  PdfRenderPage page = doc.page(0);
  PdfRect box = page.crop_box();
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.bottom, 20);
  EXPECT_EQ(box.right, 100);
  EXPECT_EQ(box.top, 200);
  Bitmap b = page.render_rgba(1.0);
  EXPECT_EQ(b.width, 90);
  EXPECT_EQ(b.height, 180);
  // The block spans x 0..20, y 0..40: visible at x 10..20, y 20..40 of the page.
  EXPECT_TRUE(is_red(b, 5, 175));
  // Pixel column 15 is page x 25, just right of the block. If the crop offset were ignored, it
  // would be x 15 and red.
  EXPECT_EQ(b.at(15, 175)[3], 0);
}

TEST(PdfRenderer, OpenFailuresSayWhy) {
  TempDir tmp;
  PdfSpec locked;
  locked.user_password = "secret";
  struct Case {
    const char* name;
    fs::path path;
    PdfOpenStatus status;
  };
  // A directory with a .pdf name exists but can't be read as a file, so it must give the same
  // status as a missing one.
  fs::create_directories(tmp.path() / "folder.pdf");
  // Building this array also writes the files, and locked.pdf is opened again after the loop.
  const Case cases[] = {
      {"missing", tmp.path() / "none.pdf", PdfOpenStatus::kFile},
      {"folder", tmp.path() / "folder.pdf", PdfOpenStatus::kFile},
      {"damaged", testing::write_damaged_pdf(tmp.path() / "bad.pdf"), PdfOpenStatus::kFormat},
      {"not a pdf", tmp.write("text.pdf", "hello"), PdfOpenStatus::kFormat},
      {"password", testing::write_pdf(tmp.path() / "locked.pdf", locked), PdfOpenStatus::kPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      PdfRenderDocument doc(c.path);
      ADD_FAILURE() << "opened";
    } catch (const PdfOpenError& e) {
      EXPECT_EQ(e.status(), c.status) << e.what();
    }
  }
  // With its password the locked file opens.
  PdfRenderDocument open(tmp.path() / "locked.pdf", "secret");
  EXPECT_EQ(open.page_count(), 1);
}

TEST(PdfRenderer, PageOutsideTheDocument) {
  TempDir tmp;
  PdfRenderDocument doc(testing::write_pdf(tmp.path() / "a.pdf"));
  // The document has one page, so only index 0 is valid, and these are its neighbours on both
  // sides.
  for (int index : {-1, 1}) {
    try {
      doc.page(index);
      ADD_FAILURE() << index;
    } catch (const PdfRenderError& e) {
      EXPECT_STREQ(e.what(), "Failed to load page.");
    }
  }
}

TEST(PdfRenderer, PageOutlivesItsDocument) {
  TempDir tmp;
  auto doc = std::make_unique<PdfRenderDocument>(testing::write_pdf(tmp.path() / "p.pdf", corner_page()));
  PdfRenderPage page = doc->page(0);
  // The page must keep alive whatever it needs of the document, since rendering starts only after
  // the document object is gone.
  doc.reset();
  EXPECT_TRUE(is_red(page.render_rgb(1.0), 5, 195));
}

TEST(PdfRenderer, BitmapSides) {
  // Sides are rounded up: 595.276 scaled to 200 stays 200, and 841.89 at the same scale is 282.86,
  // so 283.
  EXPECT_EQ(bitmap_side(595.2760009765625, 200 / 595.2760009765625), 200);
  EXPECT_EQ(bitmap_side(841.8900146484375, 200 / 595.2760009765625), 283);
  // The product is above 200 by about 6e-10 and still gives 201, so the rounding has no tolerance.
  EXPECT_EQ(bitmap_side(595.0, 200 / 595.0 + 1e-12), 201);
  // NaN compares false with everything, so a plain test for scale <= 0 would let it through.
  for (double scale : {0.0, -1.0, std::nan("")}) {
    try {
      bitmap_side(100, scale);
      ADD_FAILURE() << scale;
    } catch (const PdfRenderError& e) {
      EXPECT_STREQ(e.what(), "Crop exceeds page dimensions");
    }
  }
}

TEST(PdfRenderer, RotateBitmapFourTimesIsIdentity) {
  Bitmap b{3, 2, 3, {}};
  // 3 x 2 pixels of 3 channels make 18 bytes, all different, so a misplaced pixel or swapped
  // channel can't go unnoticed.
  for (int i = 0; i < 18; ++i) b.pixels.push_back(static_cast<std::uint8_t>(i));
  Bitmap r = rotate_bitmap(b, 90);
  EXPECT_EQ(r.width, 2);
  EXPECT_EQ(r.height, 3);
  // Top-left of the turned image is the old bottom-left.
  EXPECT_EQ(r.at(0, 0)[0], b.at(0, 1)[0]);
  // r has already been turned once, so three more turns complete the circle.
  EXPECT_EQ(rotate_bitmap(rotate_bitmap(rotate_bitmap(r, 90), 90), 90).pixels, b.pixels);
  EXPECT_EQ(rotate_bitmap(rotate_bitmap(b, 180), 180).pixels, b.pixels);
  EXPECT_EQ(rotate_bitmap(rotate_bitmap(b, 90), 270).pixels, b.pixels);
}

// The 0/1 mask of the pixels whose alpha is above `threshold`.
cv::Mat visible(const Bitmap& bmp, int alpha_byte, int threshold) {
  EXPECT_EQ(bmp.format, PixelFormat::kArgb32);
  // The Mat wraps the bitmap's own packed rows without a copy, and the cast is there because
  // cv::Mat takes no const pointer. The pixels are only read, and the returned mask has its own
  // memory, so the bitmap may be a temporary.
  const cv::Mat argb(bmp.height, bmp.width, CV_8UC4, const_cast<std::uint8_t*>(bmp.pixels.data()));
  cv::Mat mask;
  cv::extractChannel(argb, mask, alpha_byte);
  // The comparison is strict: with a threshold of 8, alpha 8 gives 0 and alpha 9 gives 1.
  cv::threshold(mask, mask, threshold, 1, cv::THRESH_BINARY);
  return mask;
}

cv::Size size_of(const Bitmap& bmp) { return cv::Size(bmp.width, bmp.height); }

PdfPageSpec page_with(std::vector<FilledRect> rects, testing::PdfBox box = {0, 0, 600, 800}) {
  PdfPageSpec p;
  p.media_box = box;
  p.rects = std::move(rects);
  return p;
}

fs::path page_pdf(const TempDir& dir, const std::string& name, PdfPageSpec page) {
  PdfSpec spec;
  spec.pages = {std::move(page)};
  return testing::write_pdf(dir.path() / name, spec);
}

TEST(RenderPageUnrotated, RotationIsUndoneExactly) {
  TempDir dir;
  // An L of two rects in the top-left part of a 200 by 100 page, whole points.
  const std::vector<FilledRect> shape = {{10, 60, 40, 30, 0, 0, 1}, {10, 40, 10, 20, 1, 0, 0}};
  PdfPageSpec upright = page_with(shape, {0, 0, 200, 100});
  const cv::Mat reference = visible(render_page_unrotated(page_pdf(dir, "r0.pdf", upright), 0, 1.0).pixels,
                                         argb_alpha_byte(), 8);
  ASSERT_EQ(reference.size(), cv::Size(200, 100));
  // The rects meet at y 60 without overlapping, so their areas add up to 1400 pixels.
  EXPECT_EQ(cv::countNonZero(reference), 40 * 30 + 10 * 20);
  EXPECT_EQ(cv::countNonZero(reference(cv::Rect(10, 10, 40, 30))), 40 * 30);  // rows 100-90 .. 100-60
  // -90 and 450 are the same turns as 270 and 90. C++ keeps the sign of a remainder, hence the
  // added 360 in the expected value below.
  for (int rotate : {90, 180, 270, -90, 450}) {
    SCOPED_TRACE(rotate);
    PdfPageSpec turned = upright;
    turned.rotate = rotate;
    const auto path = page_pdf(dir, "r" + std::to_string(rotate) + ".pdf", turned);
    // The bytes are compared again at the end, because undoing the rotation must not rewrite the
    // source file.
    const std::string before = testing::read_file(path);
    const UnrotatedRender page = render_page_unrotated(path, 0, 300.0 / 72.0);
    EXPECT_EQ(page.rotation, ((rotate % 360) + 360) % 360);
    const UnrotatedRender at72 = render_page_unrotated(path, 0, 1.0);
    const cv::Mat mask = visible(at72.pixels, argb_alpha_byte(), 8);
    ASSERT_EQ(mask.size(), reference.size());
    // The comparison marks each differing pixel, so zero means the masks are identical. It needs
    // equal sizes, which the assertion above ensures.
    EXPECT_EQ(cv::countNonZero(mask != reference), 0);
    // 200 × 300/72 = 833.33 and 100 × 300/72 = 416.67, rounded up.
    EXPECT_EQ(size_of(page.pixels), cv::Size(834, 417));
    EXPECT_EQ(testing::read_file(path), before);
  }
}

TEST(RenderPageUnrotated, CropBoxIsTheRaster) {
  TempDir dir;
  PdfPageSpec p = page_with({{100, 100, 50, 50, 0, 0, 0}});
  p.crop_box = testing::PdfBox{80, 90, 380, 490};  // 300 by 400, top at 490
  const UnrotatedRender page = render_page_unrotated(page_pdf(dir, "crop.pdf", p), 0, 1.0);
  EXPECT_EQ(size_of(page.pixels), cv::Size(300, 400));
  EXPECT_DOUBLE_EQ(page.crop_box.left, 80);
  EXPECT_DOUBLE_EQ(page.crop_box.top, 490);
  const cv::Mat mask = visible(page.pixels, argb_alpha_byte(), 8);
  // The rect's top-left corner (100, 150) is pixel (100 - 80, 490 - 150).
  EXPECT_EQ(cv::countNonZero(mask), 2500);
  // The same count in the whole mask and in this window means the square is solid and nothing lies
  // outside it.
  EXPECT_EQ(cv::countNonZero(mask(cv::Rect(20, 340, 50, 50))), 2500);
}

}  // namespace
}  // namespace quorvane::pdf
