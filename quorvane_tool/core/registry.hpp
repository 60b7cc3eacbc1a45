#pragma once
// The program's modules, found by their full names.
//
// A conversion module registers itself here (see mods/module_list.cpp) with
// its entry functions and, optionally, commands of its own. A module that is
// not built is simply absent: looking it up fails as a missing module does.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {

// A command or conversion handler: takes the argument object, returns the
// exit code (an integer as a rule; null for "no value").
using Handler = std::function<Json(const Json& args)>;

struct NamedHandler {
  std::string name;  // shown in the "runner handler" log line
  Handler fn;
};

// Name-to-handler table in insertion order; storing under a name already
// present replaces the handler and keeps the name's place.
class HandlerTable {
 public:
  void set(const std::string& name, NamedHandler handler);
  // Inserts or replaces every entry of `other`, in its order.
  void merge(const HandlerTable& other);
  const NamedHandler* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, NamedHandler>> entries_;
};

// Arguments of an entry function: positional values and keyword values.
struct Call {
  Json args = Json::array();
  Json kwargs = Json::object();
};
using EntryFn = std::function<Json(const Call&)>;

class ModuleRegistry;

// A conversion type's handler: the request's argument object in, the exit
// code out. `modules` is the registry the request runs over, so that the
// handler reaches its own entries as every other caller does.
using ConvertFn = std::function<Json(ModuleRegistry& modules, const Json& args)>;

struct Module {
  std::string name;                             // "quorvane_tool.mods.pdf_thumb"
  std::function<void()> init;                   // runs once, at the first load
  std::function<HandlerTable()> get_commands;   // empty: the module adds no commands
  std::map<std::string, EntryFn, std::less<>> entries;  // entry functions by name
  // The conversion types the module carries, by type (core/convert_handlers.hpp).
  std::map<std::string, ConvertFn, std::less<>> conversions = {};
};

class ModuleRegistry {
 public:
  // Adds a module; a second module of the same name replaces the first and
  // keeps its place.
  void add(Module module);
  // Loads the module (its init runs on the first load only); nullptr when the
  // program has no module of that name.
  const Module* load(std::string_view name);
  // Like load, but a missing module throws ModuleNotFoundError.
  const Module& require(std::string_view name);
  // The entry function `fn` of module `name`. A missing module throws
  // ModuleNotFoundError; a missing function is a logic error.
  const EntryFn& entry(std::string_view name, std::string_view fn);

  struct ConversionType {
    std::string type;    // "pdf_thumb"
    std::string module;  // "quorvane_tool.mods.pdf_thumb"
  };
  // Every conversion type the modules carry, module by module in the order
  // they were added (a module's own types in name order). Loads nothing.
  std::vector<ConversionType> conversion_types();

 private:
  struct Slot {
    Module module;
    bool loaded = false;
  };
  std::mutex mutex_;
  std::map<std::string, Slot, std::less<>> modules_;
  std::vector<std::string> order_;  // module names as first added
};

// The process-wide registry, filled at start-up by register_builtin_modules.
ModuleRegistry& module_registry();

// The older command registry: a command table of its own beside the
// runner's, with one command, `convert`, whose handler knows three
// conversion types and writes every message on standard output. Library
// code: nothing on the request road makes or calls it.
namespace registry {

// The modules whose commands load_commands gathers, in order.
extern const std::vector<std::string> COMMAND_MODULES;

class CommandRegistry {
 public:
  // Registers `_convert` under "convert", then writes
  // "[registry] registered commands: ['convert']" on standard output.
  // `modules` is borrowed.
  explicit CommandRegistry(ModuleRegistry& modules);

  // A registration function: applied to a handler, it stores the handler
  // under `name` (replacing an earlier one) and gives it back unchanged.
  std::function<NamedHandler(NamedHandler)> command(const std::string& name);

  // A new table of the commands of COMMAND_MODULES; a module that is absent
  // or fails to load is skipped silently. COMMANDS is not changed.
  HandlerTable load_commands();

  // The `convert` handler: `type` pdf_to_svg, remove_background_image_bulk
  // or creating_cutting_line (trimmed, any case). Returns the exit code.
  // Missing or unconvertible keys of pdf_to_svg, a `type` that is no text,
  // an unsupported type and a module without the step leave it as errors;
  // a failing step is reported ("[convert] error: …", trace on standard
  // error) and gives 1.
  Json _convert(const Json& args);

  HandlerTable COMMANDS;

 private:
  ModuleRegistry& modules_;
};

}  // namespace registry

}  // namespace quorvane
