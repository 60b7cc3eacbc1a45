// The module's registration: a module record without entries (the
// conversions are called in C++).
#include "quorvane_tool/mods/convert_pdf_png/registration.hpp"

#include "quorvane_tool/core/registry.hpp"

namespace quorvane::convert_pdf_png {

void register_convert_pdf_png(ModuleRegistry& registry) {
  registry.add(Module{"quorvane_tool.mods.convert_pdf_png", {}, {}, {}});
}

}  // namespace quorvane::convert_pdf_png
