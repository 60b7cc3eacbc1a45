#pragma once
// The one rule for the paths a request names.
//
// - A path text holding a NUL is refused: the file system would read it cut
//   short at the NUL and so act on another file than the one named.
// - An input is opened only when it names a regular file (symbolic links are
//   followed); a FIFO, a device, a socket or a folder is refused by its
//   status alone, before anything is opened, so no open or read can block or
//   run on endlessly.
// - An output is written to the file its path names: a symbolic link there is
//   followed to the file it points at (the link stays and then points at the
//   new file), and an existing output that is not a regular file (a FIFO, a
//   device, a socket, a folder) is refused before anything is written.

#include <filesystem>
#include <string_view>

#include "quorvane_tool/platform/unique_fd.hpp"

namespace quorvane {

bool has_nul(std::string_view text);

// ValueError "<what> holds a NUL character: '<text>'" when `text` holds one.
void require_no_nul(std::string_view text, std::string_view what);

// Refuses (OSError naming the path) anything but an existing regular file,
// without opening it: "[Errno 2] No such file or directory: 'p'",
// "[Errno 21] Is a directory: 'p'", "[Errno 22] Not a regular file (a FIFO): 'p'".
void require_regular_input(const std::filesystem::path& path);

// The same refusal for a FIFO, a device or a socket only, for callers that
// answer a missing file or a folder in words of their own.
void refuse_special_input(const std::filesystem::path& path);

// Opens a request input for reading, refused as require_regular_input
// refuses (checked again on the open descriptor, which is opened without
// blocking, so a file swapped for a FIFO meanwhile cannot stall the open).
platform::UniqueFd open_regular_input(const std::filesystem::path& path);

// The file that writing `target` replaces: `target` itself, or the file that
// a symbolic link there finally points at (which may not exist yet). OSError
// naming `target` when that is an existing non-regular file, when the links
// loop, or when its status cannot be read.
std::filesystem::path output_file_of(const std::filesystem::path& target);

}  // namespace quorvane
