// Hot-folder intake: 500 small PDFs dropped at once, and the checksum of a
// 1 GiB file (SHA-256 through our reader vs. one OpenSSL call over memory).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::watch_hotfolder::HotFolderWatcher;
using quorvane::watch_hotfolder::WatcherSettings;

class NullStream : public quorvane::OutputStream {
 public:
  void write(std::string_view) override {}
  void flush() override {}
};

struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "qvbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::string kPdf =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
    "trailer << /Root 1 0 R >>\n%%EOF\n";

// Pool of 4 as the watch command runs it; stability pauses of `gap` seconds
// (the default 0.5 s makes every file wait about 1 s, which then dominates).
void BM_Intake500Pdfs(benchmark::State& state) {
  const double gap = static_cast<double>(state.range(0)) / 1000.0;
  NullStream null;
  quorvane::StdoutRedirect redirect(null);
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir;
    WatcherSettings s;
    s.STABLE_GAP = gap;
    s.log = [](std::string_view) {};
    auto w = std::make_unique<HotFolderWatcher>(dir.path / "inbox", dir.path / "work", 4,
                                                std::nullopt, s);
    std::vector<fs::path> files;
    for (int i = 0; i < 500; ++i) {
      fs::path p = dir.path / "inbox" / ("order-" + std::to_string(i) + ".pdf");
      std::ofstream(p, std::ios::binary) << kPdf;
      files.push_back(p);
    }
    state.ResumeTiming();
    for (const auto& p : files) w->submit_intake(p);
    w->shutdown_pool();
    state.PauseTiming();
    if (w->metrics_snapshot().files_enqueued != 500) state.SkipWithError("not all enqueued");
    w.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_Intake500Pdfs)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t kGiB = std::size_t{1} << 30;

struct BigFile {
  ScratchDir dir;
  fs::path path;
  BigFile() {
    path = dir.path / "big.pdf";
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    for (std::size_t n = 0; n < kGiB; n += chunk.size()) out.write(chunk.data(), chunk.size());
  }
};

BigFile& big_file() {
  static BigFile f;
  return f;
}

void BM_Sha256File1GiB(benchmark::State& state) {
  const fs::path& p = big_file().path;
  for (auto _ : state) benchmark::DoNotOptimize(HotFolderWatcher::sha256_file(p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_Sha256File1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Baseline: the digest alone, over 1 GiB already in memory.
void BM_Sha256Memory1GiB(benchmark::State& state) {
  std::string data(kGiB, 'x');
  for (auto _ : state) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGiB));
}
BENCHMARK(BM_Sha256Memory1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
