#include "quorvane_tool/core/settings_table.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/pdf_svg_settings.hpp"

namespace quorvane {
namespace {

using settings::Kind;

TEST(SettingsTable, EachKindReadsAsItsCallersDo) {
  struct Case {
    Kind kind;
    Json raw;
    const char* expected;
  };
  const Case cases[] = {
      {Kind::real, 3, "3.0"},          {Kind::real, "2.5", "2.5"},       {Kind::integer, 300.9, "300"},
      {Kind::truth, "false", "true"},  {Kind::truth, 0, "false"},        {Kind::text, nullptr, "\"None\""},
      {Kind::real_or_zero, "", "0.0"}, {Kind::real_or_zero, 2, "2.0"},   {Kind::real_or_none, 0, "0.0"},
      {Kind::real_or_none, nullptr, "null"}, {Kind::real_if_set, 0, "null"}, {Kind::real_if_set, "50", "50.0"},
      {Kind::as_given, "[1]", "\"[1]\""},   {Kind::whole_or_default, 0, "300"},
      {Kind::whole_or_default, nullptr, "300"}, {Kind::whole_or_default, "150", "150"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_json(c.raw));
    EXPECT_EQ(to_json(settings::read_value(c.kind, c.raw, 300)), c.expected);
  }
  EXPECT_THROW(settings::read_value(Kind::real, "abc"), Error);
  EXPECT_THROW(settings::read_value(Kind::whole_or_default, "abc", 300), Error);
}

TEST(PdfSvgPageSettings, NoDpiOrDpiZeroMeans300Everywhere) {
  EXPECT_EQ(pdf_svg_settings::image_area_dpi(0), 300);
  EXPECT_EQ(pdf_svg_settings::image_area_dpi(nullptr), 300);
  EXPECT_EQ(pdf_svg_settings::image_area_dpi(150.7), 150);
  // Beyond the range a clear error, not a truncated int.
  EXPECT_EQ(pdf_svg_settings::image_area_dpi(2400), 2400);
  for (Json bad : {Json(2401), Json(-72), Json(4294967596LL)}) {
    EXPECT_THROW(pdf_svg_settings::image_area_dpi(bad), ValueError) << bad;
    EXPECT_THROW(pdf_svg_settings::read(Json{{"image_area_dpi", bad}}), ValueError) << bad;
  }
  const auto absent = pdf_svg_settings::read(Json::object());
  EXPECT_FALSE(absent.fallback_image_area);
  EXPECT_EQ(absent.image_area_dpi, 300);
  EXPECT_EQ(pdf_svg_settings::read(Json::array({true})).image_area_dpi, 300);  // no object: defaults
  const auto given = pdf_svg_settings::read(Json{{"image_area_dpi", "72"}, {"fallback_image_area", 1}});
  EXPECT_TRUE(given.fallback_image_area);
  EXPECT_EQ(given.image_area_dpi, 72);
  EXPECT_EQ(to_json(pdf_svg_settings::to_json({true, 0})), "{\"fallback_image_area\": true, \"image_area_dpi\": 300}");
}

}  // namespace
}  // namespace quorvane
