#include "quorvane_tool/core/convert_handlers.hpp"

#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/runner.hpp"

namespace quorvane {

namespace {

struct TypeRow {
  const char* type;     // conversion type
  const char* handler;  // handler name
  const char* module;   // module whose entry function does the work
};

// In registration order; every printed list of types follows it.
constexpr TypeRow kTypes[] = {
    {"pdf_thumb", "_handle_pdf_thumb", "pdf_thumb"},
    {"pdf_to_svg", "_handle_pdf_to_svg", "convert_pdf_svg"},
    {"svg_to_polygon", "_handle_svg_to_polygon", "convert_svg_polygon"},
    {"watch_hotfolder", "_handle_watch_hotfolder", "watch_hotfoler"},
    {"nest_to_pdf", "_handle_nest_to_pdf", "nest_pdf"},
    {"pre_nesting_svg", "_handle_pre_nesting_svg", "pre_nesting_svg"},
    {"creating_nest_pdf", "_handle_creating_nest_pdf", "creating_nest_pdf"},
    {"convert_pdf_svg_flatten", "_handle_convert_pdf_svg_flatten", "convert_pdf_svg_flatten"},
    {"remove_background_image_bulk", "_handle_remove_background_image_bulk", "remove_background"},
    {"add_spot_color", "_handle_add_spot_color", "add_spot_color"},
    {"simplify_path", "_handle_simplify_path", "simplify_path"},
    {"calculate_offset_pos", "_handle_calculate_offset_pos", "calculate_offset_pos"},
    {"sticker_full_pipeline", "_handle_sticker_full_pipeline", "sticker_pipeline"},
    {"sticker_resize_diecut", "_handle_sticker_resize_diecut", "resize_diecut"},
    {"creating_cutting_line", "_handle_creating_cutting_line", "creating_cutline"},
    {"creating_sheet_nest_pdf", "_handle_creating_sheet_nest_pdf", "creating_sheet_nest_pdf"},
    {"sticker_production_pdf", "_handle_sticker_production_pdf", "sticker_production_pdf"},
    {"extract_pdf_dims", "_handle_extract_pdf_dims", "extract_pdf_dims"},
};

}  // namespace

void register_convert_handlers(Runner& runner) {
  for (const TypeRow& row : kTypes) {
    std::string module = std::string("quorvane_tool.mods.") + row.module;
    std::string handler = row.handler;
    // Until its handler is written, a type binds its module and stops there:
    // a module the program lacks answers as a missing module.
    runner.register_convert_type(
        row.type, {handler, [&runner, module, handler](const Json&) -> Json {
                     runner.modules().require(module);
                     throw RuntimeError(handler + " is not available in this build");
                   }});
  }
}

}  // namespace quorvane
