// A job SVG through the polygon JSON step: every path sampled, holes told
// apart, rings simplified by GEOS, the JSON text written.
#include <exception>
#include <filesystem>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/svg_polygon.hpp"

QV_FUZZ_TARGET(svg_polygon_sampling) {
  namespace fs = std::filesystem;
  using namespace quorvane::convert_svg_polygon;
  static const fs::path dir = [] {
    quorvane::xml::init_xml();
    return quorvane::fuzz::scratch_folder("svg_polygon_sampling");
  }();
  const fs::path in = dir / "in.svg";
  if (!quorvane::fuzz::write_input(in, data, size)) return 0;
  const quorvane::fuzz::QuietOutput quiet;
  try {
    // Few samples a segment: the budget of one file stays what it is, but
    // each run stays short.
    const PolygonData polygons = svg_to_polygon("job", in, 0.5, 6);
    polygon_json_text(polygons);
  } catch (const std::exception&) {
    // OSError, ParseError and ValueError are the documented failures.
  }
  return 0;
}
