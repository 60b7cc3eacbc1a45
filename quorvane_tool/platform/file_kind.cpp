/*
 * Turns one status call into a kind plus an errno value, and a kind into words for messages. The
 * error is zero whenever the status was read, so kUnknown with zero means a type that none of the
 * tests matched.
 */
#include "quorvane_tool/platform/file_kind.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace quorvane::platform {

FileKindAnswer file_kind(const std::filesystem::path& p, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) {
    const int err = errno;
    // ENOTDIR: in "a.txt/b", a.txt is a file, so nothing can exist below it.
    if (err == ENOENT || err == ENOTDIR) return {FileKind::kMissing, err};
    return {FileKind::kUnknown, err};
  }
  if (S_ISREG(st.st_mode)) return {FileKind::kRegular, 0};
  if (S_ISDIR(st.st_mode)) return {FileKind::kDirectory, 0};
  // Matches only after lstat; a dangling link is kMissing when links are followed.
  if (S_ISLNK(st.st_mode)) return {FileKind::kSymlink, 0};
  if (S_ISFIFO(st.st_mode)) return {FileKind::kFifo, 0};
  if (S_ISCHR(st.st_mode)) return {FileKind::kCharDevice, 0};
  if (S_ISBLK(st.st_mode)) return {FileKind::kBlockDevice, 0};
  if (S_ISSOCK(st.st_mode)) return {FileKind::kSocket, 0};
  return {FileKind::kUnknown, 0};
}

std::string_view file_kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::kMissing: return "missing";
    case FileKind::kRegular: return "a regular file";
    case FileKind::kDirectory: return "a folder";
    case FileKind::kSymlink: return "a symbolic link";
    case FileKind::kFifo: return "a FIFO";
    case FileKind::kCharDevice: return "a character device";
    case FileKind::kBlockDevice: return "a block device";
    case FileKind::kSocket: return "a socket";
    // Shares the fallback text with values outside the enum.
    case FileKind::kUnknown: break;
  }
  return "a special file";
}

}  // namespace quorvane::platform
