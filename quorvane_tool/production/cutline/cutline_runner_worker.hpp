#pragma once
// The job worker: one cut-line task, from the job's paths to its summary.

#include <filesystem>
#include <optional>
#include <string>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"

namespace quorvane::production::cutline {

// Adds the job worker under kWorkerFnName (and, with the diagnostic workers
// on, the stand-in under kFakeWorkerFnName) to `workers`, so that worker
// processes, whose start-up registers every module, find it. Every module
// that runs the worker registers it.
void register_job_workers(WorkerRegistry& workers);

struct JobPaths {
  std::filesystem::path input_image;  // queued/<id>/derived/rembg/original_rembg.png
  std::filesystem::path output_dir;   // queued/<id>/derived/svg
  std::filesystem::path output_svg;   // output_dir/<id>.svg
  std::filesystem::path job_dir;      // queued/<id>
  std::filesystem::path pdf;          // job_dir/original.pdf
  std::filesystem::path summary;      // job_dir/<id>.json
};

// The paths of job `job_id` under `hotfolder`; the id must be a plain name
// (ValueError otherwise).
JobPaths job_paths(const std::filesystem::path& hotfolder, const std::string& job_id);

// The resolution check for an image of width × height pixels: the seven-field
// dpi_check record. `target_size_mm` and `dpi` are kept as they arrived.
Json dpi_check_record(int width, int height, const Json& target_size_mm, const Json& dpi);
// The warning line written when the check finds the resolution insufficient.
std::string dpi_warning_line(const std::string& job_id, const Json& check);

// The generator's keyword arguments, in order.
Json generator_kwargs(const JobPaths& paths, const Json& params);

// The job summary object for a record whose generation succeeded.
Json job_summary(const std::string& job_id, const Json& params, const Json& record,
                 const std::optional<Json>& dpi_check);

// One task through `generate`. Errors of the worker's own steps (a malformed
// task, an id that is no plain name, a summary that cannot be written)
// propagate; the pool turns them into the job's failure.
Json process_job_with(const Json& task, const CutlineGenerator& generate);

}  // namespace quorvane::production::cutline
