#pragma once
// Helpers shared by the watcher's source files (not part of its interface):
// the headers of the units that define them, and two inline ones.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/watch_hotfolder/quarantine.hpp"
#include "quorvane_tool/mods/watch_hotfolder/stability.hpp"
#include "quorvane_tool/mods/watch_hotfolder/ticket.hpp"

namespace quorvane::watch_hotfolder {

namespace fs = std::filesystem;

inline std::chrono::steady_clock::duration to_duration(double seconds) {
  if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}
// "True" / "False".
inline const char* py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace quorvane::watch_hotfolder
