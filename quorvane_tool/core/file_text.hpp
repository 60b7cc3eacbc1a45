#pragma once
// Whole-file reads of the small text files that steps hand each other
// (SVGs with metadata, JSON companions).

#include <filesystem>
#include <string>

namespace quorvane {

// The bytes of `path`. Throws OSError naming the file when it is missing,
// is no regular file (a folder, a FIFO: never waited on) or cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace quorvane
