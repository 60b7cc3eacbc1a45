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

}  // namespace quorvane::sticker_pipeline
