/*
 * Checks the offsets that line up a cut line with its turned page: the distance from the top-left
 * of the turned page's bounds to the top-left of the turned cut line's bounds, in points with y
 * down. Most tests parse a bare page dictionary, pass it with a cut box or outline and an angle,
 * and compare the result with hand-worked numbers. The sticker tests go the other way and derive
 * the margin from how much larger the page is than the recorded cut box.
 */
#include "quorvane_tool/mods/creating_nest_pdf/anchor_correction.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace quorvane::creating_nest_pdf {
namespace {

// The dictionary belongs to no document, so nothing can be inherited from a page tree; the
// inheritance test below builds a real PDF for that.
QPDFObjectHandle page(const std::string& dict) { return QPDFObjectHandle::parse(dict); }

TEST(AnchorMetaMatchesPage, Table) {
  struct Case {
    const char* page;
    double w, h;
    bool match;
  };
  // Each side may differ by 1 pt but not by 1.5. Only the MediaBox is compared, by its extent: [0
  // 50 200 150] counts as 200 x 100, and a CropBox neither changes a match nor replaces a missing
  // MediaBox. A malformed box is a mismatch, not an error.
  const Case cases[] = {
      {"<< /MediaBox [0 0 595 842] >>", 596, 842, true},
      {"<< /MediaBox [0 0 595 842] >>", 595, 841, true},
      {"<< /MediaBox [0 0 595 842] >>", 596.5, 842, false},
      {"<< /MediaBox [0 0 595 842] >>", 595, 843.5, false},
      {"<< /MediaBox [0 0 595 842] /CropBox [10 10 100 100] >>", 595, 842, true},
      {"<< /MediaBox [0 0 595] >>", 595, 842, false},
      {"<< /MediaBox [0 0 595 /x] >>", 595, 842, false},
      {"<< /MediaBox 5 >>", 595, 842, false},
      {"<< /CropBox [0 0 595 842] >>", 595, 842, false},
      {"<< /MediaBox [0 50 200 150] >>", 200, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(anchor_meta_matches_page(page(c.page), {0, 0, 1, 1, c.w, c.h}), c.match);
  }
}

TEST(AnchorMetaMatchesPage, AMediaBoxInheritedFromThePageTreeCounts) {
  testing::PdfSpec spec;
  spec.pages[0].media_box = std::nullopt;
  spec.tree_media_box = testing::PdfBox{0, 0, 595, 842};
  const std::string bytes = testing::pdf_bytes(spec);
  QPDF pdf;
  pdf.processMemoryFile("inherited.pdf", bytes.data(), bytes.size());
  QPDFObjectHandle first = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  // Guards the premise: if the fixture wrote the box on the page itself, the checks below would
  // pass without testing inheritance.
  ASSERT_FALSE(first.hasKey("/MediaBox"));
  EXPECT_TRUE(anchor_meta_matches_page(first, {0, 0, 1, 1, 595, 842}));
  const Delta d = cutline_anchor_delta_pt(first, {10, 20, 30, 40}, 0);
  EXPECT_EQ(d.dx, 10.0);
  EXPECT_EQ(d.dy, 20.0);
}

TEST(RotatedTopleftDelta, Table) {
  struct Case {
    double rot;
    double dx, dy;
  };
  // At 90 degrees a point (x, y) goes to (-y, x). The 100 x 50 page then starts at x -50 and the
  // cut box at x -35, y 10, which gives (15, 10). At 45 degrees the left edges are -50 and -25
  // times 0.7071, so dx is 17.68.
  const Case cases[] = {{0, 10, 5},   {90, 15, 10}, {180, 30, 15},
                        {270, 5, 30}, {-90, 5, 30}, {45, 17.677670, 10.606602}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rot);
    // The same box with its corners swapped must give the same offset, so corner order carries no
    // meaning.
    for (const Box& cut : {Box{10, 5, 70, 35}, Box{70, 35, 10, 5}}) {
      const Delta d = rotated_topleft_delta_pt(100, 50, cut, c.rot);
      EXPECT_NEAR(d.dx, c.dx, 1e-6);
      EXPECT_NEAR(d.dy, c.dy, 1e-6);
    }
  }
  // At angle 0 the result must be exact, with no rounding left over from sine and cosine.
  const Delta zero = rotated_topleft_delta_pt(100, 50, {10, 5, 70, 35}, 0);
  EXPECT_EQ(zero.dx, 10.0);
  EXPECT_EQ(zero.dy, 5.0);
}

TEST(CutlineAnchorDelta, Table) {
  struct Case {
    const char* page;
    Box cut;
    double rot;
    double dx, dy;
  };
  // With a crop box the offset counts from the crop's top-left corner. In the first case that
  // corner lies 10 right of and 100 - 90 = 10 below the media corner, so (30, 20) becomes (20,
  // 10). An empty CropBox falls back to the MediaBox, and a page without a MediaBox gets no
  // correction.
  const Case cases[] = {
      {"<< /MediaBox [0 0 200 100] /CropBox [10 10 190 90] >>", {30, 20, 60, 50}, 0, 20, 10},
      {"<< /MediaBox [0 0 200 100] /CropBox [10 10 190 90] >>", {30, 20, 60, 50}, 90, 40, 20},
      // The cut box is in the page frame: from the MediaBox's top-left
      // corner, wherever that lies.
      {"<< /MediaBox [0 50 200 150] >>", {10, 20, 30, 40}, 0, 10, 20},
      {"<< /MediaBox [-20 -10 130 90] /CropBox [-14 -6 118 84] >>", {30, 20, 60, 50}, 0, 24, 14},
      {"<< /MediaBox [130 90 -20 -10] >>", {30, 20, 60, 50}, 90, 50, 30},
      {"<< /MediaBox [0 0 200 100] /CropBox [] >>", {30, 20, 60, 50}, 0, 30, 20},
      {"<< /CropBox [0 0 102 52] >>", {30, 20, 60, 50}, 0, 0, 0},
      {"<< >>", {30, 20, 60, 50}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " at " + std::to_string(c.rot));
    const Delta d = cutline_anchor_delta_pt(page(c.page), c.cut, c.rot);
    EXPECT_NEAR(d.dx, c.dx, 1e-9);
    EXPECT_NEAR(d.dy, c.dy, 1e-9);
  }
  // A MediaBox that is present but malformed throws, unlike an absent one, which gives a zero
  // offset.
  EXPECT_THROW(cutline_anchor_delta_pt(page("<< /MediaBox [0 0 200] >>"), {0, 0, 1, 1}, 0),
               ValueError);
  EXPECT_THROW(
      cutline_anchor_delta_pt(page("<< /MediaBox [0 0 200 100] /CropBox 7 >>"), {0, 0, 1, 1}, 0),
      ValueError);
}

TEST(StickerInsetDelta, Table) {
  const CutlineMeta record{500, 400,  600,
                           450, 9999, 9999};  // 100 x 50, wherever and on whatever page
  struct Case {
    const char* page;
    double rot;
    std::optional<InsetDelta> expected;
  };
  // The margin is half the page's excess over 100 x 50, averaged over both axes: 102.03125 x 52
  // gives 1.015625 and 1, so 1.0078125. It may be 0 to 1.5, and the axes must nearly agree:
  // 102.0625 is already refused. Turning changes ddx and ddy but not the margin; at 45 degrees
  // they are 2 x 0.7071.
  const Case cases[] = {
      {"<< /MediaBox [0 0 102 52] >>", 0, InsetDelta{1, 1, 1}},
      {"<< /MediaBox [0 0 102 52] >>", 90, InsetDelta{1, 1, 1}},
      {"<< /MediaBox [0 0 102 52] >>", 45, InsetDelta{1.414214, 1.414214, 1}},
      {"<< /MediaBox [0 0 103 53] >>", 0, InsetDelta{1.5, 1.5, 1.5}},
      {"<< /MediaBox [0 0 103.0001 53] >>", 0, std::nullopt},
      {"<< /MediaBox [0 0 102.03125 52] >>", 0, InsetDelta{1.0078125, 1.0078125, 1.0078125}},
      {"<< /MediaBox [0 0 102.0625 52] >>", 0, std::nullopt},
      {"<< /MediaBox [0 0 100 50] >>", 0, InsetDelta{0, 0, 0}},
      {"<< /MediaBox [0 0 99 50] >>", 0, std::nullopt},
      {"<< /CropBox [0 0 102 52] >>", 0, InsetDelta{1, 1, 1}},
      {"<< /MediaBox [0 0 102] >>", 0, std::nullopt},
      {"<< >>", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " at " + std::to_string(c.rot));
    const std::optional<InsetDelta> got = sticker_inset_delta_pt(page(c.page), record, c.rot);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->ddx, c.expected->ddx, 1e-6);
    EXPECT_NEAR(got->ddy, c.expected->ddy, 1e-6);
    EXPECT_NEAR(got->margin, c.expected->margin, 1e-12);
  }
}

