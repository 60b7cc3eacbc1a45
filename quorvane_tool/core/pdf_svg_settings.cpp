/*
 * Reads page settings from JSON and writes them back through one shared field table, so both
 * directions agree on keys, kinds and defaults, while the range of the resolution is checked on
 * reading only.
 */
#include "quorvane_tool/core/pdf_svg_settings.hpp"

#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/settings_table.hpp"

namespace quorvane::pdf_svg_settings {

namespace {

const std::vector<settings::Field>& fields() {
  static const std::vector<settings::Field> table = {
      {"fallback_image_area", settings::Kind::truth, false},
      {"image_area_dpi", settings::Kind::whole_or_default, kDefaultImageAreaDpi},
  };
  return table;
}

std::int64_t checked_dpi(std::int64_t dpi) { return require_int_range(dpi, "image_area_dpi", 1, kMaxImageAreaDpi); }

}  // namespace

std::int64_t image_area_dpi(const Json& value) {
  // Uses the same kind and default as the table's image_area_dpi row. Change both together, or a
  // lone value and a whole options object would be read differently.
  return checked_dpi(
      settings::read_value(settings::Kind::whole_or_default, value, kDefaultImageAreaDpi).get<std::int64_t>());
}

PageSettings read(const Json& options) {
  const Json v = settings::read_fields(fields(), options);
  return PageSettings{v["fallback_image_area"].get<bool>(), checked_dpi(v["image_area_dpi"].get<std::int64_t>())};
}

Json to_json(const PageSettings& s) {
  return settings::read_fields(fields(), Json{{"fallback_image_area", s.fallback_image_area},
                                              {"image_area_dpi", s.image_area_dpi}});
}

}  // namespace quorvane::pdf_svg_settings
