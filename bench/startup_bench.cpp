// Start-up: a one-shot `convert` on a tiny PDF and a worker process from
// spawn to its first answer, with pdfinfo's start-up on the same file as the
// reference. Each reports the peak resident memory of the process it starts
// (counter peak_rss_MiB).

#include <benchmark/benchmark.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/worker_pool.hpp"

extern char** environ;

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

// Runs `argv` with its output thrown away; the child's peak RSS in KiB.
long run_quietly(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) std::abort();
  return usage.ru_maxrss;
}

void report_rss(benchmark::State& state, long kib) {
  state.counters["peak_rss_MiB"] = static_cast<double>(kib) / 1024.0;
}

void BM_PdfinfoStartup(benchmark::State& state) {
  long rss = 0;
  for (auto _ : state) rss = run_quietly({"pdfinfo", tiny().pdf.string()});
  report_rss(state, rss);
}
BENCHMARK(BM_PdfinfoStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// Page sizes of the tiny PDF, one process from start to exit.
void BM_ConvertStartup(benchmark::State& state) {
  const std::string args = "type=extract_pdf_dims,folder=" + (tiny().dir / "in").string();
  long rss = 0;
  for (auto _ : state) rss = run_quietly({QV_TOOL_PATH, "convert", "-j", args});
  report_rss(state, rss);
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
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);  // the largest child so far: the workers
  report_rss(state, usage.ru_maxrss);
}
BENCHMARK(BM_WorkerSpawnToReady)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
