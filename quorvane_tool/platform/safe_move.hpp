#pragma once
// Moving a file into a folder without ever replacing what is there.
//
// Within one file system the move is a rename that refuses an existing
// destination (renameat2 RENAME_NOREPLACE; where the file system lacks that
// flag, link + unlink, which refuses one as well). Across file systems the
// content is copied into a newly created destination (O_EXCL), the source's
// permission bits and access/modification times are carried over, the copy
// is synced, and only then is the source removed; when any of that fails the
// copy is removed again and the source stays.

#include <filesystem>

namespace quorvane::platform {

struct MoveResult {
  bool moved = false;
  // True when the move crossed file systems and copied the content.
  bool copied = false;
  // errno of the refusal when not moved: EEXIST (destination present),
  // ENOENT (source or destination folder missing), EINVAL (the source is not
  // a regular file: symbolic links, FIFOs and devices are never moved), ...
  int error = 0;
};

// Moves the regular file `src` to the full destination path `dst`, whose
// folder must exist. Never replaces `dst`, never follows a symbolic link, and
// never reads anything but a regular file.
MoveResult move_no_replace(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace quorvane::platform
