#pragma once
// The request side of the watcher: the handler of conversion type
// `watch_hotfolder` and the registration.

#include <functional>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/watch_hotfolder/entry.hpp"

namespace quorvane::watch_hotfolder {

// The handler of conversion type "watch_hotfolder": reads the request once
// and runs `step` (watch_folder; a test passes a stand-in) with it.
using FolderStep = std::function<Json(const FolderArgs&)>;
ConvertFn watch_hotfolder_handler(FolderStep step);

void register_watch_hotfolder(ModuleRegistry& registry);

}  // namespace quorvane::watch_hotfolder
