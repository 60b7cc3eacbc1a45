#pragma once
// The watch entry: one watch run until the console interrupt, the call and
// request forms that start it.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"

namespace quorvane::watch_hotfolder {

// Runs one watch until the console interrupt: builds the watcher (the work
// folder is the inbox when `work_path` is empty), starts it, pauses
// `settings.main_tick` at a time, and on SIGINT or SIGTERM clears the
// interrupt, stops the watcher and returns. Errors of the construction or
// the start leave at once; any other error stops the watcher first.
void main(const fs::path& hotfolder_path, const fs::path& work_path = {}, int max_workers = 5,
          const std::optional<std::vector<std::string>>& allowed_exts = std::nullopt,
          WatcherSettings settings = {});

// What `process_folder` takes from its call.
struct FolderArgs {
  std::string inbox;  // empty: none given
  std::string work;   // empty: the inbox serves as the work folder
  int max_workers = 4;
  std::optional<std::vector<std::string>> allowed_exts;
};
// Reads the call forms of the watch entry: a settings object as the first
// positional value (inbox from `hotfolder_path`, else `base`, else `path`,
// the first that is set; `work_path`, `max_workers`, `allowed_exts`), or a
// bare inbox path there, then the keywords `hotfolder_path`, `work_path`,
// `max_workers`, `allowed_exts`, each replacing what was read (null too).
// `allowed_exts` may be a list (items in their text form) or one text.
// A `max_workers` given is honoured (4 when none is); it must lie in
// 1..1024 (ValueError). A value of the wrong kind is a TypeError.
FolderArgs read_folder_args(const Call& call);

// Entry of the watch command: reads the call and runs `main` until the
// console interrupt. The inbox is required (ValueError when none is given).
// Returns null.
Json process_folder(const Call& call, const WatcherSettings& settings = {});
// The same for what was read.
Json watch_folder(const FolderArgs& args, const WatcherSettings& settings = {});

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read.
using RequestSetting = settings::RequestMember<FolderArgs>;
std::span<const RequestSetting> request_settings();

}  // namespace quorvane::watch_hotfolder
