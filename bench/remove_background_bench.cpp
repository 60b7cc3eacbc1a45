// Background removal of a 3000 x 3000 image with a tiny real model: the
// session's removal (pre-processing, inference, post-processing) and the
// alpha clean-up, on 1 and 4 threads. Peak memory is reported as peak_rss_mb.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "quorvane_tool/mods/remove_background/model_session.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"
#include "tests/support/tiny_model.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::remove_background;

// Built once per process and shared by both benchmarks and their threads. The same picture is kept
// as encoded bytes for the session's removal and as a path for the alpha clean-up.
struct Fixture {
  fs::path dir;
  std::string image_png;
  fs::path image_path;
  std::shared_ptr<ModelSession> session;

  Fixture() {
    dir = fs::temp_directory_path() / "qv-rembg-bench";
    fs::create_directories(dir);
    fs::path model = dir / "u2net.onnx";
    // The model file has to be written before the session is loaded from it.
    if (quorvane::testing::make_tiny_model(model) != 0) std::abort();
    session = load_dnn_session("u2net", model);
    cv::Mat img(3000, 3000, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::circle(img, {1500, 1500}, 1000, cv::Scalar(30, 60, 200), cv::FILLED);
    image_path = dir / "original.png";
    cv::imwrite(image_path.string(), img);
    std::ifstream in(image_path, std::ios::binary);
    image_png.assign(std::istreambuf_iterator<char>(in), {});
  }
};

Fixture& fixture() {
  // Initialisation of a local static runs once even when four benchmark threads arrive together;
  // the others wait until it is built.
  static Fixture f;
  return f;
}

// Starts a new high-water mark, so each benchmark reports its own peak.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives this figure in kB: the six characters of the label are cut, stod skips the
    // blanks and stops at the unit, so 2048 kB returns 2.0.
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_SessionRemove(benchmark::State& state) {
  Fixture& f = fixture();
  // One thread resets the process-wide mark, after the fixture is built and before the timed loop,
  // where the threads start together.
  if (state.thread_index() == 0) reset_peak_rss();
  for (auto _ : state) benchmark::DoNotOptimize(f.session->remove(f.image_png));
  // Every thread reads the same process-wide peak, so the average is the right sum: four readings
  // of 900 report 900, not 3600.
  state.counters["peak_rss_mb"] = benchmark::Counter(peak_rss_mb(), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_SessionRemove)->Threads(1)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AlphaCleanup(benchmark::State& state) {
  Fixture& f = fixture();
  // Computed once for all threads, and ahead of the reset so that the removal's own peak is not
  // counted here.
  static const std::string cut = f.session->remove(f.image_png);
  if (state.thread_index() == 0) reset_peak_rss();
  for (auto _ : state) benchmark::DoNotOptimize(gate_rembg_alpha(cut, f.image_path, 20.0, 128));
  state.counters["peak_rss_mb"] = benchmark::Counter(peak_rss_mb(), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_AlphaCleanup)->Threads(1)->Threads(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
