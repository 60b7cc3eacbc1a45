// Reading a host's nesting result and computing its offsets, for sheets of
// 500 and 5,000 placed parts of 20 jobs made on the real road (PDF to
// cut-line SVG to flattened SVG). Time should grow linearly with the parts:
// each part's flattened SVG is read once per part.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/nest_result_reader.hpp"
#include "tests/support/nesting_run.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kJobs = 20;

// Owns a temporary hotfolder with the jobs and one nesting run; the destructor removes the folder
// with everything in it.
struct Sheet {
  fs::path hot;
  fs::path svg;
  explicit Sheet(int parts) {
    std::string tmpl = (fs::temp_directory_path() / "qvbench-XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX, so it needs the string's own writable buffer.
    hot = ::mkdtemp(tmpl.data());
    std::vector<quorvane::testing::NestJob> jobs;
    for (int j = 0; j < kJobs; ++j) jobs.push_back({"job" + std::to_string(j)});
    quorvane::testing::make_nest_jobs(hot, jobs);
    std::vector<quorvane::testing::PlacedPart> placed;
    for (int i = 0; i < parts; ++i) {
      // A hundred parts to a row at a pitch of 12, with angles of 90, 180 and 270 but never 0. For
      // i = 250 this gives the id job10_250, translate(600 24) and rotate(180).
      placed.push_back(
          {"job" + std::to_string(i % kJobs) + "_" + std::to_string(i), "0,0 10,0 10,5 0,5",
           "translate(" + std::to_string(i % 100 * 12) + " " + std::to_string(i / 100 * 12) +
               ") rotate(" + std::to_string(90 * (1 + i % 3)) + ")"});
    }
    svg = quorvane::testing::write_nesting_run(hot, "run",
                                               quorvane::testing::nested_result_svg(placed)) /
          "nested_result.svg";
  }
  ~Sheet() { fs::remove_all(hot); }
};

// Builds the sheet of a given size at the first request and keeps it until the process ends, so
// both benchmarks, and repeated calls of one, read the same files. Both fetch it ahead of their
// timed loop.
Sheet& sheet(int parts) {
  static std::map<int, std::unique_ptr<Sheet>> sheets;
  auto& s = sheets[parts];
  if (!s) s = std::make_unique<Sheet>(parts);
  return *s;
}

void BM_ParseSvgNesting(benchmark::State& state) {
  const Sheet& s = sheet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvane::creating_nest_pdf::parse_svg_nesting(s.svg));
  }
  // Counts parts, not calls: with linear growth the items per second stay level from 500 to 5,000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseSvgNesting)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ProcessOffset(benchmark::State& state) {
  const Sheet& s = sheet(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Declared before the redirect so that it outlives it. The pair is new in each iteration, so
    // output does not pile up over the run.
    quorvane::CaptureStream sink;
    quorvane::StdoutRedirect redirect(sink);
    benchmark::DoNotOptimize(quorvane::calculate_offset_pos::process_offset(s.hot.string(), "run"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProcessOffset)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
