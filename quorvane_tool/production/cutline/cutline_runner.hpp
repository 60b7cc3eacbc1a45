#pragma once
// The cut-line job runner: one cut-line task per queued raster job, run in
// worker processes, each job reported as it finishes and the batch at the end.
//
// A task is the triple [job_id, hotfolder, params]; params are the 26 cut-line
// settings built once per request (cutline_params). The worker
// (worker_process_job) checks the job's image and its resolution, calls the
// single-image generator, completes the generator's record and, for a job that
// asked for the layered PDF, writes <job folder>/<job_id>.json.
//
// Sound behaviour kept beyond the plain rules:
// - job ids pass require_plain_name before any path is built;
// - a job that asked for the PDF and got none is a failed job (its summary
//   says "failed");
// - the summary is replaced atomically;
// - tasks with the same job id run one after the other, never at once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/worker_registry.hpp"

namespace quorvane::production::cutline {

// Name under which worker processes find the job worker.
inline constexpr const char* kWorkerFnName = "quorvane_tool.mods.creating_cutline._worker_process_job";
// Same worker over a stand-in generator (added only with QUORVANE_TEST_WORKERS=1).
inline constexpr const char* kFakeWorkerFnName = "_test.creating_cutline.fake_job";

// The single-image generator: the 35 keyword arguments in, the cut-line
// result record out; it never throws for a job's failure.
using CutlineGenerator = std::function<Json(const Json& kwargs)>;

// The generator that worker processes use.
Json call_create_cutline_single(const Json& kwargs);

// A stand-in generator for tests and benchmarks: writes small SVG, flattened
// SVG and PDF files and answers like the real one. The job id (the SVG's stem)
// steers it: "fail*" reports a failed generation, "nopdf*" a failed PDF step,
// "raise*" throws RuntimeError, "crash*" kills the process with SIGSEGV,
// "slow*" fails when another run of the same job overlaps it.
Json fake_cutline_generator(const Json& kwargs);

// Adds the job worker under kWorkerFnName (and, with the diagnostic workers
// on, the stand-in under kFakeWorkerFnName) to `workers`, so that worker
// processes, whose start-up registers every module, find it. Every module
// that runs the worker registers it.
void register_job_workers(WorkerRegistry& workers);

// ---- Parameters (pure) ----

// The 26 cut-line parameters from the request's option object, converted
// (float, integer, truth value, text). Errors of a conversion propagate.
Json cutline_params(const Json& option);

// The standard-error start lines for `entry_count` job entries.
std::vector<std::string> start_lines(const Json& hotfolder, std::size_t entry_count,
                                     const Json& params);

// Worker processes for `tasks` tasks: `num_workers` null means the smaller of
// `cpus` and `tasks`; the result is clamped to 1..tasks.
std::size_t worker_count(const Json& num_workers, std::size_t tasks, std::size_t cpus);

// Groups task positions into rounds in which no job id appears twice; round k
// holds the k-th occurrence of every id, in task order.
std::vector<std::vector<std::size_t>> rounds_by_job_id(const std::vector<Json>& tasks);

// ---- Worker: one task ----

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

// ---- Job pool ----

struct PoolSettings {
  std::string worker_fn = kWorkerFnName;
  std::filesystem::path executable;    // empty: this program
  std::vector<std::string> extra_env;  // for the worker processes
  std::size_t cpus = 0;                // 0: the machine's logical processors
};

// Runs the jobs and writes their lines; 0 when every task succeeded (or the
// job list is empty), 1 otherwise.
int run_jobs(const Json& hotfolder, const Json& jobs, const Json& option, const Json& num_workers,
             const PoolSettings& settings);

}  // namespace quorvane::production::cutline
