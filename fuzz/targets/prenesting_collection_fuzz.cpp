// A job's flattened SVG through the whole pre-nesting run: the collection
// with its area metadata, the row layout under the area cap, and the
// nesting input SVG and result file it writes.
#include <exception>
#include <filesystem>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/pre_nesting_svg.hpp"

QV_FUZZ_TARGET(prenesting_collection) {
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    quorvane::xml::init_xml();
    const fs::path d = quorvane::fuzz::scratch_folder("prenesting_collection");
    fs::create_directories(d / "queued" / "job" / "derived" / "svg");
    return d;
  }();
  if (!quorvane::fuzz::write_input(dir / "queued/job/derived/svg/job_flattened.svg", data, size)) return 0;
  const quorvane::fuzz::QuietOutput quiet;
  quorvane::pre_nesting_svg::RunParams params;
  params.get_uuid = "run";
  params.hotfolder_path = dir.string();
  params.svg_width = 82.2;
  params.svg_height = 53.9;
  params.area_limit_ratio = 0.65;
  params.item_quantity = "[{\"uuid\": \"job\", \"quantity\": 2}]";
  try {
    quorvane::pre_nesting_svg::svg_polygon_nesting(params);
  } catch (const std::exception&) {
    // Failures of the finishing steps leave the run as errors.
  }
  return 0;
}
