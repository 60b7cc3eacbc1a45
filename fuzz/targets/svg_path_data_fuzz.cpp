// SVG path data as the flattener reads it. A first line "#decimals=N" picks
// the rounding (the rest is the path data), so rounding edge cases can be
// kept in the corpus.
#include <charconv>
#include <exception>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/path_data.hpp"

QV_FUZZ_TARGET(svg_path_data) {
  std::string_view d = quorvane::fuzz::as_text(data, size);
  std::int64_t decimals = 3;
  if (d.starts_with("#decimals=")) {
    const std::size_t eol = d.find('\n');
    const std::string_view n = d.substr(10, eol == std::string_view::npos ? std::string_view::npos : eol - 10);
    std::from_chars(n.data(), n.data() + n.size(), decimals);
    d = eol == std::string_view::npos ? std::string_view() : d.substr(eol + 1);
  }
  try {
    quorvane::convert_pdf_svg_flatten::parse_path_to_polys(d, 0.05, 0.1, 0.03, decimals);
  } catch (const std::exception&) {
    // ValueError for path data that cannot be read.
  }
  return 0;
}
