#pragma once
// The thumbnail module's registration and its conversion type's handler.

#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/pdf_thumb/pdf_thumb.hpp"

namespace quorvane::pdf_thumb {

// Registers "quorvane_tool.mods.pdf_thumb" with the entry `process_thumb`
// (Call: args = [argument object]) and an empty command table.
void register_pdf_thumb(ModuleRegistry& registry);

// The module's commands: none.
HandlerTable get_commands();

// The handler of conversion type "pdf_thumb": reads the request once and
// runs `step` (run_request; a test passes a stand-in) with it.
ConvertFn pdf_thumb_handler(ThumbStep step);

}  // namespace quorvane::pdf_thumb
