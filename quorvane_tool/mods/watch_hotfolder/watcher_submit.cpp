// The submission gate: which files the watcher considers, and their
// hand-off to the intake pool.

#include <sys/stat.h>
#include <time.h>
#include <cerrno>
#include <algorithm>
#include <system_error>
#include <vector>
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"
#include "quorvane_tool/platform/thread_pool.hpp"

namespace quorvane::watch_hotfolder {

// Filters inbox paths and carries the accepted ones to the intake pool. submit_if_needed applies
// the gates and calls submit_intake, which files the path in watched_; one thread running
// stability_loop looks at the due files, moves decided ones to handed_, and hand_to_pool queues
// run_intake with the verdict. watch_mutex_ guards both collections, and a key in either refuses a
// second intake. shutdown_pool has to join the watch thread before it takes the pool away, since
// the last verdicts still go there.
bool HotFolderWatcher::submit_intake(const fs::path& src_pdf, const std::string& reason) {
  const std::string key = src_pdf.string();
  std::lock_guard g(watch_mutex_);
  {
    std::lock_guard pg(pool_mutex_);
    if (watch_closed_ || pool_closed_ || !pool_) throw RuntimeError("cannot schedule new futures after shutdown");
  }
  if (watched_.count(key) || handed_.count(key)) return false;
  Watched w;
  w.path = src_pdf;
  w.reason = reason;
  w.next = std::chrono::steady_clock::now();
  watched_.emplace(key, std::move(w));
  // Started under watch_mutex_ after the closed check, so two callers cannot start two threads and
  // none starts once shutdown_pool has closed the watch.
  if (!watch_thread_.joinable()) watch_thread_ = std::thread([this] { stability_loop(); });
  watch_cv_.notify_all();
  return true;
}

void HotFolderWatcher::stability_loop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock g(watch_mutex_);
  for (;;) {
    if (watched_.empty()) {
      // Tested only when nothing is watched, so closing still lets every held file reach a
      // verdict.
      if (watch_closed_) return;
      watch_cv_.wait(g);
      continue;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point earliest = Clock::time_point::max();
    std::vector<Watched> due;
    for (const auto& [key, w] : watched_) {
      if (w.next <= now) {
        // A copy: the entry stays in watched_ while the lock is off, so submit_intake keeps
        // refusing the same path during the look.
        due.push_back(w);
      } else {
        earliest = std::min(earliest, w.next);
      }
    }
    if (due.empty()) {
      watch_cv_.wait_until(g, earliest);
      continue;
    }
    // The looks run without the lock: events keep coming in meanwhile.
    g.unlock();
    std::vector<std::pair<Watched, Look>> looked;
    looked.reserve(due.size());
    for (Watched& w : due) {
      Look verdict = Look::kOwnTest;
      try {
        verdict = look(w);
      } catch (...) {
        // Nothing may end this thread: the intake's own test answers instead.
      }
      looked.emplace_back(std::move(w), verdict);
    }
    g.lock();
    std::vector<std::pair<Watched, Look>> decided;
    for (auto& [w, verdict] : looked) {
      const std::string key = w.path.string();
      if (verdict == Look::kAgain) {
        // Writes the copy back, since the look's updated counts and next time exist only there.
        watched_[key] = std::move(w);
        continue;
      }
      watched_.erase(key);
      // Erased and inserted under one lock hold, leaving no moment in which a new event could
      // start a second intake.
      handed_.insert(key);
      decided.emplace_back(std::move(w), verdict);
    }
    if (!decided.empty()) {
      // hand_to_pool may lock watch_mutex_ itself, which would deadlock if it were still held
      // here.
      g.unlock();
      for (const auto& [w, verdict] : decided) {
        try {
          hand_to_pool(w, verdict);
        } catch (const std::exception& e) {
          {
            std::lock_guard eg(watch_mutex_);
            // A key left behind would make submit_intake refuse this path from then on.
            handed_.erase(w.path.string());
          }
          try {
            log(std::string("[Watcher] Intake not started: ") + w.path.filename().string() + ": " + e.what());
          } catch (...) {
          }
        }
      }
      g.lock();
    }
  }
}

void HotFolderWatcher::hand_to_pool(const Watched& w, Look verdict) {
  // Stays empty for kOwnTest, which tells the intake to run its own stability test.
  std::optional<bool> stable;
  if (verdict == Look::kStable) stable = true;
  if (verdict == Look::kUnstable) stable = false;
  const fs::path src = w.path;
  const std::string reason = w.reason;
  {
    std::lock_guard pg(pool_mutex_);
    if (pool_) {
      pool_->submit([this, src, reason, stable] { run_intake(src, reason, stable); });
      return;
    }
  }
  // Taken only after pool_mutex_ is released: submit_intake locks these two in the opposite order,
  // so nesting them here could deadlock.
  std::lock_guard g(watch_mutex_);
  handed_.erase(src.string());
}

void HotFolderWatcher::shutdown_pool() {
  // The stability watch decides what it holds (at most STABLE_TRIES looks
  // more) and hands it on; then the pool runs what is queued and ends.
  {
    std::lock_guard g(watch_mutex_);
    watch_closed_ = true;
  }
  watch_cv_.notify_all();
  if (watch_thread_.joinable()) watch_thread_.join();
  std::unique_ptr<platform::ThreadPool> pool;
  {
    std::lock_guard g(pool_mutex_);
    pool_closed_ = true;
    // Only the swap happens under the lock; draining the pool there would block submit_intake for
    // as long as the intakes run. A second call swaps out an empty pointer.
    pool.swap(pool_);
  }
  // The pool's destructor runs what is still queued, then joins.
  pool.reset();
}

bool HotFolderWatcher::should_consider(const fs::path& p) const {
  if (file_kind(p) != FileKind::kRegular) return false;
  // Lowered first, so "Scan.PDF" yields ".pdf" and matches the lower-case sets.
  std::string name = ascii_lower(p.filename().string());
  std::string ext = name_suffix(name);
  if (name.ends_with(SIDECAR_SUFFIX)) return false;
  if (!SUPPORTED_EXTS.count(ext)) return false;
  if (name.starts_with("~$")) return false;
  if (name.ends_with(".part") || name.ends_with(".tmp") || name.ends_with(".crdownload"))
    return false;
  return true;
}

void HotFolderWatcher::submit_if_needed(const fs::path& p, std::string_view source) {
  const std::string key = p.string();
  const std::string name = p.filename().string();
  const std::string src(source);
  if (!should_consider(p)) {
    FileKind kind = file_kind(p);
    std::string state = kind == FileKind::kMissing   ? "NOEXIST"
                        : kind == FileKind::kRegular ? "True"
                                                     : "False";
    log("[DIAG] _submit_if_needed REJECT (not considered): name=" + name + " source=" + src +
        " is_file=" + state);
    return;
  }
  if (given_up_size(key)) {
    log("[DIAG] _submit_if_needed SKIP (given up): name=" + name + " source=" + src);
    return;
  }
  // A retry must pass its own pending entry, which would otherwise block it here.
  if (source != "retry") {
    std::lock_guard g(_retry_lock);
    if (retry_map_.count(key)) {
      double now = wall_seconds();
      auto it = skip_log_ts_.find(key);
      double last = it == skip_log_ts_.end() ? 0.0 : it->second;
      // With a gap of 5 s, a line logged at second 100 silences one at 104 and allows one at 105;
      // the skip itself happens either way.
      if (now - last >= settings.skip_log_gap) {
        skip_log_ts_[key] = now;
        log("[DIAG] _submit_if_needed SKIP (retry pending): name=" + name + " source=" + src);
      }
      return;
    }
  }
  {
    std::lock_guard g(lock);
    if (processed_.count(key)) {
      add_metric(&Metrics::files_seen);
      log("[DIAG] _submit_if_needed DEDUP (already processed): name=" + name + " source=" + src);
      return;
    }
  }
  // A file already under watch or waiting for a worker: its one intake
  // serves this event too, so nothing is counted or written for it.
  if (!submit_intake(p)) return;
  // Counted after acceptance, so a throwing submit_intake leaves files_seen unchanged.
  add_metric(&Metrics::files_seen);
  log("[DIAG] _submit_if_needed SUBMIT: name=" + name + " source=" + src);
}

}  // namespace quorvane::watch_hotfolder
