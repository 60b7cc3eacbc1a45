#pragma once
// The request side of the path simplification: the handler of conversion type
// `simplify_path` and the registration.

#include <functional>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/simplify_path/hotfolder_run.hpp"

namespace quorvane::simplify_path {

// The handler of conversion type "simplify_path": reads the request once and
// runs `step` (process_hotfolder; a test passes a stand-in) with it.
using HotfolderStep = std::function<int(const HotfolderSettings&)>;
ConvertFn simplify_path_handler(HotfolderStep step = process_hotfolder);

// Registers module quorvane_tool.mods.simplify_path with entry
// `process_hotfolder` (returns the exit code as an integer).
void register_simplify_path(ModuleRegistry& registry);

}  // namespace quorvane::simplify_path
