/*
 * Reads whole files through one shared loop, read_from, which checks the opened descriptor and not
 * the path, so the check and the bytes concern the same file. The entry points differ in how they
 * open it: read_file uses open_regular_input, the other two go through read_all with different
 * flags.
 */
#include "quorvane_tool/core/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/path_check.hpp"
#include "quorvane_tool/platform/unique_fd.hpp"

namespace quorvane {

namespace {

std::string read_from(const std::filesystem::path& path, platform::UniqueFd fd, bool regular_only) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OSError(path.string(), errno);
  // Comes before the folder check, so with regular_only a folder gives EINVAL, not EISDIR.
  if (regular_only && !S_ISREG(st.st_mode)) throw OSError(path.string(), EINVAL);
  if (S_ISDIR(st.st_mode)) throw OSError(path.string(), EISDIR);
  std::string data;
  // The size is a hint only: the file may change while it is read.
  if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(path.string(), errno);
    }
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

std::string read_all(const std::filesystem::path& path, bool regular_only) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
  if (regular_only) flags |= O_NOFOLLOW | O_NONBLOCK;
  platform::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) throw OSError(path.string(), errno);
  return read_from(path, std::move(fd), regular_only);
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  return read_from(path, open_regular_input(path), false);
}

std::string read_named_stream(const std::filesystem::path& path) {
  // c_str() ends at the first NUL, so a path containing one would open a different file.
  require_no_nul(path.native(), "path");
  return read_all(path, false);
}

std::string read_regular_file(const std::filesystem::path& path) { return read_all(path, true); }

}  // namespace quorvane
