#pragma once
// The cut preview: the cut layer's paths of a laser cut PDF as an overlay SVG.

#include <filesystem>
#include <string>
#include <utility>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::production::finishing {

// The overlay SVG of the cut layer's paths and its {"paths", "box"}; a set
// `run_id` is written on the root element as data-run-id.
std::pair<std::string, Json> cut_preview_svg(const std::filesystem::path& cut_pdf_path, const std::string& run_id);
// Writes the overlay SVG of the cut layer's paths (through a temporary file).
Json write_cut_preview_svg(const std::filesystem::path& cut_pdf_path, const std::filesystem::path& svg_path);

}  // namespace quorvane::production::finishing
