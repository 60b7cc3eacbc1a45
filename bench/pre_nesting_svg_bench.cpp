// Pre-nesting assembly of 2,000 and 20,000 polygons: the whole run (collect,
// copy by quantity, lay out, write) on a hot folder of 100 or 1,000 jobs with
// 4 polygons each, ordered 5 times. Time and memory should grow linearly.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/pre_nesting_svg.hpp"

namespace fs = std::filesystem;
using quorvane::Json;

namespace {

constexpr int kPolygonsPerJob = 4;
constexpr int kQuantity = 5;

std::string outline(int k) {
  // A 64-point wobbly ring, different per polygon.
  std::string pts;
  for (int i = 0; i < 64; ++i) {
    const double a = 6.283185307179586 * i / 64;
    const double r = 20 + 3 * std::sin(5 * a + k);
    pts += (i ? " " : "") + std::to_string(30 + r * std::cos(a)) + "," + std::to_string(30 + r * std::sin(a));
  }
  return pts;
}

struct HotFolder {
  fs::path root;
  std::string quantities;
  explicit HotFolder(int jobs) {
    char tmpl[] = "/tmp/qvbench-XXXXXX";
    root = mkdtemp(tmpl);
    Json list = Json::array();
    for (int j = 0; j < jobs; ++j) {
      const std::string job = "job" + std::to_string(j);
      fs::path dir = root / "queued" / job / "derived" / "svg";
      fs::create_directories(dir);
      std::ofstream out(dir / (job + "_flattened.svg"));
      out << "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata><pathAreas>";
      for (int p = 0; p < kPolygonsPerJob; ++p) out << "<path index=\"" << p << "\" svg_units2=\"1.0\"/>";
      out << "</pathAreas></metadata>";
      for (int p = 0; p < kPolygonsPerJob; ++p) out << "<polygon id=\"" << job << "\" points=\"" << outline(p) << "\"/>";
      out << "</svg>";
      list.push_back({{"uuid", job}, {"quantity", kQuantity}});
    }
    quantities = list.dump();
  }
  ~HotFolder() { fs::remove_all(root); }
};

void BM_PreNestingRun(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  HotFolder hot(jobs);
  quorvane::CaptureStream sink;
  quorvane::StdoutRedirect redirect(sink);
  for (auto _ : state) {
    sink.text.clear();
    quorvane::pre_nesting_svg::RunParams p{"bench-run", hot.root.string(), 1000, 700, 1e9, hot.quantities};
    benchmark::DoNotOptimize(quorvane::pre_nesting_svg::svg_polygon_nesting(p));
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["polygons"] = jobs * kPolygonsPerJob * kQuantity;
  state.counters["polygons_per_s"] =
      benchmark::Counter(jobs * kPolygonsPerJob * kQuantity, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MB"] = u.ru_maxrss / 1024.0;
}

}  // namespace

// Log lines on standard error are part of the run; send them to /dev/null to read the table.
BENCHMARK(BM_PreNestingRun)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
