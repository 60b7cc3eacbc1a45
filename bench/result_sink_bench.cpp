// Result lines through the request-id tagging sink: 200-byte PYMSG objects.
#include <benchmark/benchmark.h>

#include <string>

#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"

namespace {

using quorvane::Json;

// A null stream: measures the sink, not the terminal.
class NullStream : public quorvane::OutputStream {
 public:
  void write(std::string_view s) override { bytes += s.size(); }
  void flush() override {}
  std::size_t bytes = 0;
};

std::string payload_line() {
  Json obj = {{"job_id", "0123456789abcdef0123456789abcdef"},
              {"ok", true},
              {"svg", "queued/0123456789abcdef0123456789abcdef/derived/svg/x.svg"},
              {"width_mm", 52.5},
              {"height_mm", 38.25},
              {"message", "칼선 생성 완료"}};
  std::size_t base = quorvane::result_line(obj).size() + 1;
  obj["pad"] = std::string(base + 11 < 200 ? 200 - base - 11 : 0, 'x');
  return quorvane::result_line(obj) + "\n";
}

void BM_TaggedResultLine(benchmark::State& state) {
  NullStream sink;
  quorvane::ReqIdStdoutWrapper wrapper(sink, "req-0001");
  const std::string line = payload_line();
  for (auto _ : state) wrapper.write(line);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_TaggedResultLine);

// Baseline: the same bytes passed through untouched.
void BM_UntaggedLine(benchmark::State& state) {
  NullStream sink;
  const std::string line = payload_line();
  for (auto _ : state) sink.write(line);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UntaggedLine);

// Writing a result object into its line text.
void BM_WriteResultText(benchmark::State& state) {
  Json obj = Json::parse(payload_line().substr(5));
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::result_line(obj));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteResultText);

}  // namespace
