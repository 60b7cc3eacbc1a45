// The periodic rescan of the inbox: files whose notifications were missed.

#include <system_error>
#include <vector>

#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"

namespace quorvane::watch_hotfolder {

// Walks the inbox and submits eligible files that are not given up, processed or waiting for a
// retry, so a file whose notification was lost is still taken in. It runs from the summary loop
// and after a notification overflow. An error ends the scan with a log line and does not reach the
// caller.
void HotFolderWatcher::reconcile_inbox() {
  try {
    std::size_t eligible = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(inbox)) {
      const fs::path p = inbox / entry.path().filename();
      if (!should_consider(p)) continue;
      ++eligible;
      const std::string key = p.string();
      const std::string name = p.filename().string();
      std::optional<std::int64_t> gu_size = given_up_size(key);
      if (gu_size) {
        std::optional<std::int64_t> cur_size;
        try {
          cur_size = regular_file_size(p);
        } catch (const std::exception&) {
          continue;  // cannot be examined now: the next scan looks again
        }
        if (!cur_size) continue;  // gone since the listing
        // A file given up at 500 bytes is skipped while it stays at 500; at 800 it is released and
        // goes on through the checks below in this same pass.
        if (*cur_size == *gu_size) continue;
        release_given_up(key);
        log("[DIAG] Reconcile RELEASE given-up (size " + std::to_string(*gu_size) + "→" +
            std::to_string(*cur_size) + "): name=" + name);
      }
      const bool already = is_processing(key);
      const bool in_retry = retry_entry(key).has_value();
      if (already) {
        log("[DIAG] Reconcile SKIP (already processed but still in inbox): name=" + name);
        continue;
      }
      // The file's retry thread submits it when its delay ends.
      if (in_retry) {
        log("[DIAG] Reconcile SKIP (in _retry_map): name=" + name);
        continue;
      }
      // A file already under the stability watch is on its way.
      if (!submit_intake(p, "reconcile")) continue;
      // Reached only when submit_intake took the file, so files_seen does not grow with each scan.
      log("[DIAG] Reconcile RECOVER: name=" + name);
      add_metric(&Metrics::files_seen);
    }
    if (eligible > 0)
      log("[DIAG] Reconcile scan: " + std::to_string(eligible) + " eligible files in inbox");
  } catch (const std::exception& e) {
    log(std::string("[Watcher] Reconcile error: ") + e.what());
  }
}

}  // namespace quorvane::watch_hotfolder
