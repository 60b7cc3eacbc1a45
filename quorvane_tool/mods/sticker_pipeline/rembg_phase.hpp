#pragma once
// Phase 1 of the sticker pipeline, the background removal.

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"

namespace quorvane::sticker_pipeline {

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

}  // namespace quorvane::sticker_pipeline
