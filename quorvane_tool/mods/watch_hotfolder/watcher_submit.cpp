// The submission gate: which files the watcher considers, and their
// hand-off to the intake pool.

#include <sys/stat.h>
#include <time.h>
#include <cerrno>
#include <system_error>
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"
#include "quorvane_tool/platform/thread_pool.hpp"

namespace quorvane::watch_hotfolder {

void HotFolderWatcher::submit_intake(const fs::path& src_pdf, const std::string& reason) {
  std::lock_guard g(pool_mutex_);
  if (pool_closed_ || !pool_) throw RuntimeError("cannot schedule new futures after shutdown");
  pool_->submit([this, src_pdf, reason] { process_pdf_file(src_pdf, reason); });
}

void HotFolderWatcher::shutdown_pool() {
  std::unique_ptr<platform::ThreadPool> pool;
  {
    std::lock_guard g(pool_mutex_);
    pool_closed_ = true;
    pool.swap(pool_);
  }
  // The pool's destructor runs what is still queued, then joins.
  pool.reset();
}

bool HotFolderWatcher::should_consider(const fs::path& p) const {
  if (file_kind(p) != FileKind::kRegular) return false;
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
  if (source != "retry") {
    std::lock_guard g(_retry_lock);
    if (retry_map_.count(key)) {
      double now = wall_seconds();
      auto it = skip_log_ts_.find(key);
      double last = it == skip_log_ts_.end() ? 0.0 : it->second;
      if (now - last >= settings.skip_log_gap) {
        skip_log_ts_[key] = now;
        log("[DIAG] _submit_if_needed SKIP (retry pending): name=" + name + " source=" + src);
      }
      return;
    }
  }
  add_metric(&Metrics::files_seen);
  {
    std::lock_guard g(lock);
    if (processed_.count(key)) {
      log("[DIAG] _submit_if_needed DEDUP (already processed): name=" + name + " source=" + src);
      return;
    }
  }
  log("[DIAG] _submit_if_needed SUBMIT: name=" + name + " source=" + src);
  submit_intake(p);
}

}  // namespace quorvane::watch_hotfolder
