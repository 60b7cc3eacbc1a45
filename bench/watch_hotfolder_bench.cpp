// Hot-folder intake: 500 small PDFs dropped at once, and the checksum of a
// 1 GiB file (SHA-256 through our reader vs. one OpenSSL call over memory).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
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

// The burst a shop's order export makes, at the watcher's own settings
// (0.5 s between looks, 3 s before each retry): 300 PDFs and one empty file
// dropped into a running watch. Counters: seconds from the last drop to the
// 300th `enqueued`, and from the empty file's drop to its `retry_exhausted`.
class EventClock : public quorvane::OutputStream {
 public:
  using Clock = std::chrono::steady_clock;
  void write(std::string_view s) override {
    std::lock_guard g(mutex_);
    if (s.find("\"event\": \"enqueued\"") != std::string_view::npos && ++enqueued_ == target_) all_ = Clock::now();
    if (s.find("\"event\": \"retry_exhausted\"") != std::string_view::npos) given_up_ = Clock::now();
    cv_.notify_all();
  }
  void flush() override {}
  void expect(int target) { target_ = target; }
  // Waits for both events; false when they did not come within `limit`.
  bool wait(std::chrono::seconds limit) {
    std::unique_lock g(mutex_);
    return cv_.wait_for(g, limit, [this] { return all_ && given_up_; });
  }
  Clock::time_point all() const { return *all_; }
  Clock::time_point given_up() const { return *given_up_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int target_ = 0;
  int enqueued_ = 0;
  std::optional<Clock::time_point> all_, given_up_;
};

void BM_BurstAtDefaultSettings(benchmark::State& state) {
  constexpr int kFiles = 300;
  double to_last = 0, to_given_up = 0, lines_per_file = 0, seen_per_file = 0;
  for (auto _ : state) {
    EventClock events;
    events.expect(kFiles);
    quorvane::StdoutRedirect redirect(events);
    ScratchDir dir;
    WatcherSettings s;
    auto lines = std::make_shared<std::atomic<long>>(0);
    s.log = [lines](std::string_view) { ++*lines; };
    HotFolderWatcher w(dir.path / "inbox", dir.path / "work", 4, std::nullopt, s);
    w.start();
    const auto empty_drop = EventClock::Clock::now();
    std::ofstream(dir.path / "inbox" / "empty.pdf").close();
    for (int i = 0; i < kFiles; ++i) {
      // Written beside and renamed in, as a copy tool drops them.
      const fs::path part = dir.path / ("order-" + std::to_string(i) + ".part");
      std::ofstream(part, std::ios::binary) << kPdf;
      fs::rename(part, dir.path / "inbox" / ("order-" + std::to_string(i) + ".pdf"));
    }
    const auto last_drop = EventClock::Clock::now();
    if (!events.wait(std::chrono::seconds(300))) {
      state.SkipWithError("the burst was not answered");
      w.stop();
      break;
    }
    to_last = std::chrono::duration<double>(events.all() - last_drop).count();
    to_given_up = std::chrono::duration<double>(events.given_up() - empty_drop).count();
    w.stop();
    lines_per_file = static_cast<double>(lines->load()) / (kFiles + 1);
    seen_per_file = static_cast<double>(w.metrics_snapshot().files_seen) / (kFiles + 1);
  }
  state.counters["s_last_drop_to_all_enqueued"] = to_last;
  state.counters["s_empty_drop_to_retry_exhausted"] = to_given_up;
  state.counters["diag_lines_per_file"] = lines_per_file;
  state.counters["files_seen_per_file"] = seen_per_file;
}
BENCHMARK(BM_BurstAtDefaultSettings)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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
