/*
 * Moves the page settings between JSON and PageSettings through one member table, which both read
 * and to_json use. Reading ends with the range check; writing puts the default in for 0 but checks
 * no range.
 */
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_settings.hpp"

#include <span>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/settings_table.hpp"

namespace quorvane::convert_pdf_svg::pdf_svg_settings {

namespace {

std::int64_t whole_dpi(const Json& v) { return settings::whole_or(v, kDefaultImageAreaDpi); }

std::span<const settings::Member<PageSettings>> table() {
  using S = PageSettings;
  static const settings::Member<S> members[] = {
      settings::member("fallback_image_area", &S::fallback_image_area),
      settings::member("image_area_dpi", &S::image_area_dpi, whole_dpi),
  };
  return members;
}

std::int64_t checked_dpi(std::int64_t dpi) { return require_int_range(dpi, "image_area_dpi", 1, kMaxImageAreaDpi); }

}  // namespace

std::int64_t image_area_dpi(const Json& value) { return checked_dpi(whole_dpi(value)); }

PageSettings read(const Json& options) {
  PageSettings s;
  settings::fill(table(), s, options);
  // Checked after the fill, when a 0 has already become 300 and so is not refused as below 1.
  s.image_area_dpi = checked_dpi(s.image_area_dpi);
  return s;
}

Json to_json(const PageSettings& s) {
  PageSettings written = s;
  // A struct filled in code may hold 0, which is written as 300.
  written.image_area_dpi = whole_dpi(s.image_area_dpi);
  return settings::to_json(table(), written);
}

}  // namespace quorvane::convert_pdf_svg::pdf_svg_settings
