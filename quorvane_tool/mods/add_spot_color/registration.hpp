#pragma once
// The request side of the layer spot-colour rewrite: the handler of conversion
// type `add_spot_color` and the registration.

#include <functional>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/add_spot_color/add_spot_color.hpp"

namespace quorvane::add_spot_color {

// The handler of conversion type "add_spot_color": reads the request once
// and runs `step` (run_request; a test passes a stand-in) with it. An error
// that leaves the step, and colours that do not parse, get the result line
// {"ok": false, "error": reason}.
using SpotStep = std::function<int(const SpotRequest&)>;
ConvertFn add_spot_color_handler(SpotStep step);

// Registers quorvane_tool.mods.add_spot_color with entry
// `add_spot_color_to_kalsun` (pdf_path, output_path, layer_name, spot_name,
// cmyk_values, tint).
void register_add_spot_color(ModuleRegistry& registry);

}  // namespace quorvane::add_spot_color
