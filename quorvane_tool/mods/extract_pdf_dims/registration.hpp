#pragma once
// The request side of the page-size measurement: the command table, the handler
// of conversion type `extract_pdf_dims` and the registration.

#include <functional>

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/extract_pdf_dims/extract_pdf_dims.hpp"

namespace quorvane::extract_pdf_dims {

// Registers "quorvane_tool.mods.extract_pdf_dims": the entry
// `extract_dims_batch` (Call: args = [argument object]) and the command
// `extract_pdf_dims`.
void register_extract_pdf_dims(ModuleRegistry& registry);

// {"extract_pdf_dims": extract_dims_batch}.
HandlerTable get_commands();

using BatchStep = std::function<int(const BatchRequest&)>;

// The handler of conversion type "extract_pdf_dims": reads the request once
// and runs `step` (measure_batch; a test passes a stand-in) with it.
ConvertFn extract_pdf_dims_handler(BatchStep step);

}  // namespace quorvane::extract_pdf_dims
