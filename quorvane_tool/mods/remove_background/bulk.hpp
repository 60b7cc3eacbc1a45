#pragma once
// A batch of background removals: its request table and its run.

#include <filesystem>
#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/settings_table.hpp"

namespace quorvane::remove_background {

// A remove_background_image_bulk request, as given: each value is checked
// where the batch uses it.
struct BulkRequest {
  Json model;
  Json jobs;
  Json job_ids;
  Json job_id;
  Json skip_rembg_alpha_percent = 0;
  Json color_gate_thresh = 20.0;
  Json color_gate_high = 128;
  Json max_workers;
  // Where the jobs are: the hot folder, read apart from the table.
  std::filesystem::path hotfolder;
};
using RequestSetting = settings::RequestMember<BulkRequest>;
std::span<const RequestSetting> request_settings();

// Entry of `remove_background_image_bulk`: runs the jobs `args` names under
// `hotfolder` on a thread pool, prints one line per job and the final
// "remove_background_done" line. Returns 0 when every job succeeded.
int process_bulk(const std::filesystem::path& hotfolder, const Json& args);
int run_bulk(const BulkRequest& request);

}  // namespace quorvane::remove_background
