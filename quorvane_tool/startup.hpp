#pragma once
// Start-up of every process of the program: library folders, PATH, the
// module registry and the dispatch, then the command line (or, in a worker
// process, the worker entry).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

// Sub-folders of the program folder that may hold the program's own native
// libraries, in search order ("" is the folder itself).
extern const std::vector<std::string> LIBRARY_SUBFOLDERS;

struct StartupLayout {
  std::filesystem::path base_dir;  // folder of the running executable
  std::filesystem::path alt_base;  // program folder (the same folder when installed)
  // Existing library folders, for base_dir then alt_base, duplicates kept.
  std::vector<std::filesystem::path> library_folders;
  std::string path;  // the new value of PATH
};

// Computes the layout for an executable at `exe` and a previous PATH
// (null when unset). `is_dir` tests a folder (the file system by default).
StartupLayout compute_startup(
    const std::filesystem::path& exe, const char* old_path,
    const std::function<bool(const std::filesystem::path&)>& is_dir = {});

// The library folders found at start-up, for the program's own library loads.
const std::vector<std::filesystem::path>& library_folders();

// The whole process: returns its exit status.
int process_main(const std::vector<std::string>& words);

}  // namespace quorvane
