/*
 * Adds the output-intent module to the registry by its name alone, its other fields empty.
 */
#include "quorvane_tool/mods/output_intent/registration.hpp"

#include "quorvane_tool/core/registry.hpp"

namespace quorvane::output_intent {

void register_output_intent(ModuleRegistry& registry) {
  registry.add(Module{"quorvane_tool.mods.output_intent", {}, {}, {}});
}

}  // namespace quorvane::output_intent
