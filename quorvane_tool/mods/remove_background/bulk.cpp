#include "quorvane_tool/mods/remove_background/bulk.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/remove_background/model_session.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"
#include "quorvane_tool/platform/thread_pool.hpp"

namespace quorvane::remove_background {

namespace fs = std::filesystem;

namespace {

// max_workers as the request gives it; nullopt when it does not convert.
std::optional<std::int64_t> requested_workers(const Json& v) {
  if (v.is_null()) return std::nullopt;
  try {
    return to_int(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A job's failure never stops the batch: anything process_one lets out
// becomes that job's result.
Json run_job(const Json& job) {
  try {
    return process_one(job);
  } catch (const std::exception& e) {
    return Json{{"job_id", get_arg(job, "job_id", "unknown")},
                {"status", "error"},
                {"error", e.what()},
                {"input", ""},
                {"output", ""}};
  }
}

}  // namespace

std::span<const RequestSetting> request_settings() {
  using R = BulkRequest;
  using settings::member;
  static const RequestSetting table[] = {
      // the setting                                                  request  entry (when it differs)
      {member("model", &R::model),                                     nullptr},
      {member("jobs", &R::jobs),                                       nullptr},
      {member("job_ids", &R::job_ids),                                 nullptr},
      {member("job_id", &R::job_id),                                   nullptr},
      {member("skip_rembg_alpha_percent", &R::skip_rembg_alpha_percent), 0},
      {member("color_gate_thresh", &R::color_gate_thresh),             20.0},
      {member("color_gate_high", &R::color_gate_high),                 128},
      {member("max_workers", &R::max_workers),                         nullptr},
  };
  return table;
}

int process_bulk(const fs::path& hotfolder, const Json& args) {
  // Anything but an object is the argument readers' TypeError.
  (void)has_arg(args, "model");
  BulkRequest request = settings::read_request(request_settings(), args);
  request.hotfolder = hotfolder;
  return run_bulk(request);
}

int run_bulk(const BulkRequest& request) {
  std::string model = select_model(request.model);
  set_selected_model(model);
  // A failed model creation of an earlier request is tried again.
  forget_failed_session();
  log_diagnostic("[Image Rembg] using model: " + model);

  auto [jobs, pre] = build_jobs(request.hotfolder, request.jobs, request.job_ids, request.job_id);

  const Json& skip = request.skip_rembg_alpha_percent;
  const Json& thresh = request.color_gate_thresh;
  const Json& high = request.color_gate_high;
  for (Json& job : jobs) {
    if (is_truthy(skip) && !job.contains("skip_rembg_alpha_percent")) {
      job["skip_rembg_alpha_percent"] = skip;
    }
    if (!job.contains("color_gate_thresh")) job["color_gate_thresh"] = thresh;
    if (!job.contains("color_gate_high")) job["color_gate_high"] = high;
  }
  if (jobs.empty() && pre.empty()) {
    pre.push_back(Json{{"job_id", ""}, {"status", "error"}, {"error", "no jobs provided"},
                       {"input", ""},  {"output", ""}});
  }

  std::size_t workers = 1;
  if (!jobs.empty()) {
    std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
    workers = std::max<std::size_t>(1, std::min({std::size_t{4}, cpus, jobs.size()}));
  }
  if (auto req = requested_workers(request.max_workers); req && *req > 0) {
    workers = static_cast<std::size_t>(*req);
  }

  Json results = Json::array();
  for (const Json& r : pre) {
    results.push_back(r);
    emit_job_result(r);
  }
  if (!jobs.empty()) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    std::vector<Json> finished;
    // Declared last, so that an error leaving the loop below first waits for
    // the jobs still running, which push into the three members above.
    platform::ThreadPool pool(std::min(workers, jobs.size()));
    for (const Json& job : jobs) {
      pool.submit([&, job] {
        Json r = run_job(job);
        std::lock_guard lock(done_mutex);
        finished.push_back(std::move(r));
        done_cv.notify_one();
      });
    }
    // Results are reported on this thread, in the order the jobs finish.
    for (std::size_t reported = 0; reported < jobs.size(); ++reported) {
      Json r;
      {
        std::unique_lock lock(done_mutex);
        // An interrupt leaves a job without a result: the wait must see it.
        while (!done_cv.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return finished.size() > reported; })) {
          lock.unlock();
          check_interrupt();
          lock.lock();
        }
        r = finished[reported];
      }
      results.push_back(r);
      emit_job_result(r);
    }
  }

  Json done = Json::object();
  done["event"] = "remove_background_done";
  done["results"] = results;
  print_line(to_json(done, JsonStyle{.ensure_ascii = false}));

  for (const Json& r : results) {
    if (get_arg(r, "status") != "ok") return 1;
  }
  return 0;
}

// ---- The conversion type "remove_background_image_bulk" ----

}  // namespace quorvane::remove_background
