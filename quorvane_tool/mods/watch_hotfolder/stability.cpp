// File stability test: is an inbox file completely written?

#include "quorvane_tool/mods/watch_hotfolder/stability.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"
#include "quorvane_tool/platform/file_stability.hpp"

namespace quorvane::watch_hotfolder {

// Judges whether an inbox file has stopped changing by reading its size repeatedly, without
// following links. file_is_stable runs the whole test in a blocking loop, while look takes one
// reading for a Watched record and leaves the waiting to its caller. Both need a nonzero size that
// repeats, and accept it once the writer probe finds the file free or after enough equal readings.
FileKind file_kind(const fs::path& p) {
  struct stat st {};
  // Here any lstat error counts as missing, unlike in regular_file_size.
  if (::lstat(p.c_str(), &st) != 0) return FileKind::kMissing;
  return S_ISREG(st.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<std::int64_t> regular_file_size(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    // Only these two errors mean that the path is gone. Others, such as denied access, are thrown
    // so that a caller does not take the file for deleted.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw OSError(p.string(), errno);
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

void sleep_seconds(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(to_duration(seconds));
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool HotFolderWatcher::can_open_exclusive(const fs::path& p) {
  return platform::probe_writers(p).free;
}

bool HotFolderWatcher::file_is_stable(const fs::path& p, std::optional<int> tries,
                                      std::optional<double> gap) const {
  const int n = tries.value_or(settings.STABLE_TRIES);
  const double pause = gap.value_or(settings.STABLE_GAP);
  std::int64_t last = -1;
  int stable_count = 0;
  for (int i = 0; i < n; ++i) {
    // A path that is gone, or is no longer a regular file (a link or FIFO
    // swapped in), is not ready.
    std::optional<std::int64_t> size = regular_file_size(p);
    if (!size) return false;
    std::int64_t sz = *size;
    // The first reading only sets `last`. With STABLE_ACCEPT_READS 4 and a constant size, a free
    // file passes at the third reading (count 2) and a busy one at the fifth (count 4). An empty
    // file never passes, and any change of size starts the count again.
    if (sz == last && sz > 0) {
      ++stable_count;
      if (stable_count >= 2 && can_open_exclusive(p)) return true;
      if (stable_count >= settings.STABLE_ACCEPT_READS) {
        log("[DIAG] file_is_stable ACCEPT (size-stable, lock busy): name=" +
            p.filename().string() + " size=" + std::to_string(sz) +
            " reads=" + std::to_string(stable_count));
        return true;
      }
    } else {
      stable_count = 0;
    }
    last = sz;
    // A pause function in the settings replaces the real sleep.
    if (settings.stable_pause) {
      settings.stable_pause(pause);
    } else {
      sleep_seconds(pause);
    }
  }
  return false;
}

HotFolderWatcher::Look HotFolderWatcher::look(Watched& w) const {
  // The rules of file_is_stable, one read at a time.
  if (w.expired || settings.STABLE_TRIES <= 0) return Look::kUnstable;
  std::optional<std::int64_t> size;
  try {
    size = regular_file_size(w.path);
  } catch (const std::exception&) {
    // file_is_stable lets this error through to its caller; here it becomes a result, so one
    // unreadable path does not throw out of look.
    return Look::kOwnTest;
  }
  if (!size) return Look::kUnstable;
  const std::int64_t sz = *size;
  if (sz == w.last && sz > 0) {
    ++w.stable;
    if (w.stable >= 2 && can_open_exclusive(w.path)) return Look::kStable;
    if (w.stable >= settings.STABLE_ACCEPT_READS) {
      log("[DIAG] file_is_stable ACCEPT (size-stable, lock busy): name=" + w.path.filename().string() +
          " size=" + std::to_string(sz) + " reads=" + std::to_string(w.stable));
      return Look::kStable;
    }
  } else {
    w.stable = 0;
  }
  w.last = sz;
  // Expiry is only marked here and the next look reports kUnstable, so the last reading is still
  // followed by a full gap, as in file_is_stable.
  if (++w.reads >= settings.STABLE_TRIES) w.expired = true;
  w.next = std::chrono::steady_clock::now() + to_duration(settings.STABLE_GAP);
  return Look::kAgain;
}

}  // namespace quorvane::watch_hotfolder
