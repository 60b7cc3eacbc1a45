// Delayed retries of files that are not ready yet.

#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"

namespace quorvane::watch_hotfolder {

// Gives a file that is not ready another chance after a delay. schedule_retry keeps a budget for
// each path in retry_map_; when it is spent the file is quarantined, otherwise a new thread runs
// do_retry, which waits and submits the path again. The map and the thread list have separate
// locks. cancel_retries closes the list to new threads, then wakes and joins those it holds.
void HotFolderWatcher::schedule_retry(const fs::path& src_pdf, const std::string& /*reason*/) {
  const std::string key = src_pdf.string();
  const std::string name = src_pdf.filename().string();
  std::optional<std::int64_t> cur;
  try {
    cur = regular_file_size(src_pdf);
  } catch (const std::exception&) {
    cur.reset();
  }
  if (!cur) {
    forget_retry(key);
    log("[DIAG] _schedule_retry SKIP (file gone): name=" + name);
    return;
  }
  const std::int64_t cur_size = *cur;
  const int full = settings.RETRY_MAX;
  bool give_up = false;
  int attempt = 0;
  {
    std::lock_guard g(_retry_lock);
    // An existing entry is left as it is. A new one starts with size -1, so the first call cannot
    // count as progress.
    auto [it, inserted] = retry_map_.try_emplace(key, RetryEntry{full, -1});
    RetryEntry& e = it->second;
    if (e.last_size >= 0 && cur_size > e.last_size) {
      log("[DIAG] _schedule_retry PROGRESS: name=" + name + " size " + std::to_string(e.last_size) +
          "→" + std::to_string(cur_size) + ", budget refilled");
      e.remaining = full;
    } else {
      // An equal or smaller size uses up one try. With RETRY_MAX 3 and a constant size, the calls
      // leave 2, 1 and 0 as attempts 1, 2 and 3; the fourth reaches -1 and gives up.
      e.remaining -= 1;
    }
    e.last_size = cur_size;
    attempt = full - e.remaining;
    if (e.remaining < 0) {
      give_up = true;
      retry_map_.erase(it);
    }
  }
  // Handled after _retry_lock is released, because quarantine_to_bins takes that lock itself
  // through forget_retry and may sleep between its attempts.
  if (give_up) {
    log("[DIAG] _schedule_retry GIVE UP: name=" + name);
    log("[Watcher] GIVE UP (max retries): " + name);
    add_metric(&Metrics::errors);
    quarantine_to_bins(src_pdf, "retry_exhausted");
    Json payload = Json::object();
    payload["file"] = name;
    payload["retries"] = full;
    emit("retry_exhausted", false, std::move(payload));
    return;
  }
  log("[DIAG] _schedule_retry: name=" + name + " attempt=" + std::to_string(attempt) + "/" +
      std::to_string(full) + " delay=" + format_float(settings.RETRY_DELAY) + "s");

  std::lock_guard g(retry_threads_mutex_);
  // Finished threads are joined here, so the list holds only live ones.
  for (auto it = retry_threads_.begin(); it != retry_threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = retry_threads_.erase(it);
    } else {
      ++it;
    }
  }
  // Read under the mutex that cancel_retries holds when it sets the flag, so a thread is either in
  // the list it joins or not started at all.
  if (retries_cancelled_) return;
  auto done = std::make_shared<std::atomic<bool>>(false);
  retry_threads_.push_back(RetryThread{std::thread([this, src_pdf, done] {
                                         do_retry(src_pdf);
                                         done->store(true);
                                       }),
                                       done});
}

void HotFolderWatcher::do_retry(const fs::path& src_pdf) {
  const std::string key = src_pdf.string();
  const std::string name = src_pdf.filename().string();
  try {
    // The watcher's stop ends the wait: a retry never runs past its watcher.
    if (_stop_event.wait_for(settings.RETRY_DELAY)) return;
    if (file_kind(src_pdf) != FileKind::kRegular) {
      forget_retry(key);
      forget_processed(key);
      log("[DIAG] _do_retry SKIP (file gone): name=" + name);
      return;
    }
    // The processed mark goes before the new submission, but the retry entry stays, so the budget
    // already used still counts at the next schedule_retry.
    forget_processed(key);
    log("[DIAG] _do_retry FIRE: name=" + name);
    submit_if_needed(src_pdf, "retry");
  } catch (const std::exception& e) {
    // A pool that has been shut takes no more work; the entry stays.
    log(std::string("[Watcher] Retry error: ") + e.what());
  }
}

void HotFolderWatcher::cancel_retries() {
  std::list<RetryThread> threads;
  {
    std::lock_guard g(retry_threads_mutex_);
    retries_cancelled_ = true;
    // The list is taken out so that the joins below run without the mutex, which schedule_retry
    // also needs.
    threads.swap(retry_threads_);
  }
  // Must come before the joins: it wakes threads still in their delay, which then return without
  // submitting.
  _stop_event.set();
  for (RetryThread& t : threads) t.thread.join();
}

}  // namespace quorvane::watch_hotfolder
