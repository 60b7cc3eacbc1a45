// Flattening throughput of cut-line path data, and whole hot-folder runs.
//
//   build/bench/convert_pdf_svg_flatten_bench
//
// BM_ParsePathToPolys: one closed outline of 5,000 cubic segments through the
// whole ring pipeline (items = cubic segments). BM_FlattenCubicOnly is the
// bare subdivision of the same segments, for the ratio. BM_HotFolder: 200
// jobs of 40-segment cut lines, with 1, 2, 4 and 8 workers (items = files).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "bench/bench_hot_folder.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/convert_pdf_svg_flatten.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/path_data.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::convert_pdf_svg_flatten::Point;

struct Cubic {
  Point p0, p1, p2, p3;
};

// A wavy closed outline of `n` cubics around a circle of radius `r`.
std::vector<Cubic> wavy_outline(int n, double r) {
  std::vector<Cubic> out;
  auto at = [&](double t, double rr) {
    const double a = 2 * std::numbers::pi * t;
    return Point{rr * std::cos(a), rr * std::sin(a)};
  };
  for (int i = 0; i < n; ++i) {
    const double t0 = static_cast<double>(i) / n, t1 = static_cast<double>(i + 1) / n;
    // Alternate bulges of a third of the segment's length.
    const double bump = (i % 2 ? 1.0 : -1.0) * r * 2 * std::numbers::pi / n / 3;
    out.push_back({at(t0, r), at(t0 + (t1 - t0) / 3, r + bump), at(t0 + 2 * (t1 - t0) / 3, r - bump),
                   at(t1, r)});
  }
  out.back().p3 = out.front().p0;
  return out;
}

std::string path_data(const std::vector<Cubic>& cubics) {
  std::string d = "M " + quorvane::format_float(cubics[0].p0.x) + " " + quorvane::format_float(cubics[0].p0.y);
  for (const Cubic& c : cubics) {
    d += " C";
    for (const Point& p : {c.p1, c.p2, c.p3}) {
      d += " " + quorvane::format_float(p.x) + " " + quorvane::format_float(p.y);
    }
  }
  return d + " Z";
}

constexpr int kSegments = 5000;

void BM_ParsePathToPolys(benchmark::State& state) {
  const std::string d = path_data(wavy_outline(kSegments, 1000.0));
  for (auto _ : state) {
    auto rings = quorvane::convert_pdf_svg_flatten::parse_path_to_polys(d, 0.01, 0.01, 0.03, 3, 0.005);
    benchmark::DoNotOptimize(rings);
  }
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_ParsePathToPolys)->Unit(benchmark::kMillisecond);

void BM_FlattenCubicOnly(benchmark::State& state) {
  const std::vector<Cubic> cubics = wavy_outline(kSegments, 1000.0);
  for (auto _ : state) {
    std::size_t points = 0;
    for (const Cubic& c : cubics) points += quorvane::convert_pdf_svg_flatten::flatten_cubic(c.p0, c.p1, c.p2, c.p3, 0.01).size();
    benchmark::DoNotOptimize(points);
  }
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_FlattenCubicOnly)->Unit(benchmark::kMillisecond);

// 200 jobs under a temporary hot folder, removed when the process ends.
quorvane::bench::BenchHotFolder& hot_folder() {
  static quorvane::bench::BenchHotFolder hot(
      200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "width=\"200\" height=\"200\">\n  <metadata><pdf width=\"200\" height=\"200\"/></metadata>\n  <path d=\"" +
               path_data(wavy_outline(40, 90.0)) + "\" fill=\"none\"/>\n</svg>\n");
  return hot;
}

void BM_HotFolder(benchmark::State& state) {
  quorvane::convert_pdf_svg_flatten::FlattenRunParams params;
  params.hotfolder = hot_folder().root().string();
  params.tol_flat = 0.01;
  params.rdp_eps = 0.01;
  params.rdp_eps_curve = 0.005;
  params.num_workers = state.range(0);
  quorvane::bench::time_hot_folder_runs(state, hot_folder(), 200, [&] {
    return quorvane::convert_pdf_svg_flatten::start_flatten_svg_paths(params).succeeded == 200;
  });
}
BENCHMARK(BM_HotFolder)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
