#pragma once
// The nesting input SVG of a row arrangement.

#include <string>

#include "quorvane_tool/mods/pre_nesting_svg/row_arrangement.hpp"

namespace quorvane::pre_nesting_svg {

// The nesting input SVG of `layout` on a canvas of width x height.
std::string prenesting_svg(const Arrangement& layout, double width, double height);

}  // namespace quorvane::pre_nesting_svg
