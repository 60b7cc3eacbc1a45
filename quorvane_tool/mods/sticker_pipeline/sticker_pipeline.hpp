#pragma once
// Sticker preparation in one request: background removal of every job on a
// few threads of this process (phase 1), then cut-line generation of the
// jobs that phase 1 finished, in worker processes (phase 2). Each job of
// each phase is one "PYMSG" line tagged with its `phase`; counts go to the
// log only.
//
// Phase 1 leaves each job's cut-out where the cut-line worker reads it,
// queued/<job id>/derived/rembg/original_rembg.png under the hot folder;
// a cut-out written under another name (a source not named original.*, an
// entry that names its image by folder and file) is copied there first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/worker_pool.hpp"

namespace quorvane::sticker_pipeline {

// Runs cut-line tasks on at most `workers` processes and hands every
// task's outcome to `on_result` on the calling thread, in completion order.
using CutlineTaskRunner =
    std::function<void(const std::vector<Json>& tasks, std::size_t workers,
                       const std::function<void(const WorkerResult&)>& on_result)>;

// What the pipeline asks of the machine and of the cut-line workers. Empty
// members take the real ones; tests put fakes here.
struct PipelineHooks {
  std::function<unsigned()> processor_count;                 // 0: unknown
  std::function<std::optional<double>()> available_ram_gb;   // nullopt: unknown
  // Empty: worker processes running `worker_fn` (the cut-line job runner's
  // `worker_process_job` unless set) from `worker_executable` (empty: this
  // program) with `worker_env` added to their environment.
  CutlineTaskRunner run_cutline_tasks;
  std::string worker_fn;
  std::filesystem::path worker_executable;
  std::vector<std::string> worker_env;
};

// --- Worker sizing -----------------------------------------------------------

inline constexpr std::int64_t CUTLINE_WORKER_CAP = 8;
inline constexpr double PER_WORKER_GB = 0.7;
inline constexpr double RESERVE_GB = 2.0;

struct CutlineWorkerSizing {
  std::size_t tasks = 0;
  std::int64_t cpu_workers = 1;    // 80 % of the processors, at least 1
  std::int64_t mem_workers = 1;    // processes the free memory carries, or the cap when unknown
  std::optional<double> avail_gb;  // free memory the figure came from
  std::size_t num_workers = 1;     // the pool's size
};

// The pool size for `tasks` tasks from `cpu_total` processors (0 counts as
// 1), `avail_gb` free (nullopt: unknown) and the request's override
// (used when above 0, bounded only by the task count).
CutlineWorkerSizing size_cutline_workers(unsigned cpu_total, std::optional<double> avail_gb,
                                         std::optional<std::int64_t> override_workers,
                                         std::size_t tasks);
// "[sticker_pipeline:cutline] processing 3 jobs, 3 workers (cpu80%=6, mem=20@16.0GB free, cap=8)"
std::string sizing_line(const CutlineWorkerSizing& sizing);
// `cutline_max_workers` of the request as an integer; nullopt when absent,
// null or not convertible.
std::optional<std::int64_t> cutline_worker_override(const Json& args);

// Free physical memory in GB (2^30 bytes), unrounded; nullopt when unknown.
std::optional<double> free_ram_gb();

// --- Cut-line parameters -----------------------------------------------------

// A colour as a list of reals: a JSON list, or a text holding a list or
// tuple of numbers ("[0, 100, 0, 0]", "(0, 100, 0, 0)", "0, 100, 0, 0").
// Anything else throws (ValueError for a text that is no such literal).
Json colour_list(const Json& value);

// The parameters shared by every cut-line task of a request, from its
// `cutline_option`, `kiss_cut_option`, `iccFilePath` and `sRGBPath`. Throws
// for an option that is not an object or a value that does not convert.
// Logs the kiss-cut line when the kiss cut is on.
Json cutline_params(const Json& args);

// --- Phases ------------------------------------------------------------------

// A job whose background removal succeeded: its id as the request gave it
// and the cut-out that phase 1 wrote (empty when not known).
struct RembgDone {
  Json job_id;
  std::string output;
};

// Phase 1 over the request's `jobs`: one "rembg" line per job (an id given
// twice is run once), the jobs that succeeded in request order. Errors that
// escape a job (see process_one) end the phase once the pool is done.
std::vector<RembgDone> run_rembg(const std::filesystem::path& hotfolder, const Json& args,
                                  const PipelineHooks& hooks = {});

// Phase 2: one cut-line task per job (an id given twice is run once),
// one "cutline" line per job, in completion order. Returns the number of jobs
// whose cut line was made. Option errors and a missing cut-line worker throw
// before any task starts.
int run_cutline(const std::string& hotfolder, const std::vector<RembgDone>& ok_jobs,
                 const Json& args, const PipelineHooks& hooks = {});

// A request of `sticker_full_pipeline`: the two required values as given,
// and the whole request, from which the phases read their own options.
struct PipelineRequest {
  Json hotfolder = "";
  Json jobs = Json::array();
  Json request = Json::object();
};

// The request's hotfolder and jobs, the request's default beside the entry's.
using RequestSetting = settings::RequestMember<PipelineRequest>;
std::span<const RequestSetting> request_settings();

// `args` read once by the table, the whole object kept for the phases.
PipelineRequest read_pipeline_request(const Json& args);

// The pipeline over a request read once (see process_pipeline).
int run_pipeline(const PipelineRequest& request, const PipelineHooks& hooks = {});

// The handler of conversion type "sticker_full_pipeline": reads the request
// once and runs `step` (run_pipeline; a test passes a stand-in) with it.
using PipelineStep = std::function<Json(const PipelineRequest&)>;
ConvertFn sticker_full_pipeline_handler(PipelineStep step);

// The entry of `sticker_full_pipeline`: 1 when `hotfolder` or `jobs` is
// missing, when no background removal succeeded, or when no cut line was
// made; 0 otherwise. Logs on standard error only.
int process_pipeline(const Json& args, const PipelineHooks& hooks = {});

void register_sticker_pipeline(ModuleRegistry& registry);

}  // namespace quorvane::sticker_pipeline
