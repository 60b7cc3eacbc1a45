// Result lines through the request-id tagging sink: 200-byte PYMSG objects.
#include <benchmark/benchmark.h>

#include <string>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"

namespace {

using quorvane::Json;

// A memory stream: measures the sink, not the terminal. It copies what it is
// given into a buffer, as the real standard output does before its flush.
class MemoryStream : public quorvane::OutputStream {
 public:
  void write(std::string_view s) override {
    if (buf_.size() + s.size() > kFlushAt) buf_.clear();
    buf_.append(s);
    bytes += s.size();
  }
  void flush() override {}
  std::size_t bytes = 0;

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::string buf_;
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

// A line written to standard output while a request is served.
void BM_TaggedResultLine(benchmark::State& state) {
  MemoryStream sink;
  quorvane::ReqIdStdoutWrapper wrapper(sink, "req-0001");
  quorvane::StdoutRedirect redirect(wrapper);
  const std::string line = payload_line();
  for (auto _ : state) quorvane::stdout_write(line);
  benchmark::DoNotOptimize(sink.bytes);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_TaggedResultLine);

// Baseline: the same line written outside a request, passed on untouched.
void BM_UntaggedLine(benchmark::State& state) {
  MemoryStream sink;
  quorvane::StdoutRedirect redirect(sink);
  const std::string line = payload_line();
  for (auto _ : state) quorvane::stdout_write(line);
  benchmark::DoNotOptimize(sink.bytes);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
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
