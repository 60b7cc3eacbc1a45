// create_cutline_single on a 4000 x 4000 RGBA sticker: the whole call with a
// 50 mm target size (and, for scale, without one, at full resolution), two
// stickers whose cut line's border must be mended, then
// its stages one by one: PNG decoding (bare OpenCV, the baseline), the safety
// reduction, one trial measurement, the Lanczos rescale, and the preview's
// compositing. Peak memory is the process's resident high-water mark.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_support.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::production::cutline;

constexpr int kSide = quorvane::bench::kStickerSide;
using quorvane::bench::sticker_rgba;

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qv_bench_cutline_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

const std::string& sticker_png() {
  static const std::string path = [] {
    const std::string p = (folder() / "sticker.png").string();
    cv::imwrite(p, sticker_rgba());
    return p;
  }();
  return path;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void run_whole(benchmark::State& state, bool with_target, bool with_pdf = false) {
  const std::string png = sticker_png();
  CutlineParams p;
  p.image_path = png;
  p.output_svg_path = (folder() / "out.svg").string();
  p.create_preview = true;
  if (with_target) p.target_size_mm = FormNumber::integer(50);
  if (with_pdf) {
    p.create_pdf = true;
    p.pdf_output_path = (folder() / "out.pdf").string();
  }
  quorvane::LogCapture quiet;
  for (auto _ : state) {
    quorvane::Json r = create_cutline_single(p);
    if (!r["success"].get<bool>()) state.SkipWithError("generation failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_CreateCutlineSingle_Target50mm(benchmark::State& state) { run_whole(state, true); }
BENCHMARK(BM_CreateCutlineSingle_Target50mm)->Unit(benchmark::kMillisecond);

void BM_CreateCutlineSingle_FullSize(benchmark::State& state) { run_whole(state, false); }
BENCHMARK(BM_CreateCutlineSingle_FullSize)->Unit(benchmark::kMillisecond);

// The same with the layered PDF; the target is at most 1.3 times the above.
void BM_CreateCutlineSingle_FullSizeWithPdf(benchmark::State& state) { run_whole(state, false, true); }
BENCHMARK(BM_CreateCutlineSingle_FullSizeWithPdf)->Unit(benchmark::kMillisecond);

// Stickers where the plain finishing chain comes too close to the art and the
// border is mended: a 508 x 8 mm bar at 150 dpi (resampled more densely) and
// a disc with one-pixel spokes (pushed out around them), 2 mm offset.
void run_mended(benchmark::State& state, const cv::Mat& art, int dpi, const char* name) {
  const std::string png = (folder() / name).string();
  cv::imwrite(png, art);
  CutlineParams p;
  p.image_path = png;
  p.output_svg_path = (folder() / "mended.svg").string();
  p.offset_mm = 2.0;
  p.dpi = FormNumber::integer(dpi);
  quorvane::LogCapture quiet;
  for (auto _ : state) {
    quorvane::Json r = create_cutline_single(p);
    if (!r["success"].get<bool>()) state.SkipWithError("generation failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_CreateCutlineSingle_LongBarBorder(benchmark::State& state) {
  cv::Mat bar(87, 3040, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  bar(cv::Rect(20, 20, 3000, 47)).setTo(cv::Scalar(40, 90, 200, 255));
  run_mended(state, bar, 150, "bar.png");
}
BENCHMARK(BM_CreateCutlineSingle_LongBarBorder)->Unit(benchmark::kMillisecond);

void BM_CreateCutlineSingle_SpokesBorder(benchmark::State& state) {
  cv::Mat img(700, 700, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::circle(img, {350, 350}, 150, cv::Scalar(40, 90, 200, 255), cv::FILLED);
  for (int k = 0; k < 6; ++k) {
    const double a = k * std::numbers::pi / 3 + 0.3;
    cv::line(img, {350, 350}, {350 + int(200 * std::cos(a)), 350 + int(200 * std::sin(a))},
             cv::Scalar(40, 90, 200, 255), 1, cv::LINE_AA);
  }
  run_mended(state, img, 300, "spokes.png");
}
BENCHMARK(BM_CreateCutlineSingle_SpokesBorder)->Unit(benchmark::kMillisecond);

// Baseline: decoding the file alone.
void BM_Stage_DecodePng_Baseline(benchmark::State& state) {
  const std::string png = sticker_png();
  for (auto _ : state) benchmark::DoNotOptimize(cv::imread(png, cv::IMREAD_UNCHANGED));
}
BENCHMARK(BM_Stage_DecodePng_Baseline)->Unit(benchmark::kMillisecond);

void BM_Stage_SafetyReduce(benchmark::State& state) {
  const SafetyPlan plan = plan_safety_downsample(kSide, kSide, FormNumber::integer(300), FormNumber::integer(50));
  for (auto _ : state) {
    cv::Mat out;
    cv::resize(sticker_rgba(), out, cv::Size(plan.new_w, plan.new_h), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Stage_SafetyReduce)->Unit(benchmark::kMillisecond);

const cv::Mat& reduced() {
  static const cv::Mat img = [] {
    const SafetyPlan plan = plan_safety_downsample(kSide, kSide, FormNumber::integer(300), FormNumber::integer(50));
    cv::Mat out;
    cv::resize(sticker_rgba(), out, cv::Size(plan.new_w, plan.new_h), 0, 0, cv::INTER_AREA);
    return out;
  }();
  return img;
}

void BM_Stage_TrialMeasure(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(measure_cutline_bbox_mm(reduced(), 10, 3.0, 300 / 25.4));
}
BENCHMARK(BM_Stage_TrialMeasure)->Unit(benchmark::kMillisecond);

void BM_Stage_LanczosRescale(benchmark::State& state) {
  for (auto _ : state) {
    cv::Mat out;
    cv::resize(reduced(), out, cv::Size(), 0.84, 0.84, cv::INTER_LANCZOS4);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Stage_LanczosRescale)->Unit(benchmark::kMillisecond);

void BM_Stage_PreviewComposite_FullSize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(composite_on_white(sticker_rgba()));
}
BENCHMARK(BM_Stage_PreviewComposite_FullSize)->Unit(benchmark::kMillisecond);

}  // namespace
