// The module's registration: the entry process_pipeline and the
// conversion type "sticker_full_pipeline".
#include "quorvane_tool/mods/sticker_pipeline/registration.hpp"

#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_worker.hpp"

namespace quorvane::sticker_pipeline {

using handlers::guarded;
using handlers::step_exit_code;

ConvertFn sticker_full_pipeline_handler(PipelineStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    return guarded("[sticker_full_pipeline] error: ", [&]() -> Json {
      log_line("[sticker_full_pipeline] start");
      // No value where an exit code was due is a failure, not a success.
      return step_exit_code(step(read_pipeline_request(args)), true);
    });
  };
}

void register_sticker_pipeline(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.sticker_pipeline";
  m.entries["process_pipeline"] = [](const Call& call) -> Json {
    return process_pipeline(bind_single("process_pipeline", "args", call));
  };
  m.conversions.emplace("sticker_full_pipeline", sticker_full_pipeline_handler([](const PipelineRequest& r) -> Json {
                          return run_pipeline(r);
                        }));
  registry.add(std::move(m));
  // Phase 2 runs the cut-line job worker in worker processes.
  production::cutline::register_job_workers(worker_registry());
}

}  // namespace quorvane::sticker_pipeline
