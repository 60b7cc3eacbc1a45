#pragma once
// The request side of the sticker pipeline: the handler of conversion type
// `sticker_full_pipeline` and the registration.

#include <functional>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/sticker_pipeline/pipeline.hpp"

namespace quorvane::sticker_pipeline {

// The handler of conversion type "sticker_full_pipeline": reads the request
// once and runs `step` (run_pipeline; a test passes a stand-in) with it.
using PipelineStep = std::function<Json(const PipelineRequest&)>;
ConvertFn sticker_full_pipeline_handler(PipelineStep step);

void register_sticker_pipeline(ModuleRegistry& registry);

}  // namespace quorvane::sticker_pipeline
