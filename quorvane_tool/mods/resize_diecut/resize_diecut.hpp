#pragma once
// Sticker die-cut resize: the conversion type `sticker_resize_diecut`.
//
// Rebuilds an image job's layered sticker PDF on a new page of a requested
// die size in millimetres: the same image at the same place on the source
// page, the source page centred on the new one, a kiss cut regenerated from
// the job's background-free image by the cut-line generator, and a die cut
// just inside the page edge, each on its own layer. Answers with one PYMSG
// line.

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"

namespace quorvane::resize_diecut {

// The entry: 0 after the success line, 1 after a failure line that carries
// the job id. Other errors pass to the handler, which reports them.
int process_resize_diecut(const Json& args);

// Registers quorvane_tool.mods.resize_diecut with entry
// `process_resize_diecut` (positional: the argument object).
void register_resize_diecut(ModuleRegistry& registry);

}  // namespace quorvane::resize_diecut
