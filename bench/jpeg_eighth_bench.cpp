// The JPEG of a photo page (2480 x 3508, baseline 4:2:0, about 2 MB: the
// thumbnail benchmark's grainy photo, made the same way) decoded at 1/8 of its size: libjpeg's
// scale_denom = 8 decode, and the several-thread decoder on 1, 2, 4 and 6
// threads (wall time: the threads' time is what a thumbnail waits for);
// BM_EighthRestarts: the same photo written with a restart marker after each
// MCU row, whose segments the threads share out as they are.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "quorvane_tool/pdf/jpeg_eighth.hpp"
#include "tests/support/jpeg_pages.hpp"

namespace {

// The tests' smooth photo with a camera's grain on it.
const std::string& photo() {
  static const std::string jpeg = quorvane::testing::grainy_photo_jpeg(2480, 3508);
  return jpeg;
}

// The grainy photo written again by libjpeg with a restart interval of one
// MCU row.
const std::string& photo_with_restarts() {
  static const std::string jpeg = [] {
    const std::string& first = photo();
    cv::Mat bgr = cv::imdecode(cv::Mat(1, static_cast<int>(first.size()), CV_8U, const_cast<char*>(first.data())),
                               cv::IMREAD_COLOR);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return quorvane::testing::libjpeg_encode(rgb.data, rgb.step, rgb.cols, rgb.rows, 3, [](jpeg_compress_struct& cinfo) {
      jpeg_set_quality(&cinfo, 90, TRUE);
      cinfo.restart_in_rows = 1;
    });
  }();
  return jpeg;
}

const unsigned char* bytes(const std::string& data) { return reinterpret_cast<const unsigned char*>(data.data()); }

void BM_Libjpeg(benchmark::State& state) {
  const std::string& jpeg = photo();
  for (auto _ : state) {
    const auto out = quorvane::testing::libjpeg_eighth(bytes(jpeg), jpeg.size());
    if (!out) state.SkipWithError("libjpeg failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["MB"] = static_cast<double>(jpeg.size()) / 1e6;
}
BENCHMARK(BM_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The samples' difference from libjpeg's, as counters.
void count_difference(benchmark::State& state, const std::string& jpeg, const quorvane::pdf::EighthImage& image) {
  const auto ref = quorvane::testing::libjpeg_eighth(bytes(jpeg), jpeg.size());
  if (!ref || ref->samples.size() != image.samples.size()) {
    state.SkipWithError("sizes differ");
    return;
  }
  const std::vector<unsigned char>& want = ref->samples;
  double sum = 0;
  int max = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const int d = std::abs(want[i] - image.samples[i]);
    sum += d;
    max = std::max(max, d);
  }
  state.counters["mean_diff"] = sum / static_cast<double>(want.size());
  state.counters["max_diff"] = max;
}

void BM_Eighth(benchmark::State& state) {
  const std::string& jpeg = photo();
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  const int threads = static_cast<int>(state.range(0));
  std::optional<quorvane::pdf::EighthImage> last;
  for (auto _ : state) {
    auto image = quorvane::pdf::decode_jpeg_eighth(data, jpeg.size(), threads);
    if (!image) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(image);
    last = std::move(image);
  }
  if (last) count_difference(state, jpeg, *last);
}
BENCHMARK(BM_Eighth)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EighthRestarts(benchmark::State& state) {
  const std::string& jpeg = photo_with_restarts();
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto image = quorvane::pdf::decode_jpeg_eighth(data, jpeg.size(), threads);
    if (!image) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(image);
  }
  int markers = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) markers += jpeg[i] == '\xFF' && (jpeg[i + 1] & 0xF8) == 0xD0;
  state.counters["restarts"] = markers;
}
BENCHMARK(BM_EighthRestarts)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
