#pragma once
// Where a refused inbox file goes.

#include <filesystem>
#include <string>

namespace quorvane::watch_hotfolder {

namespace fs = std::filesystem;

// bins/<name>, or bins/<stem>_<8 hex digits><ext> when that name is taken.
fs::path quarantine_destination(const fs::path& bins, const std::string& name);

}  // namespace quorvane::watch_hotfolder
