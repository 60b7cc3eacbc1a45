/*
 * Searches SVG text with one regular expression for the transform element and converts its three
 * captured number tokens into an SvgUnitTransform, whose methods then map SVG coordinates to page
 * points.
 */
#include "quorvane_tool/svg/cutline_meta.hpp"

#include <string>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/regex.hpp"

namespace quorvane::svg {

namespace {

// The number token of path text, ASCII digits only.
constexpr std::string_view kNum = R"([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)";

const Regex& transform_pattern() {
  static const Regex re("<transform\\s+scale=\"(" + std::string(kNum) + ")\"\\s+translate=\"(" +
                        std::string(kNum) + "),\\s*(" + std::string(kNum) + ")\"");
  return re;
}

}  // namespace

std::optional<SvgUnitTransform> find_unit_transform(std::string_view svg_text) {
  auto m = transform_pattern().search(svg_text);
  if (!m) return std::nullopt;
  SvgUnitTransform t{number_token_value(m->groups[1]), number_token_value(m->groups[2]),
                     number_token_value(m->groups[3])};
  // Negating the comparison refuses a NaN scale as well as zero, since x_pt and y_pt divide by it.
  if (!(t.scale > 0.0)) return std::nullopt;
  return t;
}

}  // namespace quorvane::svg
