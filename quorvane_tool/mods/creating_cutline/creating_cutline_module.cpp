// The module record of creating_cutline: its entries, its worker functions,
// and the request entry.

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/mods/creating_cutline/creating_cutline.hpp"
#include "quorvane_tool/mods/creating_cutline/cutline_runner.hpp"

namespace quorvane::creating_cutline {

namespace {

// Positional arguments win: the keyword is looked up only when `call.args` has no element i, so
// one positional argument with i = 1 falls through to kwargs. The result refers into `call` and is
// valid only while that call lives unchanged.
const Json& positional(const Call& call, std::size_t i, std::string_view name) {
  if (call.args.size() > i) return call.args[i];
  if (call.kwargs.contains(name)) return call.kwargs.at(std::string(name));
  throw TypeError("missing required argument: '" + std::string(name) + "'");
}

Json optional_arg(const Call& call, std::size_t i, std::string_view name) {
  if (call.args.size() > i) return call.args[i];
  return get_arg(call.kwargs, name);
}

}  // namespace

int process_jobs(const Json& hotfolder, const Json& jobs, const Json& option,
                 const Json& num_workers) {
  return run_jobs(hotfolder, jobs, option, num_workers, PoolSettings{});
}

Json _worker_process_job(const Json& task) {
  return process_job_with(task, call_create_cutline_single);
}

int process_cutline(const Json& args) {
  Json hotfolder = get_arg(args, "hotfolder", "");
  Json jobs = get_arg(args, "jobs", Json::array());
  Json option = get_arg(args, "option", Json::object());
  Json num_workers = get_arg(args, "num_workers");
  Json icc = get_arg(args, "iccFilePath");
  Json srgb = get_arg(args, "sRGBPath");

  auto store = [&option](const char* key, const Json& value) {
    if (!option.is_object()) {
      throw TypeError("'" + type_name_of(option) + "' object does not support item assignment");
    }
    option[key] = value;
  };
  // Both profiles are stored before the required settings are checked, so a profile path together
  // with an option that is no object throws TypeError even when hotfolder is missing too. A falsy
  // path stores nothing and leaves a key already in the option as it was.
  if (is_truthy(icc)) store("cmyk_icc_path", icc);
  if (is_truthy(srgb)) store("srgb_icc_path", srgb);

  if (!is_truthy(hotfolder)) {
    log_line("[creating_cutline] error: 'hotfolder' required");
    return 1;
  }
  if (!is_truthy(jobs)) {
    log_line("[creating_cutline] error: 'jobs' required");
    return 1;
  }
  // A falsy count skips to_int and is handed on as it came, so null stays null for run_jobs.
  if (is_truthy(num_workers)) num_workers = to_int(num_workers);
  return process_jobs(hotfolder, jobs, option, num_workers);
}

HandlerTable get_commands() { return HandlerTable{}; }

void register_creating_cutline(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.creating_cutline";
  m.get_commands = get_commands;
  m.entries["process_cutline"] = [](const Call& call) -> Json {
    return process_cutline(positional(call, 0, "args"));
  };
  m.entries["process_jobs"] = [](const Call& call) -> Json {
    return process_jobs(positional(call, 0, "hotfolder"), positional(call, 1, "jobs"),
                        optional_arg(call, 2, "option"), optional_arg(call, 3, "num_workers"));
  };
  m.entries["_worker_process_job"] = [](const Call& call) -> Json {
    return _worker_process_job(positional(call, 0, "args"));
  };
  // The record is moved away here, so every entry has to be set above this line.
  registry.add(std::move(m));

  // The worker function is reachable in two ways: as a module entry that unpacks a Call, and here
  // under kWorkerFnName with the bare task.
  worker_registry().add(kWorkerFnName, _worker_process_job);
  if (diagnostic_workers_enabled()) {
    // Goes through the same process_job_with as the real worker, so only the generator differs.
    worker_registry().add(kFakeWorkerFnName, [](const Json& task) {
      return process_job_with(task, fake_cutline_generator);
    });
  }
}

}  // namespace quorvane::creating_cutline
