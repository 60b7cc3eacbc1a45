// Phase 2: cut lines of the jobs that phase 1 finished, one worker process
// per job at a time, sized by processors and free memory.

#include "quorvane_tool/mods/sticker_pipeline/cutline_phase.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/mods/sticker_pipeline/cutline_params.hpp"
#include "quorvane_tool/mods/sticker_pipeline/rembg_phase.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"
#include "quorvane_tool/platform/system_resources.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"

namespace quorvane::sticker_pipeline {

namespace fs = std::filesystem;

namespace {

// A plain C string, so each message built from it needs a std::string as the next operand for + to
// concatenate.
constexpr const char* kTag = "[sticker_pipeline:cutline] ";

// Rounds instead of cutting off: 149.6 becomes "150".
std::string no_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

double number_of(const Json& v, const char* what) {
  if (!v.is_number()) {
    throw TypeError(std::string(what) + " must be a number, not '" + type_name_of(v) + "'");
  }
  return v.get<double>();
}

// The failure line of a job and its log line.
void report_failure(const Json& job_id, const std::string& error) {
  log_line(kTag + std::string("✗ ") + text_form(job_id) + ": " + error);
  Json line = Json::object();
  line["phase"] = "cutline";
  line["ok"] = false;
  line["job_id"] = job_id;
  line["error"] = error;
  write_result(line, kAsciiResult);
}

// What one worker record becomes: its result line and log line. Throws for
// a record it cannot read; nothing is written or counted before that.
struct JobReport {
  // Chooses which counter run_cutline raises, and matches the "ok" value in the line.
  bool ok = false;
  Json line;
  std::string log;
};

// Only builds the report, so when a record turns out unreadable halfway through, run_cutline can
// still emit a single failure line for the job.
JobReport report_of(const Json& job_id, const Json& record) {
  JobReport r;
  r.line = Json::object();
  r.line["phase"] = "cutline";
  if (!is_truthy(get_arg(record, "success"))) {
    Json error = get_arg(record, "error");
    std::string text = is_truthy(error) ? text_form(error) : "Unknown error";
    r.line["ok"] = false;
    r.line["job_id"] = job_id;
    r.line["error"] = text;
    r.log = kTag + std::string("✗ ") + text_form(job_id) + ": " + text;
    return r;
  }
  r.ok = true;
  r.line["ok"] = true;
  r.line["job_id"] = job_id;
  r.log = kTag + std::string("✓ ") + text_form(job_id);
  if (Json pdf = get_arg(record, "pdf_output"); is_truthy(pdf)) {
    r.log += " (PDF: " + text_form(pdf) + ")";
  }
  if (Json check = get_arg(record, "dpi_check"); is_truthy(check)) {
    // A check that does not say whether the resolution suffices counts as sufficient. Too low a
    // resolution only adds a warning; the job stays successful.
    if (!is_truthy(get_arg(check, "dpi_sufficient", true))) {
      // With an effective value of 149.6 and a required one of 300, the log shows 150/300. An
      // effective value that is not a number throws and turns the job into a failure.
      std::string effective = no_decimals(number_of(get_arg(check, "effective_dpi"), "effective_dpi"));
      std::string required = text_form(get_arg(check, "required_dpi"));
      r.line["dpi_warning"] = "해상도 부족: " + effective + "dpi (권장 " + required + "dpi)";
      r.log += " [DPI 경고: " + effective + "/" + required + "]";
    }
  }
  if (Json size = get_arg(record, "pdf_size_mm"); is_truthy(size)) {
    if (!size.is_array()) throw TypeError("pdf_size_mm must be a list");
    Json rounded = Json::array();
    for (const Json& v : size) {
      // Integers keep their JSON type, so 50 stays 50, while a real such as 50.126 is rounded to
      // 50.13.
      rounded.push_back(v.is_number_integer() ? v : Json(round_half_even(number_of(v, "pdf_size_mm"), 2)));
    }
    r.line["pdf_size_mm"] = rounded;
  }
  // Art left outside the cut line, outputs asked for and not made.
  if (Json warnings = get_arg(record, "warnings"); warnings.is_array() && !warnings.empty()) {
    // The result line carries the warnings in full; the log gets only their number, such as "[2
    // warnings]".
    r.line["warnings"] = warnings;
    r.log += " [" + std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning]" : " warnings]");
  }
  return r;
}

