/*
 * Loads a regular file whole into a string, checking its type on the open descriptor before
 * reading to the end. The descriptor is a plain int, so a new early return or throw must close it
 * first.
 */
#include "quorvane_tool/core/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {

std::string read_file_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw OSError(path.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    throw OSError(path.string(), err);
  }
  // A FIFO or device would block or never end: only regular files are read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw OSError(path.string(), S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  std::string out;
  // Only a reservation: the loop runs until read returns 0, even if the file has changed size.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw OSError(path.string(), err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace quorvane
