// A whole cut-line SVG through the strict simplifier's polygon rewrite (with
// the adaptive offset) and its path-preserving variant.
#include <exception>
#include <filesystem>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/simplify_path/svg_polygon_rewrite.hpp"

QV_FUZZ_TARGET(polygon_rewrite) {
  namespace fs = std::filesystem;
  using namespace quorvane::simplify_path;
  static const fs::path dir = [] {
    quorvane::xml::init_xml();
    return quorvane::fuzz::scratch_folder("polygon_rewrite");
  }();
  const fs::path in = dir / "in.svg";
  if (!quorvane::fuzz::write_input(in, data, size)) return 0;
  const quorvane::fuzz::QuietOutput quiet;
  PolygonRewriteOptions options;
  options.output_path = dir / "out.svg";
  options.bezier_samples = 8;
  options.line_epsilon = 0.1;
  options.offset_px = 0.25;
  options.offset_k = 1.5;
  options.offset_adaptive = true;
  options.max_points = 200'000;  // keep one run small
  try {
    convert_svg_paths_to_polygons(in, options);
  } catch (const std::exception&) {
    // OSError, ParseError and ValueError are the documented failures.
  }
  try {
    simplify_svg_paths(in, dir / "simplified.svg", 8, 0.1, 3);
  } catch (const std::exception&) {
  }
  return 0;
}
