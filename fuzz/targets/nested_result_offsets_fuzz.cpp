// The host's nesting result as the offset calculator reads it, and a
// flattened SVG as it reads the part outlines, with the offsets worked out.
#include <exception>
#include <filesystem>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"

QV_FUZZ_TARGET(nested_result_offsets) {
  namespace fs = std::filesystem;
  using namespace quorvane::calculate_offset_pos;
  static const fs::path dir = [] {
    quorvane::xml::init_xml();
    return quorvane::fuzz::scratch_folder("nested_result_offsets");
  }();
  const fs::path in = dir / "nested_result.svg";
  if (!quorvane::fuzz::write_input(in, data, size)) return 0;
  const quorvane::fuzz::QuietOutput quiet;
  try {
    const NestedScan scan = parse_nested_result(in);
    if (const auto outline = parse_flattened_svg(in)) {
      const auto points = outline_points_pt(*outline);
      if (!points.empty()) {
        calculate_offset(outline->pdf_w, outline->pdf_h, points, 90.0);
        for (const NestedItem& item : scan.items) calculate_offset(outline->pdf_w, outline->pdf_h, points, item.rotate);
      }
    }
  } catch (const std::exception&) {
    // ValueError is the documented failure.
  }
  return 0;
}
