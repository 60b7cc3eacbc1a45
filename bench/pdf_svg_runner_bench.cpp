// The PDF-to-SVG job runner over a hot folder of 50 single-page PDF jobs,
// with 1, 2, 4 and 8 folder workers (worker processes of the built program;
// one worker runs the jobs in this process). `jobs_per_min` is jobs per
// minute (the counter's "/s" suffix is the library's rate label).

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_support.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/queue_run.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

constexpr int kJobs = 50;

// A job page: artwork of `boxes` filled boxes on a design layer and a closed cut line.
testing::LayeredPage job_page(int boxes) {
  std::string content = "/OC /MC1 BDC\n";
  for (int i = 0; i < boxes; ++i) {
    content += std::to_string(5 + (i % 20) * 9) + " " + std::to_string(5 + (i / 20) % 20 * 4) + " 6 3 re f\n";
  }
  content += "EMC\n/OC /MC0 BDC\n0 0 0 RG\n2 2 196 96 re S\nEMC\n";
  return {content, {{"MC0", "칼선"}, {"MC1", "Design"}}};
}

struct HotFolder {
  fs::path root;
  explicit HotFolder(int boxes) {
    root = fs::temp_directory_path() /
           ("qv-pdfsvg-bench-" + std::to_string(::getpid()) + "-" + std::to_string(boxes));
    for (int i = 0; i < kJobs; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", i);
      testing::write_job(root, id, {job_page(boxes)});
    }
  }
  ~HotFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void reset() const {
    for (const auto& job : fs::directory_iterator(root / "queued")) fs::remove_all(job.path() / "derived");
  }
};

void BM_QueueRun(benchmark::State& state) {
  const HotFolder hot(static_cast<int>(state.range(1)));
  convert_pdf_svg::QueueRunParams p;
  p.hotfolder_path = hot.root;
  p.ratio = 0.5;
  p.num_folder_workers = state.range(0);
  p.workers.executable = QV_TOOL_PATH;
  std::int64_t converted = 0;
  {
    bench::QuietStdout quiet;
    for (auto _ : state) {
      state.PauseTiming();
      hot.reset();
      state.ResumeTiming();
      auto r = convert_pdf_svg::process_all_queued_folders(p);
      converted += r.success_count;
    }
  }
  if (converted != kJobs * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("jobs failed");
  state.SetItemsProcessed(converted);
  state.counters["jobs_per_min"] = benchmark::Counter(static_cast<double>(converted) * 60.0,
                                                      benchmark::Counter::kIsRate);
}
// Light pages (400 boxes, about a millisecond of work each) show the cost of
// starting workers; heavy ones (40 000 boxes) the gain of running them at once.
BENCHMARK(BM_QueueRun)
    ->ArgsProduct({{1, 2, 4, 8}, {400, 40000}})
    ->ArgNames({"workers", "boxes"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
