#pragma once
// The one road from a command name to the code that carries it out.
//
// `COMMANDS` maps command names to handlers; its own command `convert`
// picks one of the conversion handlers in `CONVERT_HANDLERS` by the
// argument `type`: the types of the registered modules, and any stored here
// directly. Modules add commands through their get_commands.
// Everything the runner prints is a log line on standard error.

#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"

namespace quorvane {

// The fifteen module names whose commands `load_commands` gathers, in order.
extern const std::vector<std::string> COMMAND_MODULES;

class Runner {
 public:
  // Creates the tables, registers `convert`, and prints the two registration
  // lines. `modules` is borrowed.
  explicit Runner(ModuleRegistry& modules);

  // Stores a handler under a conversion type, over a module's of that type.
  void register_convert_type(const std::string& type_name, NamedHandler handler);
  // The conversion types `convert` answers, as of now, in the order every
  // printed list follows: the registered modules' types in the order the
  // modules were added, then those stored here (one of a module's name keeps
  // the module's place).
  HandlerTable conversion_types();
  // Stores a handler under a command name.
  void command(const std::string& name, NamedHandler handler);

  // A new table of the commands of the modules in COMMAND_MODULES; a module
  // the program lacks is skipped silently.
  HandlerTable load_commands();

  // Runs command `cmd` with `args` and returns its exit code unchanged.
  // Errors of the handler are reported here and give 1; ExitRequest and
  // Interrupt pass through.
  Json run(const Json& cmd, const Json& args);

  ModuleRegistry& modules() { return modules_; }
  // The two registration lines as the constructor printed them.
  const std::vector<std::string>& registration_lines() const { return registration_lines_; }

  HandlerTable COMMANDS;
  HandlerTable CONVERT_HANDLERS;

 private:
  Json _convert(const Json& args);

  ModuleRegistry& modules_;
  std::vector<std::string> registration_lines_;
};

// The process's runner over module_registry(), made at its first use.
Runner& runner();

// Joins names with ", " (quoted: "'a', 'b'" inside brackets when `bracketed`).
std::string join_names(const std::vector<std::string>& names, bool bracketed);

}  // namespace quorvane
