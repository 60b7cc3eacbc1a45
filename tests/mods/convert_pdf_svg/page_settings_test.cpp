/*
 * Checks how raw page options become settings. The dpi rule is tested alone and again through
 * read(), which applies it to a whole options object, and to_json writes a zero dpi as 300 as
 * well.
 */
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_settings.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

TEST(PdfSvgPageSettings, NoDpiOrDpiZeroMeans300Everywhere) {
  EXPECT_EQ(pdf_svg_settings::image_area_dpi(0), 300);
  EXPECT_EQ(pdf_svg_settings::image_area_dpi(nullptr), 300);
  EXPECT_EQ(pdf_svg_settings::image_area_dpi(150.7), 150);
  // Beyond the range a clear error, not a truncated int.
  EXPECT_EQ(pdf_svg_settings::image_area_dpi(2400), 2400);
  // 4294967596 is 2^32 + 300, so cutting it to 32 bits would yield a plausible 300; the range must
  // be checked on the full value.
  for (Json bad : {Json(2401), Json(-72), Json(4294967596LL)}) {
    EXPECT_THROW(pdf_svg_settings::image_area_dpi(bad), ValueError) << bad;
    EXPECT_THROW(pdf_svg_settings::read(Json{{"image_area_dpi", bad}}), ValueError) << bad;
  }
  const auto absent = pdf_svg_settings::read(Json::object());
  EXPECT_FALSE(absent.fallback_image_area);
  EXPECT_EQ(absent.image_area_dpi, 300);
  EXPECT_EQ(pdf_svg_settings::read(Json::array({true})).image_area_dpi, 300);  // no object: defaults
  // Text and numbers are converted: "72" gives 72 and 1 counts as true.
  const auto given = pdf_svg_settings::read(Json{{"image_area_dpi", "72"}, {"fallback_image_area", 1}});
  EXPECT_TRUE(given.fallback_image_area);
  EXPECT_EQ(given.image_area_dpi, 72);
  EXPECT_EQ(to_json(pdf_svg_settings::to_json({true, 0})), "{\"fallback_image_area\": true, \"image_area_dpi\": 300}");
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
