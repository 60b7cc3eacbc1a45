#pragma once
#include "quorvane_tool/mods/convert_pdf_svg_flatten/polyline.hpp"

namespace quorvane::simplify {
using Point = flatten::Point;
}  // namespace quorvane::simplify
