#pragma once
// The cut-line step of raster jobs (conversion type creating_cutting_line):
// the request entry, the job pool and the job worker. The module keeps no
// state between calls.

#include <functional>
#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"

namespace quorvane::creating_cutline {

// The request entry: `args` is the request's whole argument object
// (hotfolder, jobs, option, num_workers, iccFilePath, sRGBPath). The profile
// paths go into the option as cmyk_icc_path / srgb_icc_path. Returns 1 when the
// hot folder or the job list is missing, else the result of process_jobs.
// Errors propagate to the handler.
int process_cutline(const Json& args);

// The request entry's settings, each as the request gives it (checked and
// converted by the step).
struct CutlineRequest {
  Json hotfolder = "";
  Json jobs = Json::array();
  Json option = Json::object();
  Json num_workers;
  Json icc_file_path;  // iccFilePath
  Json srgb_path;      // sRGBPath
};

// The request entry for `request`, as above.
int process_cutline(const CutlineRequest& request);

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read.
using RequestSetting = settings::RequestMember<CutlineRequest>;
std::span<const RequestSetting> request_settings();

// The handler of conversion type "creating_cutting_line": reads the request
// once and runs `step` (process_cutline; a test passes a stand-in) with it.
using CutlineStep = std::function<int(const CutlineRequest&)>;
ConvertFn creating_cutting_line_handler(CutlineStep step);

// Runs one cut-line task per job entry with a job_id in worker processes and
// prints the ✓/✗ lines, a PYMSG line per succeeded job and the batch summary.
// `num_workers` null: one worker per logical processor, at most one per task.
// 0 when every task succeeded (or `jobs` is empty), else 1.
int process_jobs(const Json& hotfolder, const Json& jobs, const Json& option = nullptr,
                 const Json& num_workers = nullptr);

// One task [job_id, hotfolder, params] through the single-image generator:
// the completed cut-line result record. Runs in a worker process.
Json worker_process_job(const Json& task);

// The module adds no command of its own.
HandlerTable get_commands();

// Registers the module (entries process_cutline, process_jobs,
// worker_process_job) and the job worker for worker processes.
void register_creating_cutline(ModuleRegistry& registry);

}  // namespace quorvane::creating_cutline
