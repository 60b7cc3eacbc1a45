#pragma once
// The request side of the sticker die-cut resize: its settings table, the
// handler of conversion type `sticker_resize_diecut` and the registration.

#include <functional>
#include <span>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/resize_diecut/resize_diecut.hpp"

namespace quorvane::resize_diecut {

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read.
using RequestSetting = settings::RequestMember<ResizeRequest>;
std::span<const RequestSetting> request_settings();

// The handler of conversion type "sticker_resize_diecut": reads the request
// once and runs `step` (process_resize_diecut; a test passes a stand-in)
// with it.
using ResizeStep = std::function<int(const ResizeRequest&)>;
ConvertFn sticker_resize_diecut_handler(ResizeStep step);

// Registers quorvane_tool.mods.resize_diecut with entry
// `process_resize_diecut` (positional: the argument object).
void register_resize_diecut(ModuleRegistry& registry);

}  // namespace quorvane::resize_diecut
