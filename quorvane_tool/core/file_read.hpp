#pragma once
// Reading a whole file into memory.

#include <filesystem>
#include <string>

namespace quorvane {

// The bytes of the file at `path`. OSError naming the path when it cannot be
// opened, is a folder (EISDIR) or fails while being read.
std::string read_file(const std::filesystem::path& path);

// The same for files that come from outside (sidecars, inbox files): a
// symbolic link (ELOOP), FIFO, device or folder (EINVAL) in the file's place is
// refused without being followed, waited on or read.
std::string read_regular_file(const std::filesystem::path& path);

}  // namespace quorvane
