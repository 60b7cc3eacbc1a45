#pragma once
// Facts about the running process.

#include <filesystem>

namespace quorvane::platform {

// Absolute path of the running executable (/proc/self/exe).
std::filesystem::path executable_path();

}  // namespace quorvane::platform
