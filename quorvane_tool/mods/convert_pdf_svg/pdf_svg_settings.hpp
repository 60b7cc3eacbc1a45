#pragma once
// The PDF-to-SVG page settings: whether a page without a cut line gets one
// from its image area, and at what resolution. One table, read where a
// request or a task brings them in and written where a task carries them on,
// so the rule "no dpi, or dpi 0, means 300" is made in one place.

#include <cstdint>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::convert_pdf_svg::pdf_svg_settings {

inline constexpr std::int64_t kDefaultImageAreaDpi = 300;
// Above it a ValueError (the raster's pixel bound refuses large pages well
// before that); below 1 too, once 0 has become the default.
inline constexpr std::int64_t kMaxImageAreaDpi = 2400;

struct PageSettings {
  bool fallback_image_area = false;
  std::int64_t image_area_dpi = kDefaultImageAreaDpi;
};

// An image_area_dpi value: truncated; null, zero and other false values give
// 300; outside 1 to kMaxImageAreaDpi a ValueError. A value that holds no
// number is the argument readers' error.
std::int64_t image_area_dpi(const Json& value);

// The settings from an options object (absent members at their defaults, an
// options value that is no object as all defaults), and their JSON form
// {"fallback_image_area": …, "image_area_dpi": …}.
PageSettings read(const Json& options);
Json to_json(const PageSettings& settings);

}  // namespace quorvane::convert_pdf_svg::pdf_svg_settings
