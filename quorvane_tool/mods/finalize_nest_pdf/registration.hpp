#pragma once
// Keyring finishing: the print PDF (PDF/X-4, one layer per output layer, cut
// line taken out), the RGB-only laser cut PDF, their checks and the cut
// preview, as registry entries over the finishing library
// (production/finishing), which other modules call in C++;
// docs/architecture.md lists the entries and their arguments.

#include "quorvane_tool/core/registry.hpp"

namespace quorvane::finalize_nest_pdf {

inline constexpr const char* kModuleName = "quorvane_tool.mods.finalize_nest_pdf";

void register_finalize_nest_pdf(ModuleRegistry& registry);

}  // namespace quorvane::finalize_nest_pdf
