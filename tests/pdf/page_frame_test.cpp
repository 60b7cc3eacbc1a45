#include "quorvane_tool/pdf/page_frame.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/geometry/affine.hpp"
#include "tests/support/qpdf_fixture.hpp"

namespace quorvane::pdf {
namespace {

TEST(ContentGeometry, FrameFlipsAPointOfTheCtm) {
  // 2 0 0 2 10 20 cm, then 1 0 0 1 5 5 cm: (1, 1) lands on (22, 32) in user
  // space, (22, 760) in the frame of a letter page.
  const geometry::Affine ctm = geometry::kIdentity.pre({2, 0, 0, 2, 10, 20}).pre({1, 0, 0, 1, 5, 5});
  PathPoint p = geometry::apply(ctm, PathPoint{1, 1});
  EXPECT_EQ(p, (PathPoint{22, 32}));
  PageFrame frame{0, 0, 612, 792};
  EXPECT_EQ(frame.to_svg_xy(p.x, p.y), (PathPoint{22, 760}));
}

TEST(ContentGeometry, PageFrameHasItsOriginAtTheMediaBoxTopLeft) {
  struct FrameCase {
    std::string name;
    PageFrame frame;
    PathPoint user;
    PathPoint expected;
  };
  const std::vector<FrameCase> cases = {
      {"origin box, bottom left", {0, 0, 612, 792}, {0, 0}, {0, 792}},
      {"origin box, top", {0, 0, 612, 792}, {100, 792}, {100, 0}},
      {"origin box, above the page", {0, 0, 612, 792}, {0, 800}, {0, -8}},
      {"offset box, top left corner", {0, 100, 612, 892}, {0, 892}, {0, 0}},
      {"offset box, bottom left corner", {0, 100, 612, 892}, {0, 100}, {0, 792}},
      {"offset both ways", {10, 20, 110, 220}, {110, 20}, {100, 200}},
      // Reversed corners are the same page: the origin is still its top left.
      {"corners reversed in y", {0, 842, 595, 0}, {0, 842}, {0, 0}},
      {"corners reversed in y, bottom", {0, 842, 595, 0}, {595, 0}, {595, 842}},
      {"corners reversed both ways", {110, 220, 10, 20}, {110, 20}, {100, 200}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    PathPoint got = c.frame.to_svg_xy(c.user.x, c.user.y);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(c.frame.to_user(got), c.user);
  }
  PageFrame offset{10, 20, 110, 220};
  EXPECT_EQ(offset.width(), 100.0);
  EXPECT_EQ(offset.height(), 200.0);
  PageFrame reversed{110, 220, 10, 20};
  EXPECT_EQ(reversed.width(), -100.0);  // as written
  EXPECT_EQ(reversed.left(), 10.0);
  EXPECT_EQ(reversed.top(), 220.0);
}

TEST(ContentGeometry, PageFrameReadsTheMediaBox) {
  testing::PdfFixture fx;
  QPDFObjectHandle plain = fx.add_page("0 0 m", {10, 20, 110, 220.5});
  auto frame = page_frame(plain);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 100.0);
  EXPECT_EQ(frame->height(), 200.5);

  QPDFObjectHandle empty = fx.add_page("0 0 m", {});
  empty.replaceKey("/MediaBox", QPDFObjectHandle::newArray());
  EXPECT_FALSE(page_frame(empty));

  // Inherited from the page tree.
  QPDFObjectHandle inherited = fx.add_page("0 0 m", {});
  fx.pdf().getRoot().getKey("/Pages").replaceKey("/MediaBox", testing::PdfFixture::numbers({0, 0, 300, 400}));
  auto tree = page_frame(inherited);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->height(), 400.0);

  QPDFObjectHandle short_box = fx.add_page("0 0 m", {0, 0, 5});
  EXPECT_THROW(page_frame(short_box), ValueError);
  QPDFObjectHandle text_box = fx.add_page("0 0 m", {0, 0, 5, 5});
  text_box.getKey("/MediaBox").setArrayItem(2, QPDFObjectHandle::newString("x"));
  EXPECT_THROW(page_frame(text_box), ValueError);
}

TEST(ContentGeometry, CropBoxElseMediaBox) {
  testing::PdfFixture fx;
  using testing::PdfFixture;
  // The crop box wins, as written; box() gives it normalised.
  QPDFObjectHandle cropped = fx.add_page("0 0 m", {0, 0, 200, 300});
  cropped.replaceKey("/CropBox", PdfFixture::numbers({150, 250, 10, 20}));
  auto box = crop_or_media_box(cropped);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->llx, 150);
  EXPECT_EQ(box->box(), (geometry::Box{10, 20, 150, 250}));
  // An empty or null crop box falls back to the media box.
  QPDFObjectHandle empty = fx.add_page("0 0 m", {0, 0, 200, 300});
  empty.replaceKey("/CropBox", QPDFObjectHandle::newArray());
  EXPECT_EQ(crop_or_media_box(empty)->box(), (geometry::Box{0, 0, 200, 300}));
  empty.replaceKey("/CropBox", QPDFObjectHandle::newNull());
  EXPECT_EQ(crop_or_media_box(empty)->box(), (geometry::Box{0, 0, 200, 300}));
  // Both are inherited from the page tree.
  QPDFObjectHandle tree = fx.add_page("0 0 m", {0, 0, 200, 300});
  fx.pdf().getRoot().getKey("/Pages").replaceKey("/CropBox", PdfFixture::numbers({5, 5, 50, 60}));
  EXPECT_EQ(crop_or_media_box(tree)->box(), (geometry::Box{5, 5, 50, 60}));
  // A malformed crop box is an error, not a fallback.
  QPDFObjectHandle bad = fx.add_page("0 0 m", {0, 0, 200, 300});
  bad.replaceKey("/CropBox", QPDFObjectHandle::newInteger(3));
  EXPECT_THROW(crop_or_media_box(bad), ValueError);
  // Neither box: none.
  QPDFObjectHandle none = fx.add_page("0 0 m", {});
  none.removeKey("/MediaBox");
  fx.pdf().getRoot().getKey("/Pages").removeKey("/CropBox");
  EXPECT_FALSE(crop_or_media_box(none));
}