// Puts the cut-out that phase 1 wrote where the cut-line worker reads it.
// An empty `output` means nothing is known beyond the id. Throws with the
// job's error text when the hand-over cannot be made.
void hand_over_cutout(const fs::path& hotfolder, const std::string& job_id,
                      const std::string& output) {
  if (output.empty()) return;
  fs::path job_folder = hot_folder::job_dir(hotfolder, job_id);
  fs::path target = hot_folder::rembg_dir(job_folder) / kOriginalRembgPng;
  fs::path source(output);
  std::error_code ec;
  // The error_code overload makes a path that cannot be examined count as not found, instead of
  // throwing a filesystem error with another text.
  if (!fs::is_regular_file(source, ec)) throw OSError("Input file not found: " + output);
  // The cut-out is already where the worker reads it, and copying a file over itself must be
  // avoided. A target that does not exist yet is not equivalent, so the copy goes ahead.
  if (fs::equivalent(source, target, ec)) return;
  // The worker reads only the job's own folder; one outside the hot folder
  // is not made here.
  if (!fs::is_directory(job_folder, ec)) {
    throw OSError("Input file not found: " + target.string() + " (background removal wrote " +
                  output + ")");
  }
  // Only the folders below an existing job folder are created; a failure throws and refuses this
  // one job.
  fs::create_directories(target.parent_path());
  replace_file_atomic(target, [&](const fs::path& tmp) {
    fs::copy_file(source, tmp, fs::copy_options::overwrite_existing);
  });
}

// The worker entry of the cut-line job runner, bound before anything else.
CutlineTaskRunner bind_cutline_worker(const PipelineHooks& hooks) {
  // A runner supplied by the hooks is used as it is, without looking up a worker name.
  if (hooks.run_cutline_tasks) return hooks.run_cutline_tasks;
  std::string fn = hooks.worker_fn.empty() ? production::cutline::kWorkerFnName : hooks.worker_fn;
  if (!worker_registry().find(fn)) {
    throw Error("ImportError", "cannot import name '" + fn + "'");
  }
  // Name, executable and environment are captured by value, so the runner does not depend on the
  // hooks object staying alive.
  return [fn, exe = hooks.worker_executable, env = hooks.worker_env](
             const std::vector<Json>& tasks, std::size_t workers,
             const std::function<void(const WorkerResult&)>& on_result) {
    WorkerPoolOptions options;
    options.workers = workers;
    options.executable = exe;
    options.extra_env = env;
    // The pool's end waits for its processes, so every job's files are complete.
    WorkerPool pool(std::move(options));
    if (!tasks.empty()) pool.map(fn, tasks, on_result);
  };
}

}  // namespace

std::optional<double> free_ram_gb() {
  std::optional<std::uint64_t> bytes = platform::available_memory_bytes();
  if (!bytes) return std::nullopt;
  // Divides by 2^30, so 17179869184 bytes give 16.0.
  return static_cast<double>(*bytes) / 1073741824.0;
}

std::optional<std::int64_t> cutline_worker_override(const Json& args) {
  Json v = get_arg(args, "cutline_max_workers");
  if (v.is_null()) return std::nullopt;
  try {
    // A value that does not convert falls back to automatic sizing instead of failing the request.
    return to_int(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CutlineWorkerSizing size_cutline_workers(unsigned cpu_total, std::optional<double> avail_gb,
                                         std::optional<std::int64_t> override_workers,
                                         std::size_t tasks) {
  CutlineWorkerSizing s;
  s.tasks = tasks;
  s.avail_gb = avail_gb;
  double cpus = cpu_total == 0 ? 1.0 : static_cast<double>(cpu_total);
  // Truncates, then lifts to 1: 8 processors give 6.4 and so 6 workers, while a single one gives
  // 0.8 and still gets 1.
  s.cpu_workers = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(cpus * 0.8)));
  if (avail_gb) {
    double quotient = (*avail_gb - RESERVE_GB) / PER_WORKER_GB;
    // The reserve comes off first: 5.0 GB free leaves 3.0, and 3.0 / 0.7 truncates to 4. Below the
    // reserve the quotient is negative and the result is lifted to 1.
    s.mem_workers = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(quotient)));
  } else {
    // Unknown memory sets no limit of its own, leaving the processors and the cap to decide.
    s.mem_workers = CUTLINE_WORKER_CAP;
  }
  std::int64_t fallback =
      std::max<std::int64_t>(1, std::min({s.cpu_workers, s.mem_workers, CUTLINE_WORKER_CAP}));
  // An override replaces all three limits, so 12 is kept for 20 tasks although the cap is 8. Zero
  // or a negative number counts as no override.
  std::int64_t n = override_workers && *override_workers > 0 ? *override_workers : fallback;
  std::int64_t bounded = std::min<std::int64_t>(n, static_cast<std::int64_t>(tasks));
  // With no tasks the bound is 0, and the pool size is still reported as 1.
  s.num_workers = static_cast<std::size_t>(std::max<std::int64_t>(1, bounded));
  return s;
}

