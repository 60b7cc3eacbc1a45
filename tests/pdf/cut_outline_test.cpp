#include "quorvane_tool/pdf/cut_paint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::pdf {
namespace {

using geometry::Point;

// A page drawing `content`, with /L0 the layer "CutContour", /L1 "Design",
// /CS0 a Separation CutContour and /Fm0 a form (its /Matrix moves it by
// (100, 50)) stroking a 10 x 10 box.
CutOutlines outlines_of(const std::string& content) {
  auto doc = new_document();
  auto indirect = [&](const char* d) { return doc->makeIndirectObject(QPDFObjectHandle::parse(d)); };
  QPDFObjectHandle resources = QPDFObjectHandle::parse(
      "<< /ColorSpace << /CS0 [/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
      "/C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>] >> >>");
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  props.replaceKey("/L0", indirect("<< /Type /OCG /Name (CutContour) >>"));
  props.replaceKey("/L1", indirect("<< /Type /OCG /Name (Design) >>"));
  resources.replaceKey("/Properties", props);
  QPDFObjectHandle form = QPDFObjectHandle::newStream(doc.get(), "0 0 10 10 re S");
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
  form.getDict().replaceKey("/Matrix", QPDFObjectHandle::parse("[1 0 0 1 100 50]"));
  resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  resources.getKey("/XObject").replaceKey("/Fm0", form);
  QPDFObjectHandle page = indirect("<< /Type /Page /MediaBox [0 0 300 300] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), content));
  return cut_outlines(page, CutNames());
}

TEST(CutOutlines, TheCutPathsInPageSpace) {
  // A box in the cut layer, under a matrix that doubles and moves it.
  CutOutlines o = outlines_of("1 0 0 rg 0 0 300 300 re f q 2 0 0 2 10 20 cm /OC /L0 BDC 0 0 5 5 re S EMC Q");
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_FALSE(o.fallback);
  EXPECT_THAT(o.lines[0], ::testing::ElementsAre(Point{10, 20}, Point{20, 20}, Point{20, 30}, Point{10, 30},
                                                 Point{10, 20}));
  // A form drawn inside the layer, through its /Matrix; art elsewhere is left out.
  o = outlines_of("/OC /L1 BDC 0 0 50 50 re S EMC /OC /L0 BDC /Fm0 Do EMC");
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].front(), (Point{100, 50}));
  EXPECT_EQ(o.lines[0][2], (Point{110, 60}));
  // A cut spot colour outside any layer; q and Q bound the matrix.
  o = outlines_of("q 1 0 0 1 5 5 cm Q /CS0 CS 1 SCN 0 0 m 10 0 l S");
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_THAT(o.lines[0], ::testing::ElementsAre(Point{0, 0}, Point{10, 0}));
}

TEST(CutOutlines, CurvesAreFlattenedCloseToTheCurve) {
  // A quarter circle of radius 100 about the origin.
  const CutOutlines o = outlines_of("/OC /L0 BDC 100 0 m 100 55.228475 55.228475 100 0 100 c S EMC");
  ASSERT_EQ(o.lines.size(), 1u);
  ASSERT_GT(o.lines[0].size(), 10u);
  for (const Point& p : o.lines[0]) EXPECT_NEAR(std::hypot(p.x, p.y), 100.0, 0.03);
  EXPECT_EQ(o.lines[0].back(), (Point{0, 100}));
}

TEST(CutOutlines, StrokesOutsideLayersOnlyWhenThereIsNoExplicitCut) {
  CutOutlines o = outlines_of("0 0 1 rg 0 0 50 50 re f 0 0 0 RG 5 5 20 20 re S /OC /L1 BDC 1 1 m 9 9 l S EMC");
  EXPECT_TRUE(o.fallback);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0].front(), (Point{5, 5}));
  o = outlines_of("5 5 20 20 re S /OC /L0 BDC 0 0 1 1 re S EMC");
  EXPECT_FALSE(o.fallback);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0][2], (Point{1, 1}));
  EXPECT_TRUE(outlines_of("0 0 1 rg 0 0 50 50 re f").lines.empty());
}

}  // namespace
}  // namespace quorvane::pdf
