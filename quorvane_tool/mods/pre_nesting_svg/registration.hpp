#pragma once
// The request side of the pre-nesting run: its settings table, the handler of
// conversion type `pre_nesting_svg` and the registration.

#include <functional>
#include <optional>
#include <span>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/pre_nesting_svg.hpp"

namespace quorvane::pre_nesting_svg {

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read and passed on.
using RequestSetting = settings::RequestMember<RunParams>;
std::span<const RequestSetting> request_settings();

// The handler of conversion type "pre_nesting_svg": reads the request once
// and runs `step` (svg_polygon_nesting; a test passes a stand-in) with it.
using NestingStep = std::function<std::optional<int>(const RunParams&)>;
ConvertFn pre_nesting_svg_handler(NestingStep step = svg_polygon_nesting);

// Registers quorvane_tool.mods.pre_nesting_svg with entry `svg_polygon_nesting`
// (positional: get_uuid, hotfolder_path, svg_width, svg_height,
// area_limit_ratio, item_quantity).
void register_pre_nesting_svg(ModuleRegistry& registry);

}  // namespace quorvane::pre_nesting_svg
