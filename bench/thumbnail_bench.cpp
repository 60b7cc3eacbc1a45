// A 200-pixel thumbnail of an image-heavy page (A4 filled by one 2480 x 3508
// photo) and of a vector-heavy page: through the warm render worker as the
// daemon makes it (PNG written), rendered in this process with and without
// the reduced decoding of large images, and pdftoppm making the same
// thumbnail as a child in the same run. Peak memory: the worker's VmHWM
// (reset before each benchmark; render_MiB is how far the renders took it
// above the idle worker's size) and pdftoppm's VmHWM at its exit.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_child.hpp"
#include "quorvane_tool/image/png_writer.hpp"
#include "quorvane_tool/mods/pdf_thumb/pdf_thumb.hpp"
#include "quorvane_tool/pdf/image_reduction.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/jpeg_pages.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::bench::status_mib;
using quorvane::bench::vm_hwm_mib;

constexpr int kThumbWidth = 200;

// A4 with 6,000 filled and stroked curved shapes and 60 lines of text.
void write_vector_page(const fs::path& path) {
  QPDF pdf;
  pdf.emptyPDF();
  std::ostringstream c;
  c.precision(5);
  for (int i = 0; i < 6000; ++i) {
    const double x = 20 + std::fmod(i * 37.3, 540);
    const double y = 20 + std::fmod(i * 53.9, 800);
    const double r = 4 + std::fmod(i * 7.1, 18);
    c << std::fmod(i * 0.13, 1.0) << ' ' << std::fmod(i * 0.29, 1.0) << ' ' << std::fmod(i * 0.47, 1.0) << " rg "
      << x << ' ' << y << " m " << x + r << ' ' << y - r << ' ' << x + 2 * r << ' ' << y + r << ' ' << x + r << ' '
      << y + 2 * r << " c " << x - r << ' ' << y + r << ' ' << x - r << ' ' << y << ' ' << x << ' ' << y
      << " c b\n";
  }
  c << "0 0 0 rg BT /F1 9 Tf 30 800 Td 11 TL\n";
  for (int i = 0; i < 60; ++i) c << "(Die-cut sticker sheet, line " << i << ": vector artwork and text) '\n";
  c << "ET\n";
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  resources.getKey("/Font").replaceKey(
      "/F1", pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")));
  QPDFObjectHandle page =
      pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595.276 841.89] >>"));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, c.str()));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  QPDFWriter w(pdf, path.c_str());
  w.write();
}

