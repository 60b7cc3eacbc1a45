// Path data text as the cut-line SVG code scales, moves, boxes and measures it.
#include <exception>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"

QV_FUZZ_TARGET(path_text) {
  using namespace quorvane::convert_pdf_svg;
  std::string_view d = quorvane::fuzz::as_text(data, size);
  try {
    quorvane::scan_numbers(d);
    scale_path_d(d, 0.5);
    translate_d(d, 3.25, -7.5);
    bbox_from_d_strings(d);
    compute_path_area_pt2(d, 8);
  } catch (const std::exception&) {
    // ValueError for text that holds no usable path.
  }
  return 0;
}
