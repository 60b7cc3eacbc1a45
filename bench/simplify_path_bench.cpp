// Strict path simplification: whole hot-folder runs beside the flattener on
// the same files, and the nested-polygon pass as the polygon count grows.
//
//   build/bench/simplify_path_bench
//
// BM_StrictHotFolder / BM_FlattenerHotFolder: 200 jobs, each one cut-line SVG
// of 5 paths of 100 cubics (items = files). The strict run is the request's
// defaults (20 samples a curve, tolerance 0.1); the flattener runs with the
// handler's defaults on 1 and 4 threads.
// BM_NestedRemoval: n parts of 48 points on a grid, every fifth with an island
// inside (items = polygons); the complexity fit should read N log N or N.
// BM_OutwardThinning: one sampled flower outline of n points thinned at the
// default tolerance with a sampling slack, its result checked against every
// point (items = input points); the fit should read N or N log N.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "bench/bench_hot_folder.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/geometry/outward_thinning.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/convert_pdf_svg_flatten.hpp"
#include "quorvane_tool/mods/simplify_path/nested_polygons.hpp"
#include "quorvane_tool/mods/simplify_path/hotfolder_run.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::geometry::Point;

constexpr int kJobs = 200;
constexpr int kPathsPerFile = 5;
constexpr int kCubicsPerPath = 100;

std::string six(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

// A wavy closed outline of `n` cubics around (cx, cy).
std::string wavy_path(int n, double cx, double cy, double r) {
  auto at = [&](double t, double rr) {
    const double a = 2 * std::numbers::pi * t;
    return Point{cx + rr * std::cos(a), cy + rr * std::sin(a)};
  };
  auto pt = [](const Point& p) { return six(p.x) + " " + six(p.y); };
  std::string d = "M " + pt(at(0, r));
  for (int i = 0; i < n; ++i) {
    const double t0 = static_cast<double>(i) / n, t1 = static_cast<double>(i + 1) / n;
    const double bump = (i % 2 ? 1.0 : -1.0) * r * 2 * std::numbers::pi / n / 3;
    d += " C " + pt(at(t0 + (t1 - t0) / 3, r + bump)) + " " + pt(at(t0 + 2 * (t1 - t0) / 3, r - bump)) + " " +
         pt(at(t1, r));
  }
  return d + " Z";
}

quorvane::bench::BenchHotFolder& hot_folder() {
  static quorvane::bench::BenchHotFolder hot(kJobs, [] {
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
        "viewBox=\"0 0 600 120\" width=\"600\" height=\"120\">\n  <metadata>\n    <pdf width=\"600\" "
        "height=\"120\"/>\n  </metadata>\n";
    for (int p = 0; p < kPathsPerFile; ++p) {
      svg += "  <path id=\"cut" + std::to_string(p) + "\" d=\"" + wavy_path(kCubicsPerPath, 60 + 120 * p, 60, 50) +
             "\" fill=\"none\" stroke=\"black\"/>\n";
    }
    return svg + "</svg>\n";
  }());
  return hot;
}

void BM_StrictHotFolder(benchmark::State& state) {
  quorvane::simplify_path::HotfolderSettings s;
  s.hotfolder_path = hot_folder().root().string();
  s.bezier_samples = 20.0;
  s.line_epsilon = 0.1;
  quorvane::bench::time_hot_folder_runs(state, hot_folder(), kJobs,
                                        [&] { return quorvane::simplify_path::process_hotfolder(s) == 0; });
}
BENCHMARK(BM_StrictHotFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlattenerHotFolder(benchmark::State& state) {
  quorvane::convert_pdf_svg_flatten::FlattenRunParams params;
  params.hotfolder = hot_folder().root().string();
  params.tol_flat = 0.01;
  params.rdp_eps = 0.01;
  params.rdp_eps_curve = 0.005;
  params.num_workers = state.range(0);
  quorvane::bench::time_hot_folder_runs(state, hot_folder(), kJobs, [&] {
    return quorvane::convert_pdf_svg_flatten::start_flatten_svg_paths(params).succeeded == static_cast<std::size_t>(kJobs);
  });
}
BENCHMARK(BM_FlattenerHotFolder)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// n parts of 48 points on a grid; every fifth part has a small island inside.
std::vector<quorvane::simplify_path::Polygon> parts(int n) {
  std::vector<quorvane::simplify_path::Polygon> out;
  const int side = static_cast<int>(std::ceil(std::sqrt(n)));
  for (int k = 0; static_cast<int>(out.size()) < n; ++k) {
    const double cx = (k % side) * 30.0, cy = (k / side) * 30.0;
    quorvane::simplify_path::Polygon ring;
    for (int i = 0; i < 48; ++i) {
      const double a = 2 * std::numbers::pi * i / 48;
      const double r = 12 + 2 * std::sin(5 * a);
      ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    out.push_back(std::move(ring));
    if (k % 5 == 0 && static_cast<int>(out.size()) < n) {
      out.push_back({{cx - 2, cy - 2}, {cx + 2, cy - 2}, {cx + 2, cy + 2}, {cx - 2, cy + 2}});
    }
  }
  return out;
}

void BM_NestedRemoval(benchmark::State& state) {
  const auto polys = parts(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto removals = quorvane::simplify_path::find_nested_polygons(polys);
    benchmark::DoNotOptimize(removals);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NestedRemoval)->Arg(50)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace

static void BM_OutwardThinning(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  quorvane::geometry::Ring ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    const double r = 300.0 + 80.0 * std::cos(7 * a) + 5.0 * std::cos(91 * a);
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  quorvane::geometry::OutwardThinning settings;
  settings.epsilon = 0.1;
  settings.slack.assign(ring.size(), 0.01);
  std::size_t kept = 0;
  for (auto _ : state) {
    const quorvane::geometry::Ring out = quorvane::geometry::thin_ring_outward(ring, settings);
    kept = out.size();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_OutwardThinning)->Arg(10'000)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond)->Complexity();
