#pragma once
// The PDF-to-raster library as a module.

namespace quorvane {
class ModuleRegistry;
}

namespace quorvane::convert_pdf_png {

// Registers "quorvane_tool.mods.convert_pdf_png" (no entry functions).
void register_convert_pdf_png(ModuleRegistry& registry);

}  // namespace quorvane::convert_pdf_png
