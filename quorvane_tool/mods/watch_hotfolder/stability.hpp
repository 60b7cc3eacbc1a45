#pragma once
// What the stability test reads of a path, and its clock.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvane::watch_hotfolder {

namespace fs = std::filesystem;

// What a path names, without following a final symbolic link.
enum class FileKind { kMissing, kRegular, kOther };
FileKind file_kind(const fs::path& p);
// Size of a regular file, without following links; nullopt when the path is
// missing or not a regular file. Other stat errors throw OSError.
std::optional<std::int64_t> regular_file_size(const fs::path& p);
bool path_exists(const fs::path& p);  // lexists

void sleep_seconds(double seconds);
// Wall-clock time in seconds, fractional.
double wall_seconds();

}  // namespace quorvane::watch_hotfolder
