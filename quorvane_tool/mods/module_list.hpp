#pragma once
// The explicit list of the conversion modules built into the program.

#include "quorvane_tool/core/registry.hpp"

namespace quorvane {

// Adds every built module to `registry`. Called once at start-up.
void register_builtin_modules(ModuleRegistry& registry);

}  // namespace quorvane
