// Daemon round trips through a real daemon process over pipes: a request
// that fails fast (an unknown command), and a thumbnail of a one-page PDF
// (open, render, PNG, atomic write) as the host asks for them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <string>

// Measures how long a child process takes to answer one-line JSON requests. A Daemon starts the
// program with pipes on its standard input and output and waits until it reports ready; a
// benchmark then writes one request and blocks in read_until before sending the next. Replies are
// matched by order, not by req_id, so only one request may be under way.
extern char** environ;

namespace {

struct Daemon {
  pid_t pid = 0;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  std::string buf;

  Daemon() {
    int in_pipe[2], out_pipe[2];
    // O_CLOEXEC keeps the child from inheriting the parent's pipe ends; the adddup2 copies at 0
    // and 1 do not carry the flag. A child holding the write end of its own input would never see
    // it close.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char exe[] = QV_TOOL_PATH;
    char word[] = "daemon";
    char* argv[] = {exe, word, nullptr};
    if (posix_spawn(&pid, exe, &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in_pipe[0]);
    // With this end still open here, read would not return 0 when the daemon dies, and read_until
    // would hang.
    close(out_pipe[1]);
    in = in_pipe[1];
    out = out_pipe[0];
    read_until("\"_daemon\": \"ready\"");
  }
  ~Daemon() {
    // The daemon has to exit at the end of its input, so this comes before waitpid; the other way
    // round both would wait.
    close(in);
    int st = 0;
    waitpid(pid, &st, 0);
    close(out);
  }
  // Waits for a whole line holding the marker, then drops it and everything before it; later bytes
  // stay in buf for the next call. The search covers the whole buffer, so a marker split between
  // two reads is found. End of file or a read error aborts.
  void read_until(const std::string& marker) {
    for (;;) {
      auto at = buf.find(marker);
      if (at != std::string::npos) {
        auto nl = buf.find('\n', at);
        if (nl != std::string::npos) {
          buf.erase(0, nl + 1);
          return;
        }
      }
      char chunk[4096];
      ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buf.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

void BM_DaemonRoundTrip(benchmark::State& state) {
  Daemon d;
  const std::string request = "{\"req_id\":\"r1\",\"cmd\":\"foo\"}\n";
  for (auto _ : state) {
    if (write(d.in, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      std::abort();
    }
    d.read_until("\"_done\": true");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DaemonRoundTrip)->Unit(benchmark::kMicrosecond);

// An A4 page with some filled and stroked paths.
std::filesystem::path write_a4(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  QPDF pdf;
  pdf.emptyPDF();
  std::string content = "0.2 0.4 0.8 rg ";
  for (int i = 0; i < 40; ++i) {
    // At i = 39 the rectangle starts at (527, 771) and runs past the right and top page edges. RG
    // sets only the stroke colour, so the first fill colour holds for all 40.
    content += std::to_string(20 + i * 13) + " " + std::to_string(30 + i * 19) + " 120 80 re f ";
    content += "1 0 0 RG 3 w 10 10 m 585 " + std::to_string(800 - i * 15) + " l S ";
  }
  QPDFObjectHandle page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595.276 841.89] /Resources << >> >>"));
  page.replaceKey("/Contents", pdf.newStream(content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  const std::filesystem::path out = dir / "a4.pdf";
  QPDFWriter w(pdf, out.c_str());
  w.write();
  return out;
}

void BM_DaemonThumbnailRoundTrip(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qv_bench_thumb_" + std::to_string(getpid()));
  const std::filesystem::path pdf = write_a4(dir);
  Daemon d;
  const std::string request = "{\"req_id\":\"t\",\"cmd\":\"convert\",\"args\":{\"type\":\"pdf_thumb\",\"pdf_path\":\"" +
                              pdf.string() + "\",\"output_path\":\"" + (dir / "thumb.png").string() +
                              "\",\"width\":200}}\n";
  // The first thumbnail starts what later ones reuse (fonts, the render worker).
  if (write(d.in, request.data(), request.size()) != static_cast<ssize_t>(request.size())) std::abort();
  d.read_until("\"_done\": true");
  for (auto _ : state) {
    if (write(d.in, request.data(), request.size()) != static_cast<ssize_t>(request.size())) std::abort();
    d.read_until("\"_done\": true");
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}
// The work is done in the daemon, so wall time is used; this process's CPU time would miss it.
BENCHMARK(BM_DaemonThumbnailRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