// The placed box's corner in the page frame: where a cut line (frame points)
// sits relative to the box a part is placed by.
TEST(ContentGeometry, PlacedBoxCornerIsInThePageFrame) {
  testing::PdfFixture fx;
  using testing::PdfFixture;
  struct Case {
    const char* name;
    std::vector<double> media;
    std::vector<double> crop;  // empty: none
    geometry::Point corner;
    double w, h;
  };
  const std::vector<Case> cases = {
      {"a media box at the origin", {0, 0, 150, 100}, {}, {0, 0}, 150, 100},
      {"a media box off the origin", {-20, -10, 130, 90}, {}, {0, 0}, 150, 100},
      {"a crop box inside it", {-20, -10, 130, 90}, {-14, -6, 118, 84}, {6, 6}, 132, 90},
      {"reversed corners", {130, 90, -20, -10}, {118, 84, -14, -6}, {6, 6}, 132, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QPDFObjectHandle page = fx.add_page("0 0 m", c.media);
    if (!c.crop.empty()) page.replaceKey("/CropBox", PdfFixture::numbers(c.crop));
    const std::optional<PlacedBox> b = placed_box(page);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->corner().x, c.corner.x);
    EXPECT_EQ(b->corner().y, c.corner.y);
    EXPECT_EQ(b->width(), c.w);
    EXPECT_EQ(b->height(), c.h);
    EXPECT_EQ(b->from_corner({30, 20}).x, 30 - c.corner.x);
    EXPECT_EQ(b->from_corner({30, 20}).y, 20 - c.corner.y);
  }
  QPDFObjectHandle none = fx.add_page("0 0 m", {});
  none.removeKey("/MediaBox");
  none.replaceKey("/CropBox", PdfFixture::numbers({0, 0, 10, 10}));
  EXPECT_FALSE(placed_box(none));
}

// /UserUnit: the placed box carries it for the readers that place the page
// by its size on paper; the page frame and the nesting road's placed box
// refuse a page whose unit is not a point, naming it, rather than place it
// at 1 / UserUnit of its size.
TEST(ContentGeometry, UserUnitIsCarriedOrRefusedByName) {
  testing::PdfFixture fx;
  QPDFObjectHandle page = fx.add_page("0 0 m", {-10, -10, 95, 66.5});
  page.replaceKey("/CropBox", testing::PdfFixture::numbers({0, 0, 85, 56.5}));
  page.replaceKey("/UserUnit", QPDFObjectHandle::newInteger(2));
  const std::optional<PlacedBox> placed = placed_box_with_user_unit(page);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->user_unit, 2.0);
  EXPECT_EQ(placed->width(), 85.0);
  EXPECT_EQ(placed->width_pt(), 170.0);
  EXPECT_EQ(placed->height_pt(), 113.0);
  for (auto reader : {+[](QPDFObjectHandle p) { (void)placed_box(p); }, +[](QPDFObjectHandle p) { (void)page_frame(p); }}) {
    try {
      reader(page);
      ADD_FAILURE() << "a page of /UserUnit 2 was read as points";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("/UserUnit 2 is not supported"), std::string::npos) << e.what();
    }
  }
  // A unit of 1, written or not, is a point.
  page.replaceKey("/UserUnit", QPDFObjectHandle::newReal("1.0"));
  EXPECT_EQ(placed_box(page)->width(), 85.0);
  page.removeKey("/UserUnit");
  EXPECT_EQ(placed_box(page)->user_unit, 1.0);
  for (const char* bad : {"0", "-1", "(2)", "/Two", "[2]"}) {
    SCOPED_TRACE(bad);
    page.replaceKey("/UserUnit", QPDFObjectHandle::parse(bad));
    EXPECT_THROW(placed_box_with_user_unit(page), ValueError);
    EXPECT_THROW(page_frame(page), ValueError);
  }
}

}  // namespace
}  // namespace quorvane::pdf
