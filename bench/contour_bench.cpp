// Stages of the contour chain on a 4000 x 4000 RGBA sticker with one large
// object: masks, contour tracing (bare OpenCV), resampling, smoothing,
// simplification and Bézier fitting. Bare-library baselines sit beside ours.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench/bench_support.hpp"
#include "quorvane_tool/production/cutline/contour.hpp"

namespace {

using namespace quorvane::production::cutline;

// Times each step from a sticker picture to an SVG path on its own. The inputs build on each
// other: the shared image gives a traced outline, which is resampled and smoothed, and that result
// feeds simplification and fitting. Shared inputs are made on first use and kept in function
// statics. Benchmarks fetch or build their input ahead of the timed loop, so preparation is not
// counted and the order in which they run does not matter.
constexpr int kSide = quorvane::bench::kStickerSide;
using quorvane::bench::sticker_rgba;

const cv::Mat& sticker_bgr() {
  static const cv::Mat img = [] {
    cv::Mat bgr;
    // The conversion drops alpha without blending. Transparent pixels are stored as 255, 255, 255
    // in the sticker, so the background comes out white, which the colour-difference benchmarks
    // rely on.
    cv::cvtColor(sticker_rgba(), bgr, cv::COLOR_BGRA2BGR);
    return bgr;
  }();
  return img;
}

// The outer contour of the alpha mask, closed, as the generator passes it on.
const ContourPoints& traced_contour() {
  static const ContourPoints pts = [] {
    std::vector<std::vector<cv::Point>> contours;
    // The mask is dereferenced unchecked, so the sticker must yield one. CHAIN_APPROX_NONE keeps
    // every border pixel instead of merging straight runs, which gives the later stages their
    // densest input.
    cv::findContours(*extract_object_mask_alpha(sticker_rgba()), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::size_t best = 0;
    // Picks the contour with the most points, not the largest area; on a tie the earlier one
    // stays. Index 0 is the starting choice, so at least one contour must exist.
    for (std::size_t i = 1; i < contours.size(); ++i) {
      if (contours[i].size() > contours[best].size()) best = i;
    }
    ContourPoints out;
    for (const cv::Point& p : contours[best]) out.emplace_back(p.x, p.y);
    // findContours does not repeat the starting point, so it is appended here to make first and
    // last equal.
    out.push_back(out.front());
    return out;
  }();
  return pts;
}

const ContourPoints& smoothed_contour() {
  // Each smoothing pass doubles the points: 800 become 1,600, 3,200, 6,400 and 12,800 after four,
  // plus the closing point.
  static const ContourPoints pts = chaikin_smoothing(resample_polygon_uniform(traced_contour(), 800), 4);
  return pts;
}

void BM_MaskAlpha(benchmark::State& state) {
  const cv::Mat& img = sticker_rgba();
  for (auto _ : state) benchmark::DoNotOptimize(extract_object_mask_alpha(img));
}
BENCHMARK(BM_MaskAlpha)->Unit(benchmark::kMillisecond);

void BM_MaskAlphaBlur2px(benchmark::State& state) {
  const cv::Mat& img = sticker_rgba();
  for (auto _ : state) benchmark::DoNotOptimize(extract_object_mask_alpha(img, 10, 2.0));
}
BENCHMARK(BM_MaskAlphaBlur2px)->Unit(benchmark::kMillisecond);

void BM_Baseline_ExtractAndThreshold(benchmark::State& state) {
  const cv::Mat& img = sticker_rgba();
  for (auto _ : state) {
    // Declared inside the loop, so each iteration pays for allocating its own output arrays.
    cv::Mat alpha, mask;
    cv::extractChannel(img, alpha, 3);
    // Strictly greater than 10 counts as object: alpha 10 gives 0, alpha 11 gives 255.
    cv::threshold(alpha, mask, 10, 255, cv::THRESH_BINARY);
    benchmark::DoNotOptimize(mask.data);
  }
}
BENCHMARK(BM_Baseline_ExtractAndThreshold)->Unit(benchmark::kMillisecond);

void BM_MaskColorDiff(benchmark::State& state) {
  const cv::Mat& img = sticker_bgr();
  for (auto _ : state) benchmark::DoNotOptimize(extract_object_mask_color_diff(img));
}
BENCHMARK(BM_MaskColorDiff)->Unit(benchmark::kMillisecond);

// The same distance with whole-array OpenCV operations in doubles.
void BM_Baseline_ColorDiffArrayOps(benchmark::State& state) {
  const cv::Mat& img = sticker_bgr();
  for (auto _ : state) {
    cv::Mat d, sq, sum, dist, mask;
    // Subtracts white from each channel, so a background pixel becomes 0, 0, 0 and the sticker
    // colour 40, 90, 200 becomes -215, -165, -55.
    img.convertTo(d, CV_64F, 1.0, -255.0);
    cv::multiply(d, d, sq);
    // The 1 x 3 matrix of ones adds the three squared channels into one. For the sticker colour
    // that is 46225 + 27225 + 3025 = 76475, whose root, about 276.5, is well above the limit of
    // 25.
    cv::transform(sq, sum, cv::Matx13d(1, 1, 1));
    cv::sqrt(sum, dist);
    mask = dist > 25.0;
    benchmark::DoNotOptimize(mask.data);
  }
}
BENCHMARK(BM_Baseline_ColorDiffArrayOps)->Unit(benchmark::kMillisecond);

// GrabCut dominates the fallback: one iteration at full size (the default
// seven take about seven times as long), and the default seven on a
// 1000 x 1000 copy.
void BM_MaskGrabCut(benchmark::State& state) {
  const cv::Mat& img = sticker_bgr();
  for (auto _ : state) benchmark::DoNotOptimize(extract_object_mask_grabcut(img, 1));
}
// The fixed count of one stops the library from repeating this slow call to reach its minimum
// time, so the figure is a single sample.
BENCHMARK(BM_MaskGrabCut)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MaskGrabCut1000px(benchmark::State& state) {
  cv::Mat small;
  // Shrinking by 4 in each direction averages blocks of 16 pixels, and it happens once, outside
  // the timing.
  cv::resize(sticker_bgr(), small, cv::Size(1000, 1000), 0, 0, cv::INTER_AREA);
  for (auto _ : state) benchmark::DoNotOptimize(extract_object_mask_grabcut(small, 7));
}
BENCHMARK(BM_MaskGrabCut1000px)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Baseline_FindContours(benchmark::State& state) {
  const cv::Mat mask = *extract_object_mask_alpha(sticker_rgba());
  for (auto _ : state) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    benchmark::DoNotOptimize(contours.data());
  }
}
BENCHMARK(BM_Baseline_FindContours)->Unit(benchmark::kMillisecond);

void BM_Resample800(benchmark::State& state) {
  const ContourPoints& contour = traced_contour();
  state.counters["input_points"] = static_cast<double>(contour.size());
  for (auto _ : state) benchmark::DoNotOptimize(resample_polygon_uniform(contour, 800));
}
BENCHMARK(BM_Resample800)->Unit(benchmark::kMicrosecond);

void BM_Chaikin4(benchmark::State& state) {
  const ContourPoints resampled = resample_polygon_uniform(traced_contour(), 800);
  for (auto _ : state) benchmark::DoNotOptimize(chaikin_smoothing(resampled, 4));
}
BENCHMARK(BM_Chaikin4)->Unit(benchmark::kMicrosecond);

void BM_SimplifyClosedPath(benchmark::State& state) {
  const ContourPoints& smooth = smoothed_contour();
  std::size_t out = 0;
  for (auto _ : state) {
    const ContourPoints s = simplify_closed_path(smooth, 0.5);
    // The input is the same each time, so the size kept from the last iteration stands for the
    // whole run.
    out = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["output_points"] = static_cast<double>(out);
}
BENCHMARK(BM_SimplifyClosedPath)->Unit(benchmark::kMillisecond);

// Fitting the 12,801-point smoothed outline at several tolerances (pixels).
void BM_FitCubicBeziersClosed(benchmark::State& state) {
  const ContourPoints& smooth = smoothed_contour();
  // Benchmark arguments are integers, so the tolerance is passed in tenths of a pixel: 2, 10 and
  // 50 mean 0.2, 1.0 and 5.0.
  const double max_error = static_cast<double>(state.range(0)) / 10.0;
  std::size_t segments = 0;
  for (auto _ : state) {
    const BezierChain chain = fit_cubic_beziers_closed(smooth, max_error);
    segments = chain.size();
    benchmark::DoNotOptimize(chain.data());
  }
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_FitCubicBeziersClosed)->Arg(2)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// Fitting the raw traced contour, the largest input a caller could hand over.
void BM_FitRawContour(benchmark::State& state) {
  const ContourPoints& contour = traced_contour();
  std::size_t segments = 0;
  for (auto _ : state) {
    const BezierChain chain = fit_cubic_beziers_closed(contour, 1.0);
    segments = chain.size();
    benchmark::DoNotOptimize(chain.data());
  }
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_FitRawContour)->Unit(benchmark::kMillisecond);

void BM_BeziersToSvgD(benchmark::State& state) {
  // The chain is fitted once up front, so the loop measures only turning it into path text.
  const BezierChain chain = fit_cubic_beziers_closed(smoothed_contour(), 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(beziers_to_svg_d(chain));
}
BENCHMARK(BM_BeziersToSvgD)->Unit(benchmark::kMicrosecond);

}  // namespace
