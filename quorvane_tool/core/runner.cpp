/*
 * Keeps a table of named commands and carries one out per request. A run first gathers the
 * commands of the listed modules into the table, then looks up the requested name and calls its
 * handler. The built-in convert command does a second lookup of the same kind, by the argument
 * type, in a table it builds afresh from the module registry and the handlers stored directly. At
 * both levels an unknown name or a standard exception from the handler is logged and becomes the
 * result 1.
 */
#include "quorvane_tool/core/runner.hpp"

#include <stdexcept>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane {

const std::vector<std::string> COMMAND_MODULES = {
    "quorvane_tool.mods.pdf_thumb",
    "quorvane_tool.mods.http_download",
    "quorvane_tool.mods.gs_pdfx",
    "quorvane_tool.mods.watch_hotfolder",
    "quorvane_tool.mods.convert_pdf_svg",
    "quorvane_tool.mods.convert_svg_polygon",
    "quorvane_tool.mods.nest_pdf",
    "quorvane_tool.mods.creating_nest_pdf",
    "quorvane_tool.mods.pre_nesting_svg",
    "quorvane_tool.mods.convert_pdf_svg_flatten",
    "quorvane_tool.mods.add_spot_color",
    "quorvane_tool.mods.simplify_path",
    "quorvane_tool.mods.calculate_offset_pos",
    "quorvane_tool.mods.extract_pdf_dims",
    "quorvane_tool.mods.creating_sheet_nest_pdf",
};

// Names go in as they stand, with no escaping: a and b give "a, b" plain and "['a', 'b']"
// bracketed, and an empty list gives "" or "[]".
std::string join_names(const std::vector<std::string>& names, bool bracketed) {
  std::string out = bracketed ? "[" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += bracketed ? "'" + names[i] + "'" : names[i];
  }
  if (bracketed) out += "]";
  return out;
}

Runner::Runner(ModuleRegistry& modules) : modules_(modules) {
  // The handler captures this, so the runner has to stay at its address for as long as the table
  // is used. Registering convert before the lines are built is what puts it in the first of them;
  // module commands are not there yet, as they are gathered in run.
  command("convert", {"_convert", [this](const Json& args) { return _convert(args); }});
  registration_lines_ = {"[runner] 등록된 커맨드: " + join_names(COMMANDS.names(), true),
                         "[runner] 등록된 변환 타입: " + join_names(conversion_types().names(), true)};
  for (const std::string& line : registration_lines_) log_line(line);
}

HandlerTable Runner::conversion_types() {
  HandlerTable table;
  for (const ModuleRegistry::ConversionType& row : modules_.conversion_types()) {
    // Looked up again at the call: the module loads (its init runs) on its
    // first request, and a module added again since answers with its own.
    table.set(row.type, {"_handle_" + row.type, [this, row](const Json& args) -> Json {
                           // The row is captured by copy because the lambda outlives the loop,
                           // while the module itself is fetched only when a request arrives.
                           const Module& m = modules_.require(row.module);
                           auto it = m.conversions.find(row.type);
                           if (it == m.conversions.end()) {
                             throw std::logic_error("module " + row.module + " has no conversion type " +
                                                    row.type);
                           }
                           return it->second(modules_, args);
                         }});
  }
  // Merged last, so that a handler stored directly wins over a module's handler of the same type.
  table.merge(CONVERT_HANDLERS);
  return table;
}

// The type name has to be in lower case to be found, since _convert lower-cases the request before
// its lookup.
void Runner::register_convert_type(const std::string& type_name, NamedHandler handler) {
  CONVERT_HANDLERS.set(type_name, std::move(handler));
}

void Runner::command(const std::string& name, NamedHandler handler) {
  COMMANDS.set(name, std::move(handler));
}

HandlerTable Runner::load_commands() {
  HandlerTable table;
  for (const auto& name : COMMAND_MODULES) {
    const Module* m = modules_.load(name);
    // A null module or one without get_commands adds nothing, and the walk goes on with the next
    // name.
    if (m && m->get_commands) table.merge(m->get_commands());
  }
  return table;
}

Json Runner::run(const Json& cmd, const Json& args) {
  std::string shown = text_form(cmd);
  log_line("start runner " + shown);
  // Gathered on each run and outside the try below, so an exception thrown while loading leaves
  // run instead of becoming 1.
  HandlerTable loaded = load_commands();
  log_line("start runner 100 " + shown);
  COMMANDS.merge(loaded);
  log_line("start runner 200 " + shown);

  // Looked up after the merge, so that commands the modules have just supplied are found. A
  // command that is not a string takes the unknown-command path.
  const NamedHandler* handler = cmd.is_string() ? COMMANDS.find(cmd.get<std::string>()) : nullptr;
  if (!handler) {
    log_line("[runner] not command: '" + shown + "'");
    log_line("[runner] you can commands.: " + join_names(COMMANDS.names(), false));
    return 1;
  }
  try {
    log_line("runner handler <function " + handler->name + ">");
    return handler->fn(args);
  } catch (const std::exception& e) {
    log_line("[runner] commands '" + shown + "' execute error: " + e.what());
    print_stack_trace(e);
    return 1;
  }
}

Json Runner::_convert(const Json& args) {
  Json type = get_arg(args, "type");
  std::string requested;
  // A missing or falsy type leaves the requested name empty, and so does a text of blanks only
  // once stripped; both end in the missing-parameter message below. A truthy value that is not
  // text, such as 5, throws instead.
  if (is_truthy(type)) {
    if (!type.is_string()) {
      throw TypeError("'" + type_name_of(type) + "' object has no attribute 'strip'");
    }
    requested = ascii_lower(strip(type.get_ref<const std::string&>()));
  }
  // Held in a local for the whole call, because the handler pointer found below points into it.
  const HandlerTable handlers = conversion_types();
  std::string types = join_names(handlers.names(), false);
  if (requested.empty()) {
    log_line("[convert] error: 'type' you need parameter.");
    log_line("[convert] you can types: " + types);
    return 1;
  }
  const NamedHandler* handler = handlers.find(requested);
  if (!handler) {
    log_line("[convert] error: not type '" + requested + "'");
    log_line("[convert] you can types: " + types);
    return 1;
  }
  try {
    return handler->fn(args);
  } catch (const std::exception& e) {
    log_line(std::string("[convert] error: ") + e.what());
    print_stack_trace(e);
    return 1;
  }
}

Runner& runner() {
  // Constructed once, on the first call, which is also when the registration lines are logged.
  static Runner instance(module_registry());
  return instance;
}

}  // namespace quorvane
