#pragma once
// What kind of file a path names, asked of the file system's status alone:
// nothing is opened, so a FIFO, a device or a socket never blocks the caller
// and no device is read.

#include <filesystem>
#include <string_view>

namespace quorvane::platform {

enum class FileKind {
  kMissing,  // nothing there (or a folder on the way is missing)
  kRegular,
  kDirectory,
  kSymlink,  // only when links are not followed
  kFifo,
  kCharDevice,
  kBlockDevice,
  kSocket,
  kUnknown,  // the status could not be read (see `error`)
};

struct FileKindAnswer {
  FileKind kind = FileKind::kUnknown;
  int error = 0;  // errno when the status could not be read (kMissing: ENOENT/ENOTDIR)
};

// The kind of what `p` names; `follow_links` follows symbolic links (stat),
// else the last component is looked at itself (lstat).
FileKindAnswer file_kind(const std::filesystem::path& p, bool follow_links);

// "a FIFO", "a character device", ... for messages.
std::string_view file_kind_text(FileKind kind);

}  // namespace quorvane::platform
