#pragma once
// Sticker production PDF: the conversion type `sticker_production_pdf`, over
// the production document builder (production/sticker_production).

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/production/sticker_production/production_document.hpp"

namespace quorvane::sticker_production {

// The request entry: one PYMSG line; returns {ok, ...}.
Json run(const Json& payload);

// Registers quorvane_tool.mods.sticker_production_pdf with entries `run` and
// `build_sticker_production_pdf` ([input, output, production options object]).
void register_sticker_production_pdf(ModuleRegistry& registry);

}  // namespace quorvane::sticker_production
