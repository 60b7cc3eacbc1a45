#pragma once
// The request side of the per-bin nesting export: the command table, the
// handler of conversion type `nest_to_pdf` and the registration.

#include <functional>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/nest_pdf/nest_pdf.hpp"

namespace quorvane::nest_pdf {

// Registers "quorvane_tool.mods.nest_pdf": the entry `process_nesting`
// (Call: [uuid, hotfolder_base, output_dir]) and the command `nest_pdf`.
void register_nest_pdf(ModuleRegistry& registry);

// {"nest_pdf": process_nesting over the argument object}.
HandlerTable get_commands();

using NestStep = std::function<int(const NestRequest&)>;

// The handler of conversion type "nest_to_pdf": reads the request once and
// runs `step` (process_nesting; a test passes a stand-in) with it.
ConvertFn nest_to_pdf_handler(NestStep step);

}  // namespace quorvane::nest_pdf
