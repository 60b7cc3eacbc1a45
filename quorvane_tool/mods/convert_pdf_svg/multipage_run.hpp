#pragma once
// Every selected page of one PDF into its own SVG, in a page pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"

namespace quorvane::convert_pdf_svg {

struct MultipageParams {
  std::string job_id;
  std::filesystem::path pdf_path;
  std::filesystem::path output_dir;  // must exist
  double ratio = 1.0;
  Json layer_name;  // null: every layer
  std::string merge_mode = std::string(MERGE_MODE);
  std::optional<std::int64_t> num_workers;  // nullopt: logical processors
  std::optional<std::pair<std::int64_t, std::int64_t>> page_range;  // [start, end) from 0
  Json opts = Json::object();
  WorkerLaunchSettings workers;
};

// Every selected page into <job_id>_page_<n>.svg, in a page pool when two or
// more workers are allowed. True when at least one page succeeded; a page
// whose worker died counts as failed.
bool convert_pdf_to_svg_multipage(const MultipageParams& params);

}  // namespace quorvane::convert_pdf_svg
