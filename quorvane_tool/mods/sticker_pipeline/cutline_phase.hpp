#pragma once
// Phase 2 of the sticker pipeline, the cut lines: its pool size and its run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"
#include "quorvane_tool/mods/sticker_pipeline/rembg_phase.hpp"

namespace quorvane::sticker_pipeline {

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

// Phase 2: one cut-line task per job (an id given twice is run once),
// one "cutline" line per job, in completion order. Returns the number of jobs
// whose cut line was made. Option errors and a missing cut-line worker throw
// before any task starts.
int run_cutline(const std::string& hotfolder, const std::vector<RembgDone>& ok_jobs,
                 const Json& args, const PipelineHooks& hooks = {});

}  // namespace quorvane::sticker_pipeline
