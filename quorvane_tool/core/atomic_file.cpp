#include "quorvane_tool/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/platform/fd_io.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Creates an empty, uniquely named file beside `target` and returns its path.
fs::path make_temp_beside(const fs::path& target, int& fd) {
  fs::path dir = target.parent_path();
  std::string tmpl = (dir.empty() ? fs::path(".") : dir) / ("." + target.filename().string() +
                                                             ".tmp-XXXXXX");
  fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw OSError(tmpl, errno);
  return fs::path(tmpl);
}

void rename_over(const fs::path& tmp, const fs::path& target) {
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw OSError(target.string(), err);
  }
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view content) {
  int fd = -1;
  fs::path tmp = make_temp_beside(target, fd);
  bool ok = platform::write_all(fd, content);
  int err = errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  // mkstemp makes the file 0600; finished outputs are ordinary files.
  ::fchmod(fd, 0644);
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    throw OSError(target.string(), err);
  }
  rename_over(tmp, target);
}

void replace_file_atomic(const fs::path& target,
                         const std::function<void(const fs::path& tmp)>& produce) {
  int fd = -1;
  fs::path tmp = make_temp_beside(target, fd);
  ::fchmod(fd, 0644);
  ::close(fd);
  try {
    produce(tmp);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  rename_over(tmp, target);
}

}  // namespace quorvane
