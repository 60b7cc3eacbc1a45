// The module's entries process_folder and convert_single_svg, and the
// conversion type "svg_to_polygon".

#include "quorvane_tool/mods/convert_svg_polygon/registration.hpp"

#include <csignal>
#include <optional>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/polygon_job.hpp"

namespace quorvane::convert_svg_polygon {

namespace fs = std::filesystem;

namespace {

// Connects the polygon step to its callers: direct calls by name, conversion requests and worker
// processes. The two entry functions bind call arguments to typed values and pass them to the job
// functions. A conversion request is instead read through the request_settings table into a
// FolderSettings, which the handler gives to its step. register_convert_svg_polygon adds the
// entries and the conversion to the module registry, and the worker functions to a registry of
// their own.
constexpr std::string_view kModuleName = "quorvane_tool.mods.convert_svg_polygon";

Json process_folder_entry(const Call& call) {
  static const Signature signature("process_folder", {"job_id", "queued_dir", "tolerance", "num_samples", "num_workers"}, 2);
  const Json bound = bind_call(signature, call);
  const std::string job_id = text_form(bound["job_id"]);
  const fs::path queued_dir = to_path(bound["queued_dir"]);
  // Optional arguments go through get_arg with a default, while job_id and queued_dir are read
  // straight from the bound call.
  const double tolerance = to_number(get_arg(bound, "tolerance", kDefaultTolerance));
  const std::int64_t num_samples = to_int(get_arg(bound, "num_samples", kDefaultNumSamples));
  const Json workers = get_arg(bound, "num_workers");
  std::optional<std::int64_t> num_workers;
  // Null has to stay apart from a number: an absent count makes process_folder use the processor
  // count, while a 0 would convert the files one by one in this process.
  if (!workers.is_null()) num_workers = to_int(workers);
  return process_folder(job_id, queued_dir, tolerance, num_samples, num_workers);
}

Json convert_single_svg_entry(const Call& call) {
  static const Signature signature("convert_single_svg", {"svg_path", "output_path", "tolerance", "num_samples"}, 1);
  const Json bound = bind_call(signature, call);
  // A null output path is passed on as absent, and convert_single_svg then derives the name from
  // the SVG.
  const Json out = get_arg(bound, "output_path");
  return convert_single_svg(to_path(bound["svg_path"]), out.is_null() ? std::nullopt : std::optional(to_path(out)),
                            to_number(get_arg(bound, "tolerance", kDefaultTolerance)), to_int(get_arg(bound, "num_samples", kDefaultNumSamples)));
}

}  // namespace

// ---- The conversion type "svg_to_polygon" ----

bool process_folder(const FolderSettings& s) {
  // Four arguments select the overload that takes a job id, so this function does not call itself.
  return process_folder(s.job_id, s.queued_dir, s.tolerance, s.num_samples);
}

std::span<const RequestSetting> request_settings() {
  using S = FolderSettings;
  using settings::kRequired;
  using settings::member;
  using settings::required;
  constexpr auto text = [](const Json& v, std::string_view) { return text_form(v); };
  constexpr auto path = [](const Json& v, std::string_view) { return to_path(v).string(); };
  // A tolerance beyond the outline coordinate bound would simplify every outline away.
  constexpr auto tolerance = [](const Json& v, std::string_view name) {
    return to_number_in(v, name, 0.0, 1e9);
  };
  // Fewer than five samples cannot describe a curve; the sampler's own count.
  constexpr auto samples = [](const Json& v, std::string_view) {
    const std::int64_t n = to_int(v);
    // A count of 4 becomes the default without an error, and 5 is kept. The module entries above
    // pass their count on without this rule.
    return n >= 5 ? n : kDefaultNumSamples;
  };
  // Static, because the returned span only points at the table and must stay valid after the call.
  static const RequestSetting table[] = {
      // the setting                                              request    entry (when it differs)
      {member("job_id", &S::job_id, required(text)),               kRequired, ""},
      {member("queued_dir", &S::queued_dir, required(path)),       kRequired, ""},
      {member("tolerance", &S::tolerance, required(tolerance)),    kRequired, kDefaultTolerance},
      {member("num_samples", &S::num_samples, required(samples)),  kRequired, kDefaultNumSamples},
  };
  return table;
}

using handlers::step_exit_code;

ConvertFn svg_to_polygon_handler(FolderStep step) {
  // The step is moved into the closure, which outlives this call. The request is read in full
  // before the step runs.
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    const FolderSettings s = settings::read_request(request_settings(), args);
    Json result = step(s);
    log_line("[convert:svg_to_polygon] 완료!");
    // A step that answers failure (a missing folder, no file converted) makes
    // the request fail; a step that answers nothing is taken as done.
    return step_exit_code(result, false);
  };
}

void register_convert_svg_polygon(ModuleRegistry& registry) {
  Module m;
  m.name = std::string(kModuleName);
  m.entries["process_folder"] = process_folder_entry;
  m.entries["convert_single_svg"] = convert_single_svg_entry;
  // The lambda picks the FolderSettings overload, which the bare overloaded name could not do, and
  // turns the bool into the Json a FolderStep returns.
  m.conversions.emplace("svg_to_polygon",
                        svg_to_polygon_handler([](const FolderSettings& s) -> Json { return process_folder(s); }));
  registry.add(std::move(m));
  // The worker's side of the exchange: it decodes the task array, converts the file and encodes
  // the result. The name must equal the worker_fn that process_folder hands to the pool.
  worker_registry().add(std::string(kWorkerFnName), [](const Json& task) {
    return file_result_json(process_single_svg_file(file_task_from_json(task)));
  });
  if (diagnostic_workers_enabled()) {
    worker_registry().add(std::string(kCrashTestWorkerFn), [](const Json& task) {
      const FileTask t = file_task_from_json(task);
      // The default action is restored before the raise, so a handler installed in the process
      // cannot catch the signal and the process really ends. Other files are converted as usual.
      if (t.svg_path.stem().string().find("crash") != std::string::npos) {
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
      }
      return file_result_json(process_single_svg_file(t));
    });
  }
}

}  // namespace quorvane::convert_svg_polygon
