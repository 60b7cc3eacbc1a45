// Task round trips through the worker-process pool (the built program in its
// worker mode, echoing each task back).

#include <benchmark/benchmark.h>

#include "quorvane_tool/core/worker_pool.hpp"

namespace {

quorvane::WorkerPoolOptions options(std::size_t workers) {
  quorvane::WorkerPoolOptions o;
  o.workers = workers;
  o.executable = QV_TOOL_PATH;
  o.extra_env = {"QUORVANE_TEST_WORKERS=1"};
  return o;
}

std::vector<quorvane::Json> tasks(std::size_t n) {
  std::vector<quorvane::Json> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(quorvane::Json{{"job_id", "0123456789abcdef0123456789abcdef"}, {"n", i}});
  }
  return out;
}

// Workers already running: the cost of one task's trip there and back.
void BM_RoundTrips(benchmark::State& state) {
  quorvane::WorkerPool pool(options(static_cast<std::size_t>(state.range(0))));
  auto batch = tasks(256);
  pool.map("_test.echo", batch);  // start the workers
  for (auto _ : state) {
    auto results = pool.map("_test.echo", batch);
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
}
BENCHMARK(BM_RoundTrips)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();

// A fresh pool each time: start-up of the workers included.
void BM_PoolStartAndOneTaskPerWorker(benchmark::State& state) {
  auto workers = static_cast<std::size_t>(state.range(0));
  auto batch = tasks(workers);
  for (auto _ : state) {
    quorvane::WorkerPool pool(options(workers));
    auto results = pool.map("_test.echo", batch);
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(workers));
}
BENCHMARK(BM_PoolStartAndOneTaskPerWorker)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
