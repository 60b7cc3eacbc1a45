// The layered sticker PDF for a 4000 x 4000 RGBA image. The image stream
// dominates the write, so the bare Flate compression of the same samples
// (QPDF's own compressor, as the writer uses it) stands beside it, with the
// PNG decode that precedes it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_Flate.hh>

#include "quorvane_tool/production/cutline/layered_pdf.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::production::cutline;

constexpr int kSide = 4000;

// A sticker-like picture: a shaded disc on a transparent ground with some
// grain, so the samples compress as real artwork does (neither flat nor noise).
struct Fixture {
  fs::path dir;
  fs::path png;
  std::string png_bytes;
  ImageSamples samples;

  Fixture() {
    dir = fs::temp_directory_path() / ("qv-layered-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    cv::Mat img(kSide, kSide, CV_8UC4);
    for (int y = 0; y < kSide; ++y) {
      auto* row = img.ptr<cv::Vec4b>(y);
      for (int x = 0; x < kSide; ++x) {
        row[x] = {static_cast<uchar>(x * 255 / kSide), static_cast<uchar>(y * 255 / kSide), 128, 0};
      }
    }
    cv::Mat grain(kSide, kSide, CV_8UC4);
    cv::randu(grain, cv::Scalar::all(0), cv::Scalar(8, 8, 8, 0));
    img += grain;
    cv::Mat alpha = cv::Mat::zeros(kSide, kSide, CV_8UC1);
    cv::circle(alpha, {kSide / 2, kSide / 2}, kSide * 9 / 20, cv::Scalar(255), cv::FILLED,
               cv::LINE_AA);
    cv::insertChannel(alpha, img, 3);
    png = dir / "sticker.png";
    cv::imwrite(png.string(), img);
    std::ifstream in(png, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    png_bytes = buf.str();
    samples = decode_image_samples(png_bytes, png.string());
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

LayeredPdfParams params(const Fixture& f, bool kiss) {
  LayeredPdfParams p;
  p.png_path = f.png;
  p.output_pdf_path = f.dir / "out" / "original.pdf";
  p.img_width = kSide;
  p.img_height = kSide;
  const double c = kSide / 2.0, r = kSide * 0.46;
  for (int i = 0; i < 800; ++i) {
    double a = i * 2 * CV_PI / 800;
    p.cutline_coords.push_back({c + r * std::cos(a), c + r * std::sin(a)});
    if (kiss) p.kiss_cut_coords.push_back({c + 0.95 * r * std::cos(a), c + 0.95 * r * std::sin(a)});
  }
  p.cmyk_icc_path = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  p.srgb_icc_path = "/usr/share/color/icc/colord/sRGB.icc";
  return p;
}

void BM_CreateLayeredPdf(benchmark::State& state) {
  Fixture& f = fixture();
  LayeredPdfParams p = params(f, state.range(0) != 0);
  for (auto _ : state) {
    auto r = create_pdf_with_layers(p);
    if (!r.success) state.SkipWithError(r.error.value_or("failed").c_str());
  }
  state.counters["pdf_MB"] = static_cast<double>(fs::file_size(p.output_pdf_path)) / 1e6;
}
BENCHMARK(BM_CreateLayeredPdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: Flate of the RGB and alpha planes alone, at the writer's level.
void BM_FlateSamplesAlone(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const std::string* plane : {&f.samples.rgb, &f.samples.alpha}) {
      Pl_Discard sink;
      Pl_Flate flate("bench", &sink, Pl_Flate::a_deflate);
      flate.write(reinterpret_cast<const unsigned char*>(plane->data()), plane->size());
      flate.finish();
    }
  }
}
BENCHMARK(BM_FlateSamplesAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeSamples(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_image_samples(f.png_bytes, f.png.string()));
  }
}
BENCHMARK(BM_DecodeSamples)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
