#pragma once
// The run over a hot folder's queue.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"

namespace quorvane::convert_pdf_svg {

struct QueueRunParams : ConversionSettings {
  std::filesystem::path hotfolder_path;
  std::optional<std::int64_t> num_workers_per_pdf;
  std::optional<std::int64_t> num_folder_workers;  // nullopt: logical processors
  WorkerLaunchSettings workers;
};

struct QueueRunResult {
  std::int64_t success_count = 0;
  std::int64_t fail_count = 0;
  bool queue_found = true;  // false: <hotfolder>/queued does not exist
};

// The run. Errors outside the jobs (listing, pool start) leave it.
QueueRunResult process_all_queued_folders(const QueueRunParams& params);

}  // namespace quorvane::convert_pdf_svg
