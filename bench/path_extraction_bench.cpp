// Content-stream path extraction on a 50 MB content stream: tokenizer
// throughput (ours beside QPDF's own tokenizer), the whole page extraction
// in paths per second, and the peak resident memory of the process.

#include <benchmark/benchmark.h>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <sys/resource.h>

#include <string>

#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::convert_pdf_svg;

// 50 times 2^20, which is 52,428,800 bytes.
constexpr std::size_t kStreamBytes = std::size_t{50} << 20;

// One path per chunk, inside a layer, with a transform and a string; all on
// one line, as some generators write it.
const std::string& content_50mb() {
  // Built at the first call and then shared, so every benchmark here reads the same bytes.
  static const std::string text = [] {
    const std::string chunk =
        "q 1 0 0 1 10.5 20.25 cm /OC /MC0 BDC 0 0 1 rg 10.5 20.25 m 30 40 l 50.125 60 70 80 90 100 c "
        "h f (label) Tj EMC Q ";
    std::string s;
    // The loop stops at the first size that reaches the limit, so it can overshoot by less than
    // one chunk; the extra room saves a reallocation at the end.
    s.reserve(kStreamBytes + chunk.size());
    while (s.size() < kStreamBytes) s += chunk;
    return s;
  }();
  return text;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux reports kilobytes. The value is the highest the process has reached so far, not the
  // present use.
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_TokenizeOurs(benchmark::State& state) {
  const std::string& text = content_50mb();
  std::size_t tokens = 0;
  for (auto _ : state) {
    ContentScanner scanner(text);
    Token t;
    // Set back for each pass, so that the counter shows the tokens of one pass and not their sum.
    tokens = 0;
    while (scanner.next(t)) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_TokenizeOurs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CountTokens(benchmark::State& state) {
  const std::string& text = content_50mb();
  for (auto _ : state) benchmark::DoNotOptimize(count_content_tokens(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountTokens)->Unit(benchmark::kMillisecond)->Iterations(3);

// The bare library: QPDF's tokenizer over the same text.
void BM_TokenizeQpdf(benchmark::State& state) {
  const std::string& text = content_50mb();
  std::size_t tokens = 0;
  for (auto _ : state) {
    // A finished pass leaves the input at its end, so each iteration starts with a new one.
    auto input = std::make_shared<BufferInputSource>("bench", text);
    QPDFTokenizer tokenizer;
    // Without this the tokenizer treats the end of the input as an error instead of returning the
    // tt_eof token that ends the loop.
    tokenizer.allowEOF();
    tokens = 0;
    for (;;) {
      // The last argument lets bad tokens come back as tokens; otherwise the tokenizer would throw
      // on them.
      QPDFTokenizer::Token tok = tokenizer.readToken(input, "bench", true);
      if (tok.getType() == QPDFTokenizer::tt_eof) break;
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_TokenizeQpdf)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExtractPage(benchmark::State& state) {
  const bool with_target = state.range(0) != 0;
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle ocg = QPDFObjectHandle::newDictionary();
  ocg.replaceKey("/Type", QPDFObjectHandle::newName("/OCG"));
  // This name must equal the one given to LayerSelection::named below, and /MC0 must equal the
  // name in the chunk's BDC; otherwise the run with a target selects no layer of this page.
  ocg.replaceKey("/Name", QPDFObjectHandle::newUnicodeString("CutContour"));
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  props.replaceKey("/MC0", pdf.makeIndirectObject(ocg));
  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  res.replaceKey("/Properties", props);
  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 595 842]"));
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content_50mb()));
  page = pdf.makeIndirectObject(page);
  // The page has to be in the page tree, because the extraction takes the document and page index
  // 0.
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);

  // With a target every BDC prints a line; keep them out of the terminal.
  CaptureStream sink;
  // Stays in place for the whole loop, so the sink collects what every pass prints.
  StdoutRedirect redirect(sink);
  std::size_t paths = 0;
  for (auto _ : state) {
    // Drops the lines of the pass before; kept, they would add up and raise the peak memory
    // reported below.
    sink.text.clear();
    PageExtraction r = extract_paths_with_debug(
        pdf, 0, with_target ? LayerSelection::named("CutContour") : LayerSelection::every_layer());
    paths = r.paths.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content_50mb().size()));
  state.counters["paths"] = static_cast<double>(paths);
  // A rate counter is divided by the measured time of all iterations, so the paths of one pass are
  // multiplied by their number first.
  state.counters["paths_per_s"] =
      benchmark::Counter(static_cast<double>(paths) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
// Argument 0 takes the paths of every layer, 1 only those of the named one.
BENCHMARK(BM_ExtractPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
