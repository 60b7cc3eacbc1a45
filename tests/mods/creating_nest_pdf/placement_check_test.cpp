#include "quorvane_tool/mods/creating_nest_pdf/placement_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::creating_nest_pdf {
namespace {

std::vector<Point> ring(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The matrix takes the page's user space to the sheet's top-left frame as
// the placement draws the page: its box's corner on the target point, turned
// clockwise on the sheet; a media box off the origin and a crop box inside
// it move the corner, not the drawing.
TEST(ComposedPageMatrix, PageUserSpaceToTheSheetAsPlaced) {
  auto doc = pdf::new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [100 200 300 300] /CropBox [110 210 290 290] >>"));
  const double sheet_h = 1000;
  struct Case {
    double rot;
    Point user, sheet;
  };
  const Case cases[] = {
      // The crop box's top-left (110, 290) lands on the target (50, 40).
      {0, {110, 290}, {50, 40}},
      {0, {290, 210}, {230, 120}},
      // A quarter turn: the box's bottom-left corner comes to the top-left.
      {90, {110, 210}, {50, 40}},
      {90, {110, 290}, {130, 40}},
      {180, {290, 210}, {50, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rot);
    const Point got = geometry::apply(composed_page_matrix(page, sheet_h, 50, 40, c.rot), c.user);
    EXPECT_NEAR(got.x, c.sheet.x, 1e-5);
    EXPECT_NEAR(got.y, c.sheet.y, 1e-5);
  }
}

// An explicit cut decides; the fallback's strokes (perhaps art) decide only
// when they fit, else the job's outline of the page does.
TEST(PlacementDistance, WhatAPlacementIsMeasuredBy) {
  const std::vector<Point> nested = ring(0, 0, 100, 50);
  const geometry::Affine id = geometry::kIdentity;
  auto closed = [](std::vector<Point> r) {
    r.push_back(r.front());
    return r;
  };
  PageCutLines fits{{closed(ring(0, 0, 100, 50))}, false, std::nullopt};
  EXPECT_NEAR(placement_distance(fits, id, nested), 0.0, 1e-12);
  EXPECT_NEAR(placement_distance(fits, geometry::translate(12, 0), nested), 12.0, 1e-12);

  PageCutLines art_strokes{{closed(ring(20, 10, 40, 30))}, true, closed(ring(0, 0, 100, 50))};
  EXPECT_NEAR(placement_distance(art_strokes, id, nested), 0.0, 1e-12);
  art_strokes.job_outline.reset();
  EXPECT_GT(placement_distance(art_strokes, id, nested), 20.0);

  PageCutLines moved_cut{{closed(ring(20, 0, 120, 50))}, false, closed(ring(0, 0, 100, 50))};
  EXPECT_NEAR(placement_distance(moved_cut, id, nested), 20.0, 1e-12);

  PageCutLines outline_only{{}, false, closed(ring(0, 0, 100, 50))};
  EXPECT_NEAR(placement_distance(outline_only, id, nested), 0.0, 1e-12);
  EXPECT_TRUE(std::isinf(placement_distance(PageCutLines{}, id, nested)));
}

}  // namespace
}  // namespace quorvane::creating_nest_pdf
