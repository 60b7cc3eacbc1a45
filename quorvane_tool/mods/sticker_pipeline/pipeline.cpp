// The entry of `sticker_full_pipeline`: the checks of the two required
// arguments, the two phases one after the other, and the exit code.

#include "quorvane_tool/mods/sticker_pipeline/pipeline.hpp"

#include <span>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/mods/sticker_pipeline/cutline_phase.hpp"
#include "quorvane_tool/mods/sticker_pipeline/rembg_phase.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"

namespace quorvane::sticker_pipeline {

namespace fs = std::filesystem;

std::span<const RequestSetting> request_settings() {
  using S = PipelineRequest;
  using settings::member;
  static const RequestSetting table[] = {
      // the setting                              request          entry (when it differs)
      {member("hotfolder", &S::hotfolder),        ""},
      {member("jobs", &S::jobs),                  Json::array()},
  };
  return table;
}

PipelineRequest read_pipeline_request(const Json& args) {
  // Anything but an object is refused as the argument readers refuse it.
  (void)has_arg(args, "hotfolder");
  PipelineRequest r = settings::read_request(request_settings(), args);
  r.request = args;
  return r;
}

int process_pipeline(const Json& args, const PipelineHooks& hooks) {
  return run_pipeline(read_pipeline_request(args), hooks);
}

int run_pipeline(const PipelineRequest& request, const PipelineHooks& hooks) {
  const Json& args = request.request;
  const Json& hotfolder_text = request.hotfolder;
  const Json& jobs = request.jobs;
  if (!is_truthy(hotfolder_text)) {
    log_line("[sticker_pipeline] error: 'hotfolder' required");
    return 1;
  }
  if (!is_truthy(jobs)) {
    log_line("[sticker_pipeline] error: 'jobs' required");
    return 1;
  }
  fs::path hotfolder = to_path(hotfolder_text);
  std::string job_count = std::to_string(handlers::value_length(jobs));
  log_line("[sticker_pipeline] start: " + job_count + " jobs");
  log_line("  hotfolder: " + hotfolder.string());

  log_line("[sticker_pipeline] === Phase 1: rembg ===");
  std::vector<RembgDone> rembg_ok = run_rembg(hotfolder, args, hooks);
  log_line("[sticker_pipeline] rembg done: " + std::to_string(rembg_ok.size()) + "/" + job_count +
           " success");
  if (rembg_ok.empty()) {
    log_line("[sticker_pipeline] no successful rembg jobs, skipping cutline");
    return 1;
  }

  log_line("[sticker_pipeline] === Phase 2: cutline ===");
  int cutline_ok = run_cutline(hotfolder_text.get<std::string>(), rembg_ok, args, hooks);
  log_line("[sticker_pipeline] cutline done: " + std::to_string(cutline_ok) + "/" +
           std::to_string(rembg_ok.size()) + " success");
  // A request that made no cut line at all has failed, whatever phase 1 did.
  return cutline_ok > 0 ? 0 : 1;
}

// ---- The conversion type "sticker_full_pipeline" ----

}  // namespace quorvane::sticker_pipeline
