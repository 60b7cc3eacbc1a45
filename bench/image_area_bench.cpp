// Image-area cut line: the whole synthesis of an A4 page at 300 and 600 dpi
// (beside the shared renderer's RGBA render of the same page), the synthesis
// against the number of islands (2, 20, 150), and the island bridging alone,
// ours beside the all-pairs ranking. `peak_MB` is the peak resident memory
// while the benchmark ran, `base_MB` the resident memory before it (the peak
// is reset through /proc/self/clear_refs).

#include <benchmark/benchmark.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "quorvane_tool/mods/convert_pdf_svg/image_area.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/image_area_islands.hpp"
#include "quorvane_tool/pdf/renderer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using namespace quorvane::convert_pdf_svg;

constexpr double kA4W = 595.276;
constexpr double kA4H = 841.89;

// Resident memory from /proc/self/status ("VmHWM" peak, "VmRSS" now), MB.
double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024.0;
  }
  return 0.0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct PeakScope {
  explicit PeakScope(benchmark::State& s) : state(s), base(status_mb("VmRSS")) { reset_peak(); }
  ~PeakScope() {
    state.counters["peak_MB"] = status_mb("VmHWM");
    state.counters["base_MB"] = base;
  }
  benchmark::State& state;
  double base;
};

// `count` islands of glyph-to-logo sizes on a grid over an A4 page, as
// (x, y, w, h) in points, y up.
std::vector<cv::Rect2d> island_rects(int count) {
  std::vector<cv::Rect2d> out;
  const int cols = count <= 2 ? 2 : static_cast<int>(std::ceil(std::sqrt(count * kA4W / kA4H)));
  const int rows = (count + cols - 1) / cols;
  const double cw = (kA4W - 40) / cols, ch = (kA4H - 40) / rows;
  for (int k = 0; k < count; ++k) {
    const int c = k % cols, r = k / cols;
    const double w = cw * (0.45 + 0.1 * (k % 3)), h = ch * (0.45 + 0.1 * (k % 4) / 2);
    out.emplace_back(20 + c * cw + (cw - w) / 2 + (r % 2) * 2, 20 + r * ch + (ch - h) / 2, w, h);
  }
  return out;
}

// An A4 PDF whose page fills the rects, written with QPDF.
fs::path write_page(const std::string& name, const std::vector<cv::Rect2d>& rects) {
  const fs::path path = fs::temp_directory_path() / ("qv_image_area_bench_" + std::to_string(getpid()) + name);
  QPDF pdf;
  pdf.emptyPDF();
  std::string content = "0 0 0 rg\n";
  for (const cv::Rect2d& r : rects) {
    content += std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
               std::to_string(r.height) + " re f\n";
  }
  QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595.276 841.89] /Resources << >> >>");
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
  QPDFWriter w(pdf, path.c_str());
  w.write();
  return path;
}

// A sticker-like page: one large shape and a line of 18 marks under it.
const fs::path& a4_page() {
  static const fs::path path = [] {
    std::vector<cv::Rect2d> rects = {{120, 420, 360, 300}};
    for (int k = 0; k < 18; ++k) rects.emplace_back(120 + k * 20, 360, 12, 18);
    return write_page("a4.pdf", rects);
  }();
  return path;
}

void BM_SynthesizeA4(benchmark::State& state) {
  ImageAreaOptions o;
  o.dpi = static_cast<int>(state.range(0));
  const fs::path& pdf = a4_page();
  PeakScope peak(state);
  std::size_t islands = 0;
  for (auto _ : state) {
    ImageAreaResult r = synthesize_cutline_from_image_area(pdf, 0, kA4W, kA4H, o);
    islands = r.info.value("islands", 0);
    benchmark::DoNotOptimize(r);
  }
  state.counters["islands"] = static_cast<double>(islands);
}
BENCHMARK(BM_SynthesizeA4)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

// Baseline: the shared renderer's straight-alpha RGBA of the same page.
void BM_RendererRgbaA4(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0)) / 72.0;
  const fs::path& pdf = a4_page();
  PeakScope peak(state);
  for (auto _ : state) {
    pdf::PdfRenderDocument doc(pdf);
    pdf::Bitmap b = doc.page(0).render_rgba(scale, false);
    benchmark::DoNotOptimize(b.pixels.data());
  }
}
BENCHMARK(BM_RendererRgbaA4)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_SynthesizeIslands(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path pdf = write_page("islands" + std::to_string(count) + ".pdf", island_rects(count));
  PeakScope peak(state);
  std::string merge;
  for (auto _ : state) {
    ImageAreaResult r = synthesize_cutline_from_image_area(pdf, 0, kA4W, kA4H);
    merge = r.info.value("merge", "");
    benchmark::DoNotOptimize(r);
  }
  state.counters["islands"] = count;
  fs::remove(pdf);
}
BENCHMARK(BM_SynthesizeIslands)->Arg(2)->Arg(20)->Arg(150)->Unit(benchmark::kMillisecond);

// The kept islands of an island page at 300 dpi, for bridging alone.
std::vector<Contour> islands_at_300(int count) {
  const double s = 300.0 / 72.0;
  cv::Mat m = cv::Mat::zeros(static_cast<int>(std::ceil(kA4H * s)), static_cast<int>(std::ceil(kA4W * s)), CV_8UC1);
  for (const cv::Rect2d& r : island_rects(count)) {
    cv::rectangle(m, cv::Point(static_cast<int>(r.x * s), static_cast<int>((kA4H - r.y - r.height) * s)),
                  cv::Point(static_cast<int>((r.x + r.width) * s), static_cast<int>((kA4H - r.y) * s)), cv::Scalar(1),
                  cv::FILLED);
  }
  return external_contours(m);
}

void BM_BridgesOurs(benchmark::State& state) {
  const std::vector<Contour> keep = islands_at_300(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(island_bridges(keep));
  state.counters["islands"] = static_cast<double>(keep.size());
}
BENCHMARK(BM_BridgesOurs)->Arg(2)->Arg(20)->Arg(150)->Unit(benchmark::kMillisecond);

void BM_BridgesAllPairs(benchmark::State& state) {
  const std::vector<Contour> keep = islands_at_300(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(island_bridges_all_pairs(keep));
  state.counters["islands"] = static_cast<double>(keep.size());
}
BENCHMARK(BM_BridgesAllPairs)->Arg(2)->Arg(20)->Arg(150)->Unit(benchmark::kMillisecond);

}  // namespace
