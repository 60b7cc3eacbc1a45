#pragma once
// The output-intent module: the name requests reach the output-profile work
// by. The work itself (profile checks, the PDF/X output intent, stripping
// PDF/X declarations) is a library of the pdf/ layer, pdf/output_intent.hpp,
// which every PDF writer uses directly.

namespace quorvane {
class ModuleRegistry;
}

namespace quorvane::output_intent {

// Registers "quorvane_tool.mods.output_intent" (no entry functions yet: its
// operations take open documents and are called directly).
void register_output_intent(ModuleRegistry& registry);

}  // namespace quorvane::output_intent
