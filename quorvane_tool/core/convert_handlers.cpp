#include "quorvane_tool/core/convert_handlers.hpp"

#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane {

namespace {

using HandlerFn = Json (*)(Runner&, const Json&);

struct TypeRow {
  const char* type;     // conversion type
  const char* handler;  // handler name
  HandlerFn fn;
};

using namespace handlers;

// In registration order; every printed list of types follows it.
constexpr TypeRow kTypes[] = {
    {"pdf_thumb", "_handle_pdf_thumb", _handle_pdf_thumb},
    {"pdf_to_svg", "_handle_pdf_to_svg", _handle_pdf_to_svg},
    {"svg_to_polygon", "_handle_svg_to_polygon", _handle_svg_to_polygon},
    {"watch_hotfolder", "_handle_watch_hotfolder", _handle_watch_hotfolder},
    {"nest_to_pdf", "_handle_nest_to_pdf", _handle_nest_to_pdf},
    {"pre_nesting_svg", "_handle_pre_nesting_svg", _handle_pre_nesting_svg},
    {"creating_nest_pdf", "_handle_creating_nest_pdf", _handle_creating_nest_pdf},
    {"convert_pdf_svg_flatten", "_handle_convert_pdf_svg_flatten", _handle_convert_pdf_svg_flatten},
    {"remove_background_image_bulk", "_handle_remove_background_image_bulk",
     _handle_remove_background_image_bulk},
    {"add_spot_color", "_handle_add_spot_color", _handle_add_spot_color},
    {"simplify_path", "_handle_simplify_path", _handle_simplify_path},
    {"calculate_offset_pos", "_handle_calculate_offset_pos", _handle_calculate_offset_pos},
    {"sticker_full_pipeline", "_handle_sticker_full_pipeline", _handle_sticker_full_pipeline},
    {"sticker_resize_diecut", "_handle_sticker_resize_diecut", _handle_sticker_resize_diecut},
    {"creating_cutting_line", "_handle_creating_cutting_line", _handle_creating_cutting_line},
    {"creating_sheet_nest_pdf", "_handle_creating_sheet_nest_pdf", _handle_creating_sheet_nest_pdf},
    {"sticker_production_pdf", "_handle_sticker_production_pdf", _handle_sticker_production_pdf},
    {"extract_pdf_dims", "_handle_extract_pdf_dims", _handle_extract_pdf_dims},
};

}  // namespace

void register_convert_handlers(Runner& runner) {
  for (const TypeRow& row : kTypes) {
    HandlerFn fn = row.fn;
    runner.register_convert_type(
        row.type, {row.handler, [&runner, fn](const Json& args) { return fn(runner, args); }});
  }
}

namespace handlers {

const EntryFn& bind_entry(Runner& runner, std::string_view module, std::string_view fn) {
  return runner.modules().entry(std::string("quorvane_tool.mods.") + std::string(module), fn);
}

Json guarded(std::string_view tag, const std::function<Json()>& body,
             const std::function<void(const std::exception&)>& on_error) {
  try {
    return body();
  } catch (const std::exception& e) {
    log_line(std::string(tag) + e.what());
    print_stack_trace(e);
    if (on_error) on_error(e);
    return 1;
  }
}

int step_exit_code(const Json& result, bool none_is_failure) {
  if (result.is_null()) return none_is_failure ? 1 : 0;
  if (result.is_boolean()) return result.get<bool>() ? 0 : 1;
  if (result.is_number_integer()) return static_cast<int>(result.get<std::int64_t>());
  if (result.is_number()) return result.get<double>() == 0.0 ? 0 : 1;
  if (result.is_array()) {
    if (result.size() >= 2 && result[0].is_number() && result[1].is_number()) {
      return result[0].get<double>() == 0.0 && result[1].get<double>() > 0.0 ? 1 : 0;
    }
    return 0;
  }
  if (result.is_object()) {
    for (const char* key : {"ok", "success"}) {
      auto it = result.find(key);
      if (it != result.end()) return is_truthy(*it) ? 0 : 1;
    }
  }
  return 0;
}

std::size_t value_length(const Json& v) {
  if (v.is_array() || v.is_object()) return v.size();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
    return n;
  }
  throw TypeError("object of type '" + type_name_of(v) + "' has no len()");
}

}  // namespace handlers
}  // namespace quorvane