struct Inputs {
  Inputs() {
    std::string tmpl = (fs::temp_directory_path() / "qvbench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    pages[0] = quorvane::testing::write_jpeg_page_pdf(dir / "photo.pdf", quorvane::testing::photo_page());
    pages[1] = dir / "vector.pdf";
    write_vector_page(pages[1]);
  }
  ~Inputs() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  fs::path pages[2];
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

const char* label(int page) { return page == 0 ? "image-heavy page" : "vector-heavy page"; }

// ---- Peak memory -----------------------------------------------------------

// Starts the peak anew (Linux: "5" to clear_refs).
void reset_hwm(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// This process's living child running the tool: the render worker.
pid_t worker_pid() {
  const std::vector<pid_t> workers = quorvane::bench::children_running(QV_TOOL_PATH);
  return workers.empty() ? 0 : workers.front();
}

// ---- Benchmarks --------------------------------------------------------------

void BM_ThumbnailInWorker(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const fs::path& pdf = inputs().pages[which];
  const std::string out = (inputs().dir / "thumb.png").string();
  auto thumb = [&] {
    quorvane::Json r = quorvane::pdf_thumb::generate_thumb(pdf.string(), out, kThumbWidth);
    if (r["ok"] != true) state.SkipWithError("thumbnail failed");
  };
  thumb();  // the worker is warm
  const pid_t worker = worker_pid();
  if (worker == 0) state.SkipWithError("no render worker found");
  const double idle = status_mib(worker, "VmRSS");
  reset_hwm(worker);
  for (auto _ : state) thumb();
  state.counters["peak_MiB"] = vm_hwm_mib(worker);
  state.counters["render_MiB"] = vm_hwm_mib(worker) - idle;
  state.SetLabel(label(which));
}
BENCHMARK(BM_ThumbnailInWorker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// In this process: the page rendered at the thumbnail's scale, with the
// reduced decoding (second arg 1) or without it. Time only: the peak of a
// process that has run the other benchmarks says little.
void BM_RenderInProcess(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool reduced = state.range(1) != 0;
  const fs::path& pdf = inputs().pages[which];
  for (auto _ : state) {
    quorvane::pdf::PdfRenderDocument doc(pdf);
    const quorvane::pdf::PdfRenderPage page = doc.page(0);
    const double scale = kThumbWidth / page.width();
    quorvane::pdf::Bitmap b =
        reduced ? quorvane::pdf::render_rgb_reduced(pdf, 0, page, scale) : page.render_rgb(scale);
    benchmark::DoNotOptimize(b.pixels.data());
  }
  state.SetLabel(std::string(label(which)) + (reduced ? ", reduced decoding" : ", full decoding"));
}
BENCHMARK(BM_RenderInProcess)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: pdftoppm -png -scale-to-x 200 -scale-to-y -1, one process
// per thumbnail.
void BM_Pdftoppm(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string width = std::to_string(kThumbWidth);
  quorvane::bench::run_child_each_iteration(
      state,
      {"pdftoppm", "-png", "-singlefile", "-scale-to-x", width, "-scale-to-y", "-1", inputs().pages[which].string(),
       (inputs().dir / "ppm").string()},
      "peak_MiB");
  state.SetLabel(label(which));
}
BENCHMARK(BM_Pdftoppm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same thumbnail as a one-shot command: the tool starts, spawns its
// render worker, writes the PNG and exits. peak_MiB is the tool's own
// process (the worker's is BM_ThumbnailInWorker's).
void BM_ThumbnailOneShot(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string args = "type=pdf_thumb,pdf_path=" + inputs().pages[which].string() +
                           ",output_path=" + (inputs().dir / "oneshot.png").string() + ",width=" +
                           std::to_string(kThumbWidth);
  quorvane::bench::run_child_each_iteration(state, {QV_TOOL_PATH, "convert", "-j", args}, "peak_MiB");
  state.SetLabel(label(which));
}
BENCHMARK(BM_ThumbnailOneShot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The thumbnail's PNG at compression levels and strategies through OpenCV
// (level 1 with RLE is OpenCV's own default), and as the thumbnail writes it
// (libpng alone, zlib's default level 6: BM_ThumbnailPngWriter).
void BM_ThumbnailPng(benchmark::State& state) {
  static const cv::Mat bgr = [] {
    quorvane::pdf::PdfRenderDocument doc(inputs().pages[0]);
    const quorvane::pdf::Bitmap b = doc.page(0).render_rgb(kThumbWidth / doc.page(0).width());
    cv::Mat rgb(b.height, b.width, CV_8UC3, const_cast<std::uint8_t*>(b.pixels.data()));
    cv::Mat out;
    cv::cvtColor(rgb, out, cv::COLOR_RGB2BGR);
    return out;
  }();
  std::vector<uchar> png;
  for (auto _ : state) {
    cv::imencode(".png", bgr, png,
                 {cv::IMWRITE_PNG_COMPRESSION, static_cast<int>(state.range(0)), cv::IMWRITE_PNG_STRATEGY,
                  static_cast<int>(state.range(1))});
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_ThumbnailPng)
    ->ArgsProduct({{1, 4, 6, 9}, {cv::IMWRITE_PNG_STRATEGY_DEFAULT}})
    ->Args({1, cv::IMWRITE_PNG_STRATEGY_RLE})->Unit(benchmark::kMicrosecond);

void BM_ThumbnailPngWriter(benchmark::State& state) {
  static const quorvane::pdf::Bitmap rgb = [] {
    quorvane::pdf::PdfRenderDocument doc(inputs().pages[0]);
    return doc.page(0).render_rgb(kThumbWidth / doc.page(0).width());
  }();
  std::string png;
  for (auto _ : state) {
    png = quorvane::image::encode_png(rgb.pixels.data(), rgb.width, rgb.height, rgb.channels,
                                      static_cast<std::size_t>(rgb.width) * rgb.channels);
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_ThumbnailPngWriter)->Unit(benchmark::kMicrosecond);

}  // namespace
