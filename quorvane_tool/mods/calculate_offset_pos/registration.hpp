#pragma once
// The request side of the offset calculator: the handler of conversion type
// `calculate_offset_pos` and the registration.

#include <functional>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"

namespace quorvane::calculate_offset_pos {

// The handler of conversion type "calculate_offset_pos": reads the request
// once and runs `step` (process_offset; a test passes a stand-in) with it.
using OffsetStep = std::function<Json(const OffsetSettings&)>;
ConvertFn calculate_offset_pos_handler(OffsetStep step);

// Registers quorvane_tool.mods.calculate_offset_pos with entry
// `process_offset`: args [hotfolder], kwargs {nesting_uuid}.
void register_calculate_offset_pos(ModuleRegistry& registry);

}  // namespace quorvane::calculate_offset_pos
