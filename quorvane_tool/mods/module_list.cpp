#include "quorvane_tool/mods/module_list.hpp"

#include "quorvane_tool/mods/add_spot_color/registration.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/registration.hpp"
#include "quorvane_tool/mods/convert_pdf_png/registration.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/registration.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/registration.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/registration.hpp"
#include "quorvane_tool/mods/creating_cutline/registration.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/registration.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/registration.hpp"
#include "quorvane_tool/mods/extract_pdf_dims/registration.hpp"
#include "quorvane_tool/mods/finalize_nest_pdf/registration.hpp"
#include "quorvane_tool/mods/nest_pdf/registration.hpp"
#include "quorvane_tool/mods/output_intent/registration.hpp"
#include "quorvane_tool/mods/pdf_thumb/registration.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/registration.hpp"
#include "quorvane_tool/mods/remove_background/registration.hpp"
#include "quorvane_tool/mods/resize_diecut/registration.hpp"
#include "quorvane_tool/mods/simplify_path/registration.hpp"
#include "quorvane_tool/mods/sticker_pipeline/registration.hpp"
#include "quorvane_tool/mods/sticker_production_pdf/registration.hpp"
#include "quorvane_tool/mods/watch_hotfolder/registration.hpp"

// One line per built module, each declared in its module header. The order
// is the order the conversion types are listed in (the start-up log line and
// the "you can types" answer): the host has seen them in this order, so a new
// module goes at the end.

namespace quorvane {

void register_builtin_modules(ModuleRegistry& registry) {
  pdf_thumb::register_pdf_thumb(registry);
  convert_pdf_svg::register_convert_pdf_svg(registry);
  convert_svg_polygon::register_convert_svg_polygon(registry);
  watch_hotfolder::register_watch_hotfolder(registry);
  nest_pdf::register_nest_pdf(registry);
  pre_nesting_svg::register_pre_nesting_svg(registry);
  creating_nest_pdf::register_creating_nest_pdf(registry);
  convert_pdf_svg_flatten::register_convert_pdf_svg_flatten(registry);
  remove_background::register_remove_background(registry);
  add_spot_color::register_add_spot_color(registry);
  simplify_path::register_simplify_path(registry);
  calculate_offset_pos::register_calculate_offset_pos(registry);
  sticker_pipeline::register_sticker_pipeline(registry);
  resize_diecut::register_resize_diecut(registry);
  creating_cutline::register_creating_cutline(registry);
  creating_sheet_nest_pdf::register_creating_sheet_nest_pdf(registry);
  sticker_production_pdf::register_sticker_production_pdf(registry);
  extract_pdf_dims::register_extract_pdf_dims(registry);
  // Modules that carry no conversion type of their own.
  convert_pdf_png::register_convert_pdf_png(registry);
  finalize_nest_pdf::register_finalize_nest_pdf(registry);
  output_intent::register_output_intent(registry);
}

}  // namespace quorvane