// A diamond in a 100 x 100 page: its box's corners turned by 45 degrees
// reach 20.7 pt further than the diamond itself.
TEST(OutlineAnchorDelta, TheTurnedOutlineNotItsBoxDecides) {
  const std::vector<Point> diamond{{50, 20}, {80, 50}, {50, 80}, {20, 50}};
  const QPDFObjectHandle p = page("<< /MediaBox [0 0 100 100] >>");
  // At quarter turns the bounds of the turned diamond equal its turned box, so both functions must
  // agree.
  for (double rot : {0.0, 90.0, 180.0, 270.0}) {
    SCOPED_TRACE(rot);
    const Delta by_box = cutline_anchor_delta_pt(p, {20, 20, 80, 80}, rot);
    const Delta by_outline = outline_anchor_delta_pt(p, diamond, rot);
    EXPECT_NEAR(by_outline.dx, by_box.dx, 1e-9);
    EXPECT_NEAR(by_outline.dy, by_box.dy, 1e-9);
  }
  // At 45 degrees the diamond is a square of side 42.43 centred on the page's
  // turned centre: from the turned page's corner (-70.71, 0) to (-21.21, 49.50).
  const Delta d = outline_anchor_delta_pt(p, diamond, 45);
  EXPECT_NEAR(d.dx, 70.710678 - 21.213203, 1e-6);
  EXPECT_NEAR(d.dy, 49.497475, 1e-6);
  // The box's top corner (20, 20) turns to y 40 x 0.7071, the diamond's topmost points to y 70 x
  // 0.7071; the gap is 30 x 0.7071 = 21.21.
  const Delta box = cutline_anchor_delta_pt(p, {20, 20, 80, 80}, 45);
  EXPECT_NEAR(d.dy - box.dy, 21.213203, 1e-6);
  // A crop box moves the outline into its own frame.
  const Delta cropped =
      outline_anchor_delta_pt(page("<< /MediaBox [0 0 100 100] /CropBox [10 0 100 90] >>"), diamond, 0);
  EXPECT_NEAR(cropped.dx, 10, 1e-9);
  EXPECT_NEAR(cropped.dy, 10, 1e-9);  // 20 - (100 - 90)
}

