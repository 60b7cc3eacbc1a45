// Phase 1: background removal of the request's jobs on a few threads of this
// process, through the background-removal module's job builder, worker and
// line writer.

#include "quorvane_tool/mods/sticker_pipeline/rembg_phase.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/mods/remove_background/model_session.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"
#include "quorvane_tool/platform/system_resources.hpp"
#include "quorvane_tool/platform/thread_pool.hpp"

namespace quorvane::sticker_pipeline {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "[sticker_pipeline:rembg] ";
constexpr std::size_t kMaxRembgThreads = 4;

// Results of the pool's tasks in the order they finish.
struct Finished {
  std::size_t index = 0;
  Json result;
  std::exception_ptr error;
};

class CompletionQueue {
 public:
  void push(Finished f) {
    {
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(f));
    }
    ready_.notify_one();
  }
  Finished pop() {
    std::unique_lock lock(mutex_);
    while (!ready_.wait_for(lock, std::chrono::milliseconds(200), [&] { return !done_.empty(); })) {
      lock.unlock();
      check_interrupt();
      lock.lock();
    }
    Finished f = std::move(done_.front());
    done_.pop_front();
    return f;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Finished> done_;
};

// Later jobs with an id already taken would write the same files as the
// first, at the same time: they are left out.
void drop_repeated_ids(std::vector<Json>& jobs) {
  std::vector<Json> seen;
  std::vector<Json> kept;
  for (Json& job : jobs) {
    Json id = get_arg(job, "job_id");
    if (is_truthy(id)) {
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
        log_line(kTag + std::string("duplicate job_id skipped: ") + text_form(id));
        continue;
      }
      seen.push_back(id);
    }
    kept.push_back(std::move(job));
  }
  jobs = std::move(kept);
}

// The transparency skip of the request, or of its cut-line options when the
// request's own is not set; null when no job is to get one.
Json skip_threshold(const Json& args) {
  Json skip = get_arg(args, "skip_rembg_alpha_percent", 0);
  if (!is_truthy(skip)) {
    skip = get_arg(get_arg(args, "cutline_option", Json::object()), "skip_rembg_alpha_percent", 0);
  }
  if (!is_truthy(skip)) return nullptr;
  if (!skip.is_number() && !skip.is_boolean()) {
    throw TypeError("'>' not supported between instances of '" + type_name_of(skip) + "' and 'int'");
  }
  return to_number(skip) > 0 ? skip : Json();
}

}  // namespace

std::vector<RembgDone> run_rembg(const fs::path& hotfolder, const Json& args,
                                  const PipelineHooks& hooks) {
  std::string model = remove_background::select_model(get_arg(args, "model"));
  remove_background::set_selected_model(model);
  // A model that failed to load in an earlier request is tried again.
  remove_background::forget_failed_session();
  log_line(kTag + std::string("using model: ") + model);

  Json build_args = Json::object();
  build_args["jobs"] = get_arg(args, "jobs", Json::array());
  auto [jobs, pre_results] = remove_background::build_jobs(hotfolder, build_args);
  drop_repeated_ids(jobs);

  Json skip = skip_threshold(args);
  Json cg_thresh = get_arg(args, "color_gate_thresh", 20.0);
  Json cg_high = get_arg(args, "color_gate_high", 128);
  for (Json& job : jobs) {
    if (!skip.is_null()) job["skip_rembg_alpha_percent"] = skip;
    if (!job.contains("color_gate_thresh")) job["color_gate_thresh"] = cg_thresh;
    if (!job.contains("color_gate_high")) job["color_gate_high"] = cg_high;
  }

  std::vector<Json> results;
  for (const Json& r : pre_results) {
    results.push_back(r);
    remove_background::emit_job_result(r, "rembg");
  }
  if (!jobs.empty()) {
    unsigned cpus = hooks.processor_count ? hooks.processor_count() : platform::online_processor_count();
    std::size_t threads = std::max<std::size_t>(
        1, std::min({kMaxRembgThreads, static_cast<std::size_t>(std::max(cpus, 1u)), jobs.size()}));
    CompletionQueue finished;  // outlives the pool, whose tasks push into it
    platform::ThreadPool pool(threads);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      pool.submit([&finished, &job = jobs[i], i] {
        Finished f;
        f.index = i;
        try {
          // A sticker is cut from each image: one without opaque art fails here, before the model.
          f.result = remove_background::process_one(job, remove_background::ImageChecks{.need_opaque_art = true});
        } catch (...) {
          f.error = std::current_exception();
        }
        finished.push(std::move(f));
      });
    }
    // An error that escapes a job ends the phase; the pool's end waits for
    // the jobs still running, so their files are complete.
    for (std::size_t taken = 0; taken < jobs.size(); ++taken) {
      Finished f = finished.pop();
      if (f.error) std::rethrow_exception(f.error);
      results.push_back(f.result);
      remove_background::emit_job_result(f.result, "rembg");
    }
  }

  std::vector<RembgDone> ok;
  for (const Json& job : jobs) {
    Json id = get_arg(job, "job_id");
    for (const Json& r : results) {
      if (get_arg(r, "status") == "ok" && get_arg(r, "job_id") == id) {
        ok.push_back(RembgDone{id, text_form(get_arg(r, "output", ""))});
        break;
      }
    }
  }
  return ok;
}

}  // namespace quorvane::sticker_pipeline