std::string sizing_line(const CutlineWorkerSizing& s) {
  // Unknown memory is printed as "@? free", with mem showing the cap.
  std::string free_text = "?";
  if (s.avail_gb) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fGB", *s.avail_gb);
    free_text = buf;
  }
  return kTag + std::string("processing ") + std::to_string(s.tasks) + " jobs, " +
         std::to_string(s.num_workers) + " workers (cpu80%=" + std::to_string(s.cpu_workers) +
         ", mem=" + std::to_string(s.mem_workers) + "@" + free_text +
         " free, cap=" + std::to_string(CUTLINE_WORKER_CAP) + ")";
}

int run_cutline(const std::string& hotfolder, const std::vector<RembgDone>& ok_jobs,
                 const Json& args, const PipelineHooks& hooks) {
  // Bound before the options are read and before any cut-out is copied, so a missing worker stops
  // the phase with no job folder touched.
  CutlineTaskRunner run_tasks = bind_cutline_worker(hooks);
  Json params = cutline_params(args);

  // Jobs refused before any worker sees them, reported once the pool is sized.
  std::vector<std::pair<Json, std::string>> refused;
  std::vector<Json> tasks;
  std::vector<Json> seen;
  for (const RembgDone& job : ok_jobs) {
    // Ids are compared as JSON values because one that is not text can still arrive here. A repeat
    // is only logged and enters neither count.
    if (std::find(seen.begin(), seen.end(), job.job_id) != seen.end()) {
      log_line(kTag + std::string("duplicate job_id skipped: ") + text_form(job.job_id));
      continue;
    }
    // Recorded before the checks, so a repeat of a refused id is skipped too and does not produce
    // a second failure line.
    seen.push_back(job.job_id);
    try {
      if (!job.job_id.is_string()) {
        throw TypeError("job_id must be text, not '" + type_name_of(job.job_id) + "'");
      }
      // Must come before the hand-over, which builds folder paths from the id.
      std::string id = require_plain_name(job.job_id.get_ref<const std::string&>(), "job_id");
      hand_over_cutout(fs::path(hotfolder), id, job.output);
    } catch (const std::exception& e) {
      // One job's failure is kept aside and the loop goes on, so the remaining jobs still run.
      refused.emplace_back(job.job_id, e.what());
      continue;
    }
    // The id has to stay first, since the result callback reads element 0 to name the job.
    tasks.push_back(Json::array({job.job_id, hotfolder, params}));
  }

  unsigned cpus = hooks.processor_count ? hooks.processor_count() : platform::online_processor_count();
  std::optional<double> avail = hooks.available_ram_gb ? hooks.available_ram_gb() : free_ram_gb();
  // Sized by the accepted tasks, not by ok_jobs: refused and repeated jobs need no worker.
  CutlineWorkerSizing sizing =
      size_cutline_workers(cpus, avail, cutline_worker_override(args), tasks.size());
  log_line(sizing_line(sizing));

  int success_count = 0;
  int fail_count = 0;
  for (const auto& [job_id, error] : refused) {
    ++fail_count;
    report_failure(job_id, error);
  }
  run_tasks(tasks, sizing.num_workers, [&](const WorkerResult& result) {
    // The result's index is a position in tasks, so the vector must not change while the runner is
    // working.
    const Json& job_id = tasks.at(result.index)[0];
    try {
      // Rethrown so that a task that failed outright takes the same path as an unreadable record.
      if (!result.ok) throw RuntimeError(result.error);
      JobReport report = report_of(job_id, result.value);
      log_line(report.log);
      write_result(report.line, kAsciiResult);
      // Comes last in the block: if reading or writing the report throws, the job is counted once,
      // as failed.
      ++(report.ok ? success_count : fail_count);
    } catch (const std::exception& e) {
      ++fail_count;
      report_failure(job_id, e.what());
    }
  });
  log_line(kTag + std::string("completed: ") + std::to_string(success_count) + " success, " +
           std::to_string(fail_count) + " failed");
  // Failures are visible only in the log and result lines; run_pipeline derives its exit code from
  // this count, where 0 means the request failed.
  return success_count;
}

}  // namespace quorvane::sticker_pipeline