TEST(StickerInsetDelta, WithTheOutlineItsOwnExtentCounts) {
  // A sticker page 102 x 52 around a 100 x 50 cut box at (500, 400) of the
  // traced image; the outline a diamond touching the box's edges.
  const CutlineMeta record{500, 400, 600, 450, 9999, 9999};
  const std::vector<Point> diamond{{550, 400}, {600, 425}, {550, 450}, {500, 425}};
  const QPDFObjectHandle p = page("<< /MediaBox [0 0 102 52] >>");
  const std::optional<InsetDelta> flat = sticker_inset_delta_pt(p, record, 0, &diamond);
  ASSERT_TRUE(flat);
  EXPECT_NEAR(flat->ddx, 1, 1e-9);
  EXPECT_NEAR(flat->ddy, 1, 1e-9);
  // On the page the diamond's nearest points have x + y = 27, the box's corner has 2. Their turned
  // tops therefore differ by 25 x 0.7071 = 17.7, well above the 10 asked for below.
  const std::optional<InsetDelta> turned = sticker_inset_delta_pt(p, record, 45, &diamond);
  const std::optional<InsetDelta> by_box = sticker_inset_delta_pt(p, record, 45);
  ASSERT_TRUE(turned && by_box);
  // The diamond's turned top lies below the turned box's top corner.
  EXPECT_GT(turned->ddy - by_box->ddy, 10);
  EXPECT_EQ(turned->margin, 1);
}

}  // namespace
}  // namespace quorvane::creating_nest_pdf
