#pragma once
// The pipeline over one request: its table, the request read once, the run.

#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"

namespace quorvane::sticker_pipeline {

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

// The entry of `sticker_full_pipeline`: 1 when `hotfolder` or `jobs` is
// missing, when no background removal succeeded, or when no cut line was
// made; 0 otherwise. Logs on standard error only.
int process_pipeline(const Json& args, const PipelineHooks& hooks = {});

}  // namespace quorvane::sticker_pipeline
