// Content instructions on a 50 MB content stream: our parser and writer
// beside QPDF's own content-stream parser on the same bytes, in the same run.
//
// The stream mixes what production content holds: paths in layers with
// transforms and CMYK colours, text with escaped strings and TJ arrays,
// marked content with property dictionaries, and a small raw inline image
// now and then; one instruction per line.

#include <benchmark/benchmark.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_scanner.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"

namespace {

using namespace quorvane;

constexpr std::size_t kStreamBytes = std::size_t{50} << 20;

const std::string& content_50mb() {
  static const std::string text = [] {
    const std::string path =
        "q\n1 0 0 1 12.5 -3.25 cm\n0.1 0.2 0.3 0.4 k\n/OC /oc1 BDC\n10.125 20.5 m\n30.75 40 l\n"
        "50 60 70 80 90.5 100.25 c\nh\nf\nEMC\nQ\n";
    const std::string text_run =
        "BT\n/F1 12 Tf\n100 700 Td\n(Hello \\(world\\) \\222) Tj\n[(A) -120 (B) 40.5 (C)] TJ\nET\n";
    const std::string marked = "/Span <</ActualText <FEFF0041> /Lang (en)>> BDC\nEMC\n";
    const std::string image = "q 8 0 0 8 0 0 cm\nBI /W 8 /H 8 /CS /RGB /BPC 8 ID " + std::string(192, '\x7f') +
                              "\nEI\nQ\n";
    std::string s;
    s.reserve(kStreamBytes + 4096);
    for (std::size_t i = 0; s.size() < kStreamBytes; ++i) {
      s += path;
      if (i % 10 == 0) s += text_run;
      if (i % 100 == 0) s += marked;
      if (i % 1000 == 0) s += image;
    }
    return s;
  }();
  return text;
}

const std::vector<pdf::Instruction>& parsed_50mb() {
  static const std::vector<pdf::Instruction> list = pdf::parse_content(content_50mb());
  return list;
}

void BM_ParseInstructions(benchmark::State& state) {
  const std::string& text = content_50mb();
  std::size_t count = 0;
  for (auto _ : state) {
    std::vector<pdf::Instruction> list = pdf::parse_content(text);
    count = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["instructions"] = static_cast<double>(count);
}
BENCHMARK(BM_ParseInstructions)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnparseInstructions(benchmark::State& state) {
  const std::vector<pdf::Instruction>& list = parsed_50mb();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = pdf::unparse_content(list);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput in bytes written, which is about the input's size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["instructions"] = static_cast<double>(list.size());
}
BENCHMARK(BM_UnparseInstructions)->Unit(benchmark::kMillisecond)->Iterations(3);

// QPDF's parser delivers objects one by one; this groups them into
// (operands, operator) pairs, as ours does, so both build the same thing.
class Grouper final : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle obj, size_t, size_t) override {
    if (obj.isOperator()) {
      instructions_.push_back({std::move(operands_), obj.getOperatorValue(), std::nullopt});
      operands_.clear();
    } else {
      operands_.push_back(std::move(obj));
    }
  }
  void handleEOF() override {}
  std::size_t count() const { return instructions_.size(); }

 private:
  std::vector<QPDFObjectHandle> operands_;
  std::vector<pdf::Instruction> instructions_;
};

void BM_QpdfContentParser(benchmark::State& state) {
  const std::string& text = content_50mb();
  QPDF doc;
  doc.emptyPDF();
  doc.setSuppressWarnings(true);
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&doc, text);
  std::size_t count = 0;
  for (auto _ : state) {
    Grouper grouper;
    QPDFObjectHandle::parseContentStream(stream, &grouper);
    count = grouper.count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["instructions"] = static_cast<double>(count);
}
BENCHMARK(BM_QpdfContentParser)->Unit(benchmark::kMillisecond)->Iterations(3);

// The fast scanner on the same bytes, for scale (it keeps nothing).
void BM_ScanTokens(benchmark::State& state) {
  const std::string& text = content_50mb();
  std::size_t tokens = 0;
  for (auto _ : state) tokens = pdf::count_content_tokens(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_ScanTokens)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
