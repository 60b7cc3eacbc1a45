#pragma once
// A temporary hot folder of cut-line jobs for the flattening benchmarks:
// queued/job<i>/derived/svg/job<i>.svg, all with the same content, removed
// when the object goes.

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane_tool/core/result_sink.hpp"

namespace quorvane::bench {

class BenchHotFolder {
 public:
  BenchHotFolder(int jobs, const std::string& svg) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    for (int i = 0; i < jobs; ++i) {
      const std::string job = "job" + std::to_string(i);
      const std::filesystem::path dir = root_ / "queued" / job / "derived" / "svg";
      std::filesystem::create_directories(dir);
      std::ofstream(dir / (job + ".svg")) << svg;
      outputs_.push_back(dir / (job + "_flattened.svg"));
    }
  }
  ~BenchHotFolder() { std::filesystem::remove_all(root_); }
  BenchHotFolder(const BenchHotFolder&) = delete;
  BenchHotFolder& operator=(const BenchHotFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Removes every job's <stem>_flattened.svg, so the next run converts them all.
  void remove_outputs() const {
    for (const auto& f : outputs_) std::filesystem::remove(f);
  }

 private:
  std::filesystem::path root_;
  std::vector<std::filesystem::path> outputs_;
};

// Times `run` (true when every job was converted) once per iteration, with
// the outputs removed beforehand and standard output captured; items = jobs.
template <class Run>
void time_hot_folder_runs(benchmark::State& state, const BenchHotFolder& hot, int jobs, Run run) {
  for (auto _ : state) {
    state.PauseTiming();
    hot.remove_outputs();
    CaptureStream sink;
    state.ResumeTiming();
    StdoutRedirect redirect(sink);
    if (!run()) state.SkipWithError("not every job was converted");
  }
  state.SetItemsProcessed(state.iterations() * jobs);
}

}  // namespace quorvane::bench
