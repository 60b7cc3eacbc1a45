// The job pool: tasks to worker processes, each outcome reported as it
// arrives, the batch summary at the end.

#include "quorvane_tool/production/cutline/cutline_runner_pool.hpp"

#include <thread>
#include <string>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_params.hpp"

namespace quorvane::production::cutline {

namespace {

// Every outcome adds one record to results and raises one of the two counters, so success plus
// failed equals the length of results.
struct Tally {
  std::size_t success = 0;
  std::size_t failed = 0;
  Json results = Json::array();
};

// Gives a task that came back without a record the same success, job_id and error keys that a
// failed job's record has, so the summary's list can be read uniformly.
Json exception_record(const Json& job_id, const std::string& error) {
  Json r = Json::object();
  r["success"] = false;
  r["job_id"] = job_id;
  r["error"] = error;
  return r;
}

void fail_with_error(Tally& tally, const Json& job_id, const std::string& error) {
  ++tally.failed;
  log_line("[creating_cutline] ✗ " + text_form(job_id) + ": " + error);
  tally.results.push_back(exception_record(job_id, error));
}

void take_outcome(Tally& tally, const Json& job_id, const WorkerResult& outcome) {
  // An error thrown inside the worker arrives here as text in outcome.error; it fails this one job
  // and the remaining tasks go on.
  if (!outcome.ok) {
    fail_with_error(tally, job_id, outcome.error);
    return;
  }
  const Json& record = outcome.value;
  if (!record.is_object()) {
    fail_with_error(tally, job_id, "the job worker returned no record");
    return;
  }
  // The record is stored before its success is looked at, so the summary lists failed jobs with
  // their full record too.
  tally.results.push_back(record);
  // A record without a success key counts as failed.
  if (is_truthy(get_arg(record, "success", false))) {
    ++tally.success;
    std::string line = "[creating_cutline] ✓ " + text_form(job_id);
    Json pdf = get_arg(record, "pdf_output");
    if (is_truthy(pdf)) line += " (PDF: " + text_form(pdf) + ")";
    log_line(line);
    Json ok = Json::object();
    ok["ok"] = true;
    ok["job_id"] = job_id;
    // What the host must read before it prints: art left outside the cut
    // line, outputs asked for and not made.
    if (Json warnings = get_arg(record, "warnings"); warnings.is_array() && !warnings.empty()) {
      ok["warnings"] = warnings;
      for (const Json& w : warnings) log_line("[creating_cutline] ! " + text_form(job_id) + ": " + text_form(w));
    }
    // Only a successful job writes a result line of its own; a failed one shows up in the log and
    // in the final summary.
    write_result(ok, kAsciiResult);
  } else {
    ++tally.failed;
    std::string error = record.contains("error") ? text_form(record.at("error")) : "Unknown error";
    log_line("[creating_cutline] ✗ " + text_form(job_id) + ": " + error);
  }
}

std::size_t logical_processors() {
  // The standard library may answer 0 when the number cannot be found; 1 keeps the count usable.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace

int run_jobs(const Json& hotfolder, const Json& jobs, const Json& option, const Json& num_workers,
             const PoolSettings& settings) {
  // A null or empty list ends here with 0, before the options are converted and without a summary
  // being written.
  if (!is_truthy(jobs)) {
    log_line("[creating_cutline] warning: no jobs to process");
    return 0;
  }
  if (!jobs.is_array()) {
    throw TypeError("'" + type_name_of(jobs) + "' object is not a job list");
  }
  // Converted once and shared by all tasks, so a bad option value throws before a worker pool
  // exists. A null option reads as an empty object, which leaves the defaults.
  const Json params = cutline_params(option.is_null() ? Json::object() : option);
  for (const std::string& line : start_lines(hotfolder, jobs.size(), params)) log_line(line);

  std::vector<Json> tasks;
  for (const Json& job : jobs) {
    Json id = get_arg(job, "job_id");
    // Entries without a usable id are dropped and not counted: of three entries with one lacking
    // an id, start_lines is told 3 but the summary's total is 2.
    if (!is_truthy(id)) continue;
    // The order id, hot folder, parameters is a contract: process_job_with unpacks by position,
    // and the callback below reads the id from position 0.
    tasks.push_back(Json::array({id, hotfolder, params}));
  }
  if (tasks.empty()) {
    log_line("[creating_cutline] error: no valid jobs");
    return 1;
  }

  const std::size_t cpus = settings.cpus ? settings.cpus : logical_processors();
  const std::size_t workers = worker_count(num_workers, tasks.size(), cpus);
  log_line("[creating_cutline] using " + std::to_string(workers) + " workers");

  Tally tally;
  {
    WorkerPool pool(WorkerPoolOptions{.workers = workers,
                                      .executable = settings.executable,
                                      .extra_env = settings.extra_env,
                                      .task_timeout_seconds = 0});
    // Two tasks of one job would write the same files at once: a repeated
    // job id waits for a later round.
    for (const std::vector<std::size_t>& round : rounds_by_job_id(tasks)) {
      std::vector<Json> batch;
      batch.reserve(round.size());
      for (std::size_t i : round) batch.push_back(tasks[i]);
      // The index counts within this round's batch, not within tasks, so the id must be looked up
      // in batch.
      pool.map(settings.worker_fn, batch, [&](const WorkerResult& outcome) {
        take_outcome(tally, batch.at(outcome.index).at(0), outcome);
      });
    }
  }

  log_line("[creating_cutline] completed: " + std::to_string(tally.success) + " success, " +
           std::to_string(tally.failed) + " failed");
  Json summary = Json::object();
  // The summary's flag and the return value rest on the same test, so they cannot disagree.
  summary["success"] = tally.failed == 0;
  summary["total"] = tasks.size();
  summary["success_count"] = tally.success;
  summary["fail_count"] = tally.failed;
  summary["results"] = std::move(tally.results);
  write_result(summary, kAsciiResult);
  return tally.failed == 0 ? 0 : 1;
}

}  // namespace quorvane::production::cutline
