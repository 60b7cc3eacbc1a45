#pragma once
// Reading a whole file into memory.

#include <filesystem>
#include <string>

namespace quorvane {

// The bytes of the file at `path` (a request's or a stored input; symbolic
// links are followed). OSError naming the path when it cannot be opened, is a
// folder (EISDIR), is no regular file (a FIFO, a device: refused without
// being opened, see path_check.hpp) or fails while being read.
std::string read_file(const std::filesystem::path& path);

// The same for a file a person names on the command line, which may also be
// a pipe or a terminal (`-j @/dev/stdin`): read until its end.
std::string read_named_stream(const std::filesystem::path& path);

// The same for files that come from outside (sidecars, inbox files): a
// symbolic link (ELOOP), FIFO, device or folder (EINVAL) in the file's place is
// refused without being followed, waited on or read.
std::string read_regular_file(const std::filesystem::path& path);

}  // namespace quorvane
