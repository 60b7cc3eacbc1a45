#pragma once
// Background removal of queued raster jobs: a segmentation model cuts each
// job's image out, the alpha is cleaned against the original colours, and the
// result is written to <job folder>/derived/rembg/<stem>_rembg.png.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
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

// The handler of conversion type "remove_background_image_bulk": reads the
// request once and runs `step` (run_bulk; a test passes a stand-in) with it.
using BulkStep = std::function<int(const BulkRequest&)>;
ConvertFn remove_background_image_bulk_handler(BulkStep step);

// Turns the request's `jobs` / `job_ids` / `job_id` into jobs to run and
// pre-built failure results, both in request order.
std::pair<std::vector<Json>, std::vector<Json>> build_jobs(
    const std::optional<std::filesystem::path>& hotfolder, const Json& args);
std::pair<std::vector<Json>, std::vector<Json>> build_jobs(
    const std::optional<std::filesystem::path>& hotfolder, const Json& jobs, const Json& job_ids,
    const Json& job_id);

// The job folder's source image (original.<ext>), or nullopt.
std::optional<std::filesystem::path> find_original_image(const std::filesystem::path& folder);

// One job: its background-removal result (never throws for a job's failure).
// What process_one checks of a job's image before the model: decodable,
// within the pixel limit, at least 3 x 3 pixels; with `need_opaque_art`
// (a sticker is to be cut from it) also some pixel above the cut line's
// alpha threshold.
struct ImageChecks {
  bool need_opaque_art = false;
};
Json process_one(const Json& job, const ImageChecks& checks = {});

// Cleans a model cut-out (PNG bytes) against the original image's colours;
// returns new PNG bytes, or `png_bytes` itself when it cannot or need not.
std::string gate_rembg_alpha(const std::string& png_bytes, const std::filesystem::path& orig_path,
                              double thresh, std::int64_t high = 128);

// Result and event lines: one whole "PYMSG" line per call, non-ASCII as itself.
void emit(const Json& payload);
void emit_job_result(const Json& res, const std::string& phase = "");
// One diagnostic line on standard error.
void log_diagnostic(const std::string& text);

// Selects the model of a batch: `model` when it names a valid model, else "u2net".
std::string select_model(const Json& model);
void set_selected_model(const std::string& model);
std::string selected_model();

void register_remove_background(ModuleRegistry& registry);

}  // namespace quorvane::remove_background
