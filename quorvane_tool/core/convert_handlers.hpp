#pragma once
// The eighteen conversion handlers, registered in the order of the type table.
//
// A handler reads its keys from the argument object, writes its log lines,
// and calls its step's entry function through the module registry by the
// module's full name; a step whose module is not built answers as a missing
// module (ModuleNotFoundError), which reaches `_convert`. The entry names and
// the Call shapes are listed in docs/architecture.md ("Conversion handlers").

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"

namespace quorvane {

class Runner;

// Registers every conversion handler with `runner`.
void register_convert_handlers(Runner& runner);

namespace handlers {

// The entry function `fn` of module "quorvane_tool.mods.<module>".
const EntryFn& bind_entry(Runner& runner, std::string_view module, std::string_view fn);

// The exit code for what a step answered, for the handlers that must tell a
// step that could not run (or where no job succeeded) from one that did:
// null gives 1 when a result was due (`none_is_failure`), else 0; true/false
// give 0/1; an integer is itself; another number is 1 unless zero; a pair of
// counts [done, failed] gives 1 when nothing was done and something failed;
// an object with `ok` (or else `success`) gives 0 when that member is set,
// else 1; anything else gives 0.
int step_exit_code(const Json& result, bool none_is_failure);

// The step guard of a handler: runs `body`, and a std::exception that leaves
// it is the step's failure, not the dispatcher's: `tag` + the message is
// logged, then the trace, `on_error` (when given) runs, and the code is 1.
// What a handler reads before its guarded part (the entry binding above all,
// so a missing module still answers as one) stays outside.
Json guarded(std::string_view tag, const std::function<Json()>& body,
             const std::function<void(const std::exception&)>& on_error = {});

// len() of a value: elements of a list, members of an object, characters
// of a text; anything else is a TypeError.
std::size_t value_length(const Json& v);

// Part of the type table: direct handlers, cut-line and nesting handlers,
// sticker image and spot colour handlers.
Json _handle_pdf_thumb(Runner& runner, const Json& args);
Json _handle_svg_to_polygon(Runner& runner, const Json& args);
Json _handle_watch_hotfolder(Runner& runner, const Json& args);
Json _handle_calculate_offset_pos(Runner& runner, const Json& args);
Json _handle_creating_sheet_nest_pdf(Runner& runner, const Json& args);
Json _handle_sticker_production_pdf(Runner& runner, const Json& args);
Json _handle_extract_pdf_dims(Runner& runner, const Json& args);

Json _handle_pdf_to_svg(Runner& runner, const Json& args);
Json _handle_convert_pdf_svg_flatten(Runner& runner, const Json& args);
Json _handle_simplify_path(Runner& runner, const Json& args);
Json _handle_pre_nesting_svg(Runner& runner, const Json& args);
Json _handle_creating_nest_pdf(Runner& runner, const Json& args);
Json _handle_nest_to_pdf(Runner& runner, const Json& args);

Json _handle_remove_background_image_bulk(Runner& runner, const Json& args);
Json _handle_creating_cutting_line(Runner& runner, const Json& args);
Json _handle_sticker_full_pipeline(Runner& runner, const Json& args);
Json _handle_sticker_resize_diecut(Runner& runner, const Json& args);
Json _handle_add_spot_color(Runner& runner, const Json& args);

// The layer selection of pdf_to_svg: "" is null; a text with commas is split,
// stripped and emptied pieces dropped (none: null, one: that text, more: the
// list); any other value as it is.
Json layer_selection(const Json& layer);
// The colour values of add_spot_color from the request's `cmyk_values`;
// nullopt when a piece holds no number (the caller warns and uses the default).
std::optional<Json> parse_cmyk_values(const Json& raw);

}  // namespace handlers
}  // namespace quorvane
