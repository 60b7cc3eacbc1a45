/*
 * Checks request paths before the program reads or writes through them. Inputs are judged by their
 * status with links followed, and open_regular_input repeats the check on the descriptor it has
 * opened. Outputs are traced link by link to the file that would be replaced. Refusals are thrown
 * as ValueError for a NUL and OSError for the rest.
 */
#include "quorvane_tool/core/path_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/platform/file_kind.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

using platform::FileKind;

[[noreturn]] void refuse_kind(const fs::path& path, FileKind kind) {
  // A folder gets the system's own EISDIR error; the other kinds share EINVAL, with the kind named
  // in the text.
  if (kind == FileKind::kDirectory) throw OSError(path.string(), EISDIR);
  throw OSError("[Errno " + std::to_string(EINVAL) + "] Not a regular file (" +
                std::string(platform::file_kind_text(kind)) + "): " + quote_text(path.string()));
}

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode)) return FileKind::kCharDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kUnknown;
}

// Enough for any sane chain; the kernel's own limit is 40.
constexpr int kMaxLinkHops = 40;

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void require_no_nul(std::string_view text, std::string_view what) {
  if (has_nul(text)) throw ValueError(std::string(what) + " holds a NUL character: " + quote_text(text));
}

void require_regular_input(const fs::path& path) {
  require_no_nul(path.native(), "path");
  const platform::FileKindAnswer a = platform::file_kind(path, true);
  if (a.kind == FileKind::kRegular) return;
  // An unknown kind with an error code means that the status could not be read, so that error is
  // reported. An unknown kind without one is refused as not regular.
  if (a.kind == FileKind::kMissing || (a.kind == FileKind::kUnknown && a.error != 0)) {
    throw OSError(path.string(), a.error != 0 ? a.error : ENOENT);
  }
  refuse_kind(path, a.kind);
}

void refuse_special_input(const fs::path& path) {
  require_no_nul(path.native(), "path");
  const platform::FileKindAnswer a = platform::file_kind(path, true);
  switch (a.kind) {
    case FileKind::kFifo:
    case FileKind::kCharDevice:
    case FileKind::kBlockDevice:
    case FileKind::kSocket:
      refuse_kind(path, a.kind);
    // Missing paths, folders and unreadable status pass through, leaving the caller to report
    // them.
    default:
      return;
  }
}

platform::UniqueFd open_regular_input(const fs::path& path) {
  require_regular_input(path);
  // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal of the process.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) throw OSError(path.string(), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OSError(path.string(), errno);
  // The path may name another file by now than when it was checked, but the descriptor stays bound
  // to the one opened, so this answer holds for the reads that follow.
  if (!S_ISREG(st.st_mode)) refuse_kind(path, kind_of_mode(st.st_mode));
  // Non-blocking mode was wanted for the open alone; callers get a descriptor with ordinary
  // blocking reads.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw OSError(path.string(), errno);
  return fd;
}

fs::path output_file_of(const fs::path& target) {
  require_no_nul(target.native(), "path");
  fs::path at = target;
  for (int hops = 0;; ++hops) {
    const platform::FileKindAnswer a = platform::file_kind(at, false);
    switch (a.kind) {
      case FileKind::kMissing:
      case FileKind::kRegular:
        return at;
      case FileKind::kSymlink: {
        // Forty links are followed and a further one is refused, which also ends a loop of links.
        if (hops >= kMaxLinkHops) throw OSError(target.string(), ELOOP);
        std::error_code ec;
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) throw OSError(target.string(), ec.value());
        // A relative link counts from the folder that holds it: "/out/a.pdf" pointing to "b.pdf"
        // leads to "/out/b.pdf".
        at = next.is_absolute() ? next : at.parent_path() / next;
        break;
      }
      default:
        if (a.kind == FileKind::kUnknown && a.error != 0) throw OSError(target.string(), a.error);
        refuse_kind(target, a.kind);
    }
  }
}

}  // namespace quorvane
