#include "quorvane_tool/platform/safe_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "quorvane_tool/platform/unique_fd.hpp"

namespace quorvane::platform {

namespace {

MoveResult refused(int err) {
  MoveResult r;
  r.error = err;
  return r;
}

// Writes the content of `in` to `out`; returns 0 or the errno of the failure.
int copy_content(int in, int out) {
  // copy_file_range lets the kernel move the bytes; plain read/write covers the
  // file systems and kernels that refuse it.
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EPERM)
      break;
    return errno;
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const char* p = buf.data();
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<std::size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      p += w;
      n -= w;
    }
  }
}

MoveResult copy_then_remove(const std::filesystem::path& src, const std::filesystem::path& dst) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) return refused(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return refused(errno);
  if (!S_ISREG(st.st_mode)) return refused(EINVAL);

  UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return refused(errno);
  int err = copy_content(in.get(), out.get());
  if (err == 0 && ::fchmod(out.get(), st.st_mode & 07777) != 0) err = errno;
  if (err == 0) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) err = errno;
  }
  // The source goes away next, so the copy must be on disk first.
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  int close_err = out.close();
  if (err == 0) err = close_err;
  if (err == 0 && ::unlink(src.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(dst.c_str());
    return refused(err);
  }
  MoveResult r;
  r.moved = true;
  r.copied = true;
  return r;
}

}  // namespace

MoveResult move_no_replace(const std::filesystem::path& src, const std::filesystem::path& dst) {
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return refused(errno);
  if (!S_ISREG(st.st_mode)) return refused(EINVAL);

  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) {
    MoveResult r;
    r.moved = true;
    return r;
  }
  int err = errno;
  if (err == EXDEV) return copy_then_remove(src, dst);
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return refused(err);

  // No RENAME_NOREPLACE on this file system: a hard link refuses an existing
  // destination just as well.
  if (::link(src.c_str(), dst.c_str()) != 0) {
    err = errno;
    if (err == EXDEV) return copy_then_remove(src, dst);
    return refused(err);
  }
  if (::unlink(src.c_str()) != 0) {
    err = errno;
    ::unlink(dst.c_str());
    return refused(err);
  }
  MoveResult r;
  r.moved = true;
  return r;
}

}  // namespace quorvane::platform
