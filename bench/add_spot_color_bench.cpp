// The layer rewrite of one content stream: MB/s on a single-line stream of
// 5 and 50 MB of path content with the layer block in the middle.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "quorvane_tool/mods/add_spot_color/stream_patch.hpp"

namespace {

std::string single_line_stream(std::size_t bytes) {
  const std::string unit = "0.5 0 0 rg 10.25 20.5 m 30.75 40 l 50 60.125 70 80 90 100 c h f ";
  std::string s;
  s.reserve(bytes + 256);
  while (s.size() < bytes / 2) s += unit;
  s += "/OC /MC0 BDC ";
  while (s.size() < bytes / 2 + bytes / 10) s += unit;
  s += "EMC ";
  while (s.size() < bytes) s += unit;
  return s;
}

void BM_PatchSingleLine(benchmark::State& state) {
  const std::string stream = single_line_stream(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto out = quorvane::add_spot_color::patch_stream_with_spot(stream, "/MC0", "/SpotColor1", 1.0);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MB"] = u.ru_maxrss / 1024.0;
}
BENCHMARK(BM_PatchSingleLine)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
