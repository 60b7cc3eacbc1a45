// The polygon JSON step over a job of 16 SVG files whose one path has 100,
// 1,000 or 10,000 segments (lines, cubics, quadratics and arcs in turn),
// sampled 50 times each: in this process ("sequential", num_workers 1), and
// with 2, 4 and 8 worker processes of the built program. BM_OneWorkerPool
// runs the same files through a pool of one worker process, for the cost of
// the process boundary. `files_per_s` is converted files per second.

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "bench/bench_support.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/polygon_job.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

constexpr int kFiles = 16;

// A closed outline of `segments` segments around a wobbly circle.
std::string outline_d(int segments) {
  auto at = [&](int i) {
    const double a = 2 * std::numbers::pi * i / segments;
    const double r = 400 + 30 * std::sin(9 * a);
    return std::to_string(500 + r * std::cos(a)) + " " + std::to_string(500 + r * std::sin(a));
  };
  std::string d = "M " + at(0);
  for (int i = 1; i <= segments; ++i) {
    switch (i % 4) {
      case 0: d += " L " + at(i); break;
      case 1: d += " Q " + at(i) + " " + at(i); break;
      case 2: d += " C " + at(i - 1) + " " + at(i) + " " + at(i); break;
      default: d += " A 3 3 0 0 1 " + at(i); break;
    }
  }
  return d + " Z";
}

struct Job {
  fs::path root;
  explicit Job(int segments) {
    root = fs::temp_directory_path() / ("qv-svgpoly-bench-" + std::to_string(::getpid()) + "-" + std::to_string(segments));
    fs::create_directories(root / "derived" / "svg");
    fs::create_directories(root / "derived" / "polygon");
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 1000\"><path d=\"" +
                            outline_d(segments) + "\"/></svg>";
    for (int i = 0; i < kFiles; ++i) std::ofstream(root / "derived" / "svg" / ("f" + std::to_string(i) + ".svg")) << svg;
  }
  ~Job() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void count(benchmark::State& state, std::int64_t converted) {
  if (converted != kFiles * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("files failed");
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(converted), benchmark::Counter::kIsRate);
}

void BM_ProcessFolder(benchmark::State& state) {
  const Job job(static_cast<int>(state.range(1)));
  convert_svg_polygon::PoolSettings pool;
  pool.executable = QV_TOOL_PATH;
  std::int64_t converted = 0;
  {
    bench::QuietStdout quiet;
    for (auto _ : state) {
      if (convert_svg_polygon::process_folder("bench", job.root, 0.5, 50, state.range(0), pool)) converted += kFiles;
    }
  }
  count(state, converted);
}
BENCHMARK(BM_ProcessFolder)
    ->ArgsProduct({{1, 2, 4, 8}, {100, 1000, 10000}})
    ->ArgNames({"workers", "segments"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_OneWorkerPool(benchmark::State& state) {
  const Job job(static_cast<int>(state.range(0)));
  std::vector<Json> tasks;
  for (const fs::path& f : convert_svg_polygon::svg_sources(job.root / "derived" / "svg")) {
    tasks.push_back(convert_svg_polygon::file_task_json({"bench", f, job.root / "derived" / "polygon", 0.5, 50}));
  }
  std::int64_t converted = 0;
  {
    bench::QuietStdout quiet;
    for (auto _ : state) {
      WorkerPoolOptions options;
      options.executable = QV_TOOL_PATH;
      WorkerPool pool(options);
      for (const WorkerResult& r : pool.map(convert_svg_polygon::kWorkerFnName, tasks)) {
        if (r.ok && convert_svg_polygon::file_result_from_json(r.value).success) ++converted;
      }
    }
  }
  count(state, converted);
}
BENCHMARK(BM_OneWorkerPool)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgNames({"segments"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
