// Path text of the cut-line SVG writer on a 50,000-segment path as the
// extraction writes it (M, then L and C alternating, four decimals, Z):
// scaling, moving, bounding box, area (24 samples per curve) and the whole
// document. BM_ScaleBaseline does the scaling with strtod and snprintf, for
// the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorvane_tool/mods/convert_pdf_svg/cutline_svg.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"

namespace {

namespace cps = quorvane::convert_pdf_svg;

// Times the path-text functions on one generated path, a circle of radius 250 around (300, 400).
// Every benchmark reads the same string from path(), which builds it once, and ends in report(),
// so their segment and byte rates can be compared. BM_ScalePathD, the baseline and the document
// all scale by 0.1.
constexpr int kSegments = 50'000;

std::string big_path() {
  std::string d = "M 300.0000 400.0000";
  char buf[160];
  for (int i = 1; i <= kSegments; ++i) {
    // The path starts at the centre, and i runs from 1, so the last segment ends at angle 2π, the
    // point (550, 400). Odd i gives a line and even i a curve, 25,000 of each.
    double a = 2.0 * M_PI * i / kSegments;
    double x = 300.0 + 250.0 * std::cos(a), y = 400.0 + 250.0 * std::sin(a);
    if (i % 2) {
      std::snprintf(buf, sizeof buf, " L %.4f %.4f", x, y);
    } else {
      std::snprintf(buf, sizeof buf, " C %.4f %.4f %.4f %.4f %.4f %.4f", x + 0.5, y - 0.25, x - 0.25,
                    y + 0.5, x, y);
    }
    d += buf;
  }
  d += " Z";
  return d;
}

const std::string& path() {
  static const std::string d = big_path();
  return d;
}

void report(benchmark::State& state) {
  // Counts segments and input bytes, not output bytes, as the scaled text has another length.
  state.SetItemsProcessed(state.iterations() * kSegments);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * path().size()));
}

void BM_ScalePathD(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cps::scale_path_d(path(), 0.1));
  report(state);
}
BENCHMARK(BM_ScalePathD)->Unit(benchmark::kMillisecond);

void BM_ScaleBaseline(benchmark::State& state) {
  const std::string& d = path();
  for (auto _ : state) {
    std::string out;
    // Room for the longer numbers: 300.0000 times 0.1 is written 30.000000, nine characters for
    // eight.
    out.reserve(d.size() * 3 / 2);
    const char* p = d.c_str();
    char buf[64];
    while (*p) {
      char* end = nullptr;
      if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
        // strtod leaves end on the first character after the number; letters and spaces are copied
        // as they are.
        double v = std::strtod(p, &end);
        int n = std::snprintf(buf, sizeof buf, "%.6f", v * 0.1);
        out.append(buf, static_cast<std::size_t>(n));
        p = end;
      } else {
        out += *p++;
      }
    }
    benchmark::DoNotOptimize(out);
  }
  report(state);
}
BENCHMARK(BM_ScaleBaseline)->Unit(benchmark::kMillisecond);

void BM_TranslateD(benchmark::State& state) {
  // Moves the circle's smallest x and y, 50 and 150, to 0.
  for (auto _ : state) benchmark::DoNotOptimize(cps::translate_d(path(), -50.0, -150.0));
  report(state);
}
BENCHMARK(BM_TranslateD)->Unit(benchmark::kMillisecond);

void BM_BboxFromDStrings(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cps::bbox_from_d_strings(path()));
  report(state);
}
BENCHMARK(BM_BboxFromDStrings)->Unit(benchmark::kMillisecond);

void BM_PathArea(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cps::compute_path_area_pt2(path(), 24));
  report(state);
}
BENCHMARK(BM_PathArea)->Unit(benchmark::kMillisecond);

// Translation, area, scaling and the text of the whole document.
void BM_CutlineDocument(benchmark::State& state) {
  cps::CutlineSvgInput in;
  in.job_id = "0123456789abcdef0123456789abcdef";
  in.ratio = 0.1;
  in.W = 600.0;
  in.H = 800.0;
  // The copy of the path and its bounding box are made before the loop and stay out of the time.
  in.kept_ds = {path()};
  in.bbox = cps::bbox_from_d_strings(in.kept_ds);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cps::cutline_svg_text(cps::cutline_svg_tree(in, std::nullopt)));
  }
  report(state);
}
BENCHMARK(BM_CutlineDocument)->Unit(benchmark::kMillisecond);

}  // namespace
