// Safe move into the job folder or the bins, and the SHA-256 checksum.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/platform/file_stability.hpp"
#include "quorvane_tool/platform/safe_move.hpp"
#include "quorvane_tool/platform/unique_fd.hpp"

namespace quorvane::watch_hotfolder {

bool HotFolderWatcher::move_file_safely(const fs::path& src, const fs::path& dst) {
  // A Linux rename succeeds on a file that is still open for writing; the
  // refused read lease stands in for the failing rename a held file gives
  // elsewhere, so a partial file is never moved.
  if (platform::probe_writers(src).writer_open) return false;
  return platform::move_no_replace(src, dst).moved;
}

std::string HotFolderWatcher::sha256_file(const fs::path& p, std::size_t chunk_size) {
  if (chunk_size == 0) chunk_size = 1 << 20;
  platform::UniqueFd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!f) throw OSError(p.string(), errno);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) throw OSError(p.string(), errno);
  if (!S_ISREG(st.st_mode)) throw OSError(p.string(), EINVAL);

  Sha256 digest;
  std::vector<char> buf(chunk_size);
  for (;;) {
    ssize_t n = ::read(f.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(p.string(), errno);
    }
    if (n == 0) break;
    digest.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  return digest.hex_digest();
}

}  // namespace quorvane::watch_hotfolder
