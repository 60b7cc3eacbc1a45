// The module record of creating_cutline: its entries, its worker functions,
// and the request entry.

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/mods/creating_cutline/registration.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_pool.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_worker.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_generator.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"

namespace quorvane::creating_cutline {

// The entries run the cut-line library.
using namespace production::cutline;

namespace {

// The single argument of process_cutline and worker_process_job.
Json only_argument(const Call& call, std::string_view function) {
  return bind_single(function, "args", call);
}

}  // namespace

int process_jobs(const Json& hotfolder, const Json& jobs, const Json& option,
                 const Json& num_workers) {
  return run_jobs(hotfolder, jobs, option, num_workers, PoolSettings{});
}

Json worker_process_job(const Json& task) {
  return process_job_with(task, call_create_cutline_single);
}

int process_cutline(const Json& args) {
  (void)has_arg(args, "hotfolder");  // arguments that are no object: the readers' TypeError
  // The Json form only reads the settings; all checks and the run itself are in the CutlineRequest
  // overload, which the conversion handler calls with a request it has already read.
  return process_cutline(settings::read_request(request_settings(), args));
}

int process_cutline(const CutlineRequest& request) {
  // The request is const, so the profile paths and the converted worker count go into local
  // copies.
  Json option = request.option;
  Json num_workers = request.num_workers;

  auto store = [&option](const char* key, const Json& value) {
    if (!option.is_object()) {
      throw TypeError("'" + type_name_of(option) + "' object does not support item assignment");
    }
    option[key] = value;
  };
  // Runs ahead of the required-setting checks: a profile path with an option that is no object
  // throws TypeError even if hotfolder is missing. A truthy path replaces a value the option
  // already has under that key; a falsy one leaves it.
  if (is_truthy(request.icc_file_path)) store("cmyk_icc_path", request.icc_file_path);
  if (is_truthy(request.srgb_path)) store("srgb_icc_path", request.srgb_path);

  if (!is_truthy(request.hotfolder)) {
    log_line("[creating_cutline] error: 'hotfolder' required");
    return 1;
  }
  if (!is_truthy(request.jobs)) {
    log_line("[creating_cutline] error: 'jobs' required");
    return 1;
  }
  // Only a truthy count is converted; null and other falsy values reach run_jobs as given.
  if (is_truthy(num_workers)) num_workers = to_int(num_workers);
  return process_jobs(request.hotfolder, request.jobs, option, num_workers);
}

std::span<const RequestSetting> request_settings() {
  using S = CutlineRequest;
  using settings::member;
  // Being static, the table is built once and outlives the call, which the returned span relies
  // on. The defaults for hotfolder and jobs are empty on purpose of the checks: a request without
  // them ends in a logged error and the result 1, not in an exception.
  static const RequestSetting table[] = {
      // the setting                                  request          entry (when it differs)
      {member("hotfolder", &S::hotfolder),             ""},
      {member("jobs", &S::jobs),                       Json::array()},
      {member("option", &S::option),                   Json::object()},
      {member("num_workers", &S::num_workers),         nullptr},
      {member("iccFilePath", &S::icc_file_path),       nullptr},
      {member("sRGBPath", &S::srgb_path),              nullptr},
  };
  return table;
}

HandlerTable get_commands() { return HandlerTable{}; }

// ---- The conversion type "creating_cutting_line" ----

using handlers::guarded;
using handlers::value_length;

// The step is moved into the returned closure, so the handler owns it and can be called
// repeatedly. Reading the request and running the step both happen inside guarded, so an exception
// from either passes through it under the handler's own prefix.
ConvertFn creating_cutting_line_handler(CutlineStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    return guarded("[creating_cutting_line] error: ", [&]() -> Json {
      const CutlineRequest s = settings::read_request(request_settings(), args);
      // This check goes by the text form, whereas process_cutline later tests the same setting for
      // truthiness, so a value has to pass both.
      const std::string hotfolder = text_form(s.hotfolder);
      if (hotfolder.empty()) {
        log_line("[creating_cutting_line] error: 'hotfolder' parameter required");
        return 1;
      }
      if (!is_truthy(s.jobs)) {
        log_line("[creating_cutting_line] error: 'jobs' parameter required");
        return 1;
      }
      log_line("[creating_cutting_line] start");
      log_line("  hotfolder: " + hotfolder);
      log_line("  jobs count: " + std::to_string(value_length(s.jobs)));
      log_line("  option: " + text_form(s.option));
      // The step receives the request as it was read, not the text forms logged above, and its int
      // becomes the Json result.
      return step(s);
    });
  };
}

void register_creating_cutline(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.creating_cutline";
  m.get_commands = get_commands;
  m.entries["process_cutline"] = [](const Call& call) -> Json {
    return process_cutline(only_argument(call, "process_cutline"));
  };
  m.entries["process_jobs"] = [](const Call& call) -> Json {
    // Built on the first call and reused afterwards.
    static const Signature sig("process_jobs", {"hotfolder", "jobs", "option", "num_workers"}, 2);
    const Json bound = bind_call(sig, call);
    // hotfolder and jobs are read with at() and so must be present after binding; option and
    // num_workers go through get_arg, which allows for their absence.
    return process_jobs(bound.at("hotfolder"), bound.at("jobs"), get_arg(bound, "option"),
                        get_arg(bound, "num_workers"));
  };
  // The generator itself, by keywords (other modules call it in C++).
  m.entries["create_cutline_single"] = [](const Call& call) -> Json {
    return create_cutline_single(generator_keywords(call.args, call.kwargs));
  };
  // The entry name starts with an underscore that the C++ function lacks; callers by name need
  // this spelling.
  m.entries["_worker_process_job"] = [](const Call& call) -> Json {
    return worker_process_job(only_argument(call, "_worker_process_job"));
  };
  // process_cutline is overloaded, so the cast is needed to choose the CutlineRequest form; the
  // bare name could not be turned into a CutlineStep.
  m.conversions.emplace("creating_cutting_line",
                        creating_cutting_line_handler(
                            static_cast<int (*)(const CutlineRequest&)>(process_cutline)));
  // `m` is moved from here, so entries and conversions have to be complete before this line.
  registry.add(std::move(m));

  register_job_workers(worker_registry());
}

}  // namespace quorvane::creating_cutline
