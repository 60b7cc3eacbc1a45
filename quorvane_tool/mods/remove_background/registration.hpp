#pragma once
// The request side of the background removal: the handler of conversion type
// `remove_background_image_bulk` and the registration.

#include <functional>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/remove_background/bulk.hpp"

namespace quorvane::remove_background {

// The handler of conversion type "remove_background_image_bulk": reads the
// request once and runs `step` (run_bulk; a test passes a stand-in) with it.
using BulkStep = std::function<int(const BulkRequest&)>;
ConvertFn remove_background_image_bulk_handler(BulkStep step);

void register_remove_background(ModuleRegistry& registry);

}  // namespace quorvane::remove_background
