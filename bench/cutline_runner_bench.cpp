// The cut-line job runner over 16 jobs of 3000 x 3000 pixels with 1, 2, 4
// and 8 worker processes (the built program in its worker mode, the real
// generator, layered PDF included). Jobs per minute = items_per_second * 60.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_pool.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::Json;

// Measures how the job runner's throughput changes with the number of worker processes. One
// temporary folder of generated pictures is built on first use, shared by the runs for all worker
// counts, and deleted at process exit. Each run hands the same job list to the runner and changes
// only the worker count.
constexpr int kJobs = 16;
constexpr int kEdge = 3000;

// A hot folder with kJobs cut-outs: a blob of overlapping discs per job.
struct HotFolder {
  fs::path root;
  Json jobs = Json::array();
  HotFolder() {
    // The process id keeps benchmark processes running at the same time out of each other's
    // folders.
    root = fs::temp_directory_path() / ("qv_cutline_bench_" + std::to_string(::getpid()));
    for (int i = 0; i < kJobs; ++i) {
      std::string id = "job" + std::to_string(i);
      fs::path img = root / "queued" / id / "derived/rembg/original_rembg.png";
      // imwrite does not create missing directories, so they must exist first.
      fs::create_directories(img.parent_path());
      cv::Mat m(kEdge, kEdge, CV_8UC4, cv::Scalar(0, 0, 0, 0));
      cv::circle(m, {1500, 1500}, 1000, cv::Scalar(40, 90, 200, 255), cv::FILLED);
      // The disc moves 40 pixels per job, from x = 800 to 1400, and the ellipse below turns one
      // degree per job, so no two pictures are equal.
      cv::circle(m, {800 + 40 * i, 900}, 500, cv::Scalar(200, 90, 40, 255), cv::FILLED);
      cv::ellipse(m, {2100, 2200}, {600, 300}, 30.0 + i, 0, 360, cv::Scalar(90, 200, 40, 255),
                  cv::FILLED);
      cv::imwrite(img.string(), m);
      jobs.push_back({{"job_id", id}});
    }
  }
  ~HotFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

HotFolder& hot_folder() {
  static HotFolder h;
  return h;
}

void BM_CutlineJobs(benchmark::State& state) {
  HotFolder& h = hot_folder();
  quorvane::production::cutline::PoolSettings settings;
  settings.executable = QV_TOOL_PATH;
  Json option = {{"create_pdf", true}, {"target_size_mm", 80}};
  int failed = 0;
  for (auto _ : state) {
    quorvane::CaptureStream out;
    quorvane::LogCapture logs;
    // Declared after the capture it writes to, so it is destroyed first.
    quorvane::StdoutRedirect redirect(out);
    failed += quorvane::production::cutline::run_jobs(h.root.string(), h.jobs, option,
                                                   Json(state.range(0)), settings);
  }
  if (failed) state.SkipWithError("a job failed");
  state.SetItemsProcessed(state.iterations() * kJobs);
}
// Wall-clock time is used because the work happens in child processes, whose CPU time is not this
// process's own. Sixteen jobs in 8 seconds would show as 2 items per second.
BENCHMARK(BM_CutlineJobs)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
