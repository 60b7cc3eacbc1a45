#include "quorvane_tool/platform/file_stability.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "quorvane_tool/platform/unique_fd.hpp"

namespace quorvane::platform {

namespace {

// Errors of F_SETLEASE that say "no lease here" rather than "a writer".
bool lease_unavailable(int err) {
  return err == EINVAL || err == EACCES || err == EPERM || err == ENOSYS || err == ENOLCK ||
         err == EOPNOTSUPP || err == EBADF;
}

}  // namespace

WriterProbe probe_writers(const std::filesystem::path& p) {
  WriterProbe out;
  UniqueFd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!f) {
    out.error = errno;
    return out;
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) {
    out.error = errno;
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.error = EINVAL;
    return out;
  }

  // Taking a lease makes this process the target of the lease-break signal,
  // SIGIO by default, whose default action ends the process: a writer that
  // opens the file while the lease is held would kill the daemon. SIGURG is
  // ignored unless someone handles it.
  ::fcntl(f.get(), F_SETSIG, SIGURG);
  if (::fcntl(f.get(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(f.get(), F_SETLEASE, F_UNLCK);
    out.method = ProbeMethod::kLease;
  } else {
    int err = errno;
    if (!lease_unavailable(err)) {
      out.method = ProbeMethod::kLease;
      out.error = err;
      out.writer_open = err == EAGAIN || err == EWOULDBLOCK;
      return out;
    }
    out.method = ProbeMethod::kFlock;
  }

  // Writers that lock the file (and nothing else) show up here, with or
  // without a lease.
  if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) {
    out.error = errno;
    return out;
  }
  ::flock(f.get(), LOCK_UN);
  out.free = true;
  return out;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                      static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec};
}

}  // namespace quorvane::platform
