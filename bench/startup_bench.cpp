// Start-up: a one-shot `convert` on a tiny PDF and a worker process from
// spawn to its first answer, with pdfinfo's start-up on the same file as the
// reference. Each reports the peak resident memory (VmHWM) of the process
// it starts (counter peak_rss_MiB).

#include <benchmark/benchmark.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_child.hpp"
#include "quorvane_tool/core/worker_pool.hpp"

namespace {

namespace fs = std::filesystem;

struct TinyPdf {
  TinyPdf() {
    std::string tmpl = (fs::temp_directory_path() / "qvstart-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    fs::create_directories(dir / "in");
    pdf = dir / "in" / "tiny.pdf";
    QPDF doc;
    doc.emptyPDF();
    QPDFObjectHandle page = doc.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] /Resources << >> >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, "0 0 1 rg 10 10 50 50 re f\n"));
    QPDFPageDocumentHelper(doc).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter writer(doc, pdf.c_str());
    writer.write();
  }
  ~TinyPdf() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, pdf;
};

const TinyPdf& tiny() {
  static TinyPdf t;
  return t;
}

void run(benchmark::State& state, const std::vector<std::string>& args) {
  quorvane::bench::run_child_each_iteration(state, args, "peak_rss_MiB");
}

void BM_PdfinfoStartup(benchmark::State& state) {
  run(state, {"pdfinfo", tiny().pdf.string()});
}
BENCHMARK(BM_PdfinfoStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// Page sizes of the tiny PDF, one process from start to exit.
void BM_ConvertStartup(benchmark::State& state) {
  const std::string args = "type=extract_pdf_dims,folder=" + (tiny().dir / "in").string();
  run(state, {QV_TOOL_PATH, "convert", "-j", args});
}
BENCHMARK(BM_ConvertStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh worker process until its first task (an echo) comes back.
void BM_WorkerSpawnToReady(benchmark::State& state) {
  quorvane::WorkerPoolOptions o;
  o.workers = 1;
  o.executable = QV_TOOL_PATH;
  o.extra_env = {"QUORVANE_TEST_WORKERS=1"};
  const std::vector<quorvane::Json> task{quorvane::Json{{"job_id", "0123456789abcdef0123456789abcdef"}, {"n", 1}}};
  for (auto _ : state) {
    quorvane::WorkerPool pool(o);
    auto results = pool.map("_test.echo", task);
    benchmark::DoNotOptimize(results.data());
  }
  // The worker's peak: its VmHWM at the end of the last round, read while
  // the pool still lives.
  double peak = 0;
  {
    quorvane::WorkerPool pool(o);
    pool.map("_test.echo", task);
    for (pid_t pid : quorvane::bench::children_running(QV_TOOL_PATH)) peak = std::max(peak, quorvane::bench::vm_hwm_mib(pid));
  }
  state.counters["peak_rss_MiB"] = peak;
}
BENCHMARK(BM_WorkerSpawnToReady)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
