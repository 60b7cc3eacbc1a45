// Quarantine: files that will never be taken in leave the inbox for bins/.

#include "quorvane_tool/mods/watch_hotfolder/quarantine.hpp"

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"
#include "quorvane_tool/platform/random_id.hpp"

namespace quorvane::watch_hotfolder {

namespace {

// bins/<name>, or bins/<stem>_<8 hex><ext> when that name is taken.
fs::path bins_destination(const fs::path& bins, const std::string& name) {
  fs::path plain = bins / name;
  if (!path_exists(plain)) return plain;
  // `a.pdf` splits into stem `a` and extension `.pdf`, giving a name such as `a_1f2e3d4c.pdf`; a
  // name without an extension gets the digits at its end.
  std::string ext = name_suffix(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  return bins / (stem + "_" + platform::random_uuid_hex().substr(0, 8) + ext);
}

}  // namespace

fs::path quarantine_destination(const fs::path& bins, const std::string& name) {
  return bins_destination(bins, name);
}

// Tries the move up to three times, choosing the destination anew each time, and returns true once
// the file is out of the inbox. After the third failure the file is recorded as given up, which
// keeps the rescan off it until its size changes.
bool HotFolderWatcher::quarantine_to_bins(const fs::path& src, const std::string& reason) {
  const std::string key = src.string();
  const std::string name = src.filename().string();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      if (!path_exists(src)) {
        release_given_up(key);
        return true;
      }
      fs::path dest = bins_destination(bins, name);
      // A refused move is thrown so that it shares the log line and pause of the other failures.
      if (!move_file_safely(src, dest)) throw OSError("file busy: " + name);
      add_metric(&Metrics::moved_to_bins);
      release_given_up(key);
      forget_processed(key);
      forget_retry(key);
      log("[Watcher] Quarantined to bins (" + reason + "): " + name);
      return true;
    } catch (const std::exception& e) {
      log("[Watcher] Quarantine attempt " + std::to_string(attempt) + "/3 failed: " + name + ": " +
          e.what());
      sleep_seconds(settings.quarantine_pause);
    }
  }
  // -1 stands for an unreadable size. It differs from any real size, so a later rescan that can
  // read the file releases it.
  std::int64_t size = -1;
  try {
    size = regular_file_size(src).value_or(-1);
  } catch (const std::exception&) {
    size = -1;
  }
  mark_given_up(key, size);
  forget_processed(key);
  forget_retry(key);
  log("[Watcher] Quarantine FAILED, marked given-up (size=" + std::to_string(size) + "): " + name);
  return false;
}

}  // namespace quorvane::watch_hotfolder
