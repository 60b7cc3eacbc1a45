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

}  // namespace quorvane::production::cutline
