#pragma once
// Sheet nesting PDF composition: the conversion type `creating_sheet_nest_pdf`.
//
// The host's rectangle placements become one board sheet PDF at the output
// path; with a non-empty `production` map the sheet is composed into a
// temporary file beside the output and handed to the sticker production PDF
// (bound by name through the module registry), which writes the output.

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"

namespace quorvane::sheet_nest {

// The request entry; returns the result record. Writes one PYMSG line,
// except for the two refusals ("No items", "No output_path").
Json run(const Json& payload);

// Registers quorvane_tool.mods.creating_sheet_nest_pdf with entry `run`.
void register_creating_sheet_nest_pdf(ModuleRegistry& registry);

}  // namespace quorvane::sheet_nest
