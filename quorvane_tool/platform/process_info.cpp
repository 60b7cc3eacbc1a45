/*
 * Finds the running executable through its /proc link, falling back to a name under the working
 * folder.
 */
#include "quorvane_tool/platform/process_info.hpp"

#include <system_error>

namespace quorvane::platform {

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::absolute("quorvane_tool");
  return p;
}

}  // namespace quorvane::platform
