#pragma once
// The conversion types: the type table of the runner's `convert`, and the
// helpers the modules' handlers share.
//
// Each module carries the handlers of its own types (Module::conversions,
// filled by its register function). The type table names, in the order every
// printed list of types follows, each type's module; `convert` loads that
// module first, so a type whose module is not built answers as a missing
// module (ModuleNotFoundError), which reaches `_convert`. A handler reads its
// keys from the argument object, writes its log lines and calls its step's
// entry through the registry. The entry names and the Call shapes are listed
// in docs/architecture.md ("Conversion handlers").

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"

namespace quorvane {

class Runner;

// Registers every conversion type with `runner`.
void register_convert_handlers(Runner& runner);

namespace handlers {

// The exit code for what a step answered, for the handlers that must tell a
// step that could not run (or where no job succeeded) from one that did:
// null gives 1 when a result was due (`none_is_failure`), else 0; true/false
// give 0/1; an integer is itself; another number is 1 unless zero; a pair of
// counts [done, failed] gives 1 when nothing was done and something failed;
// an object with `ok` (or else `success`) gives 0 when that member is set,
// else 1; anything else gives 0.
int step_exit_code(const Json& result, bool none_is_failure);

// 0 when the returned dictionary's `ok` is set; anything else gives 1.
int ok_code(const Json& result);

// The step guard of a handler: runs `body`, and a std::exception that leaves
// it is the step's failure, not the dispatcher's: `tag` + the message is
// logged, then the trace, `on_error` (when given) runs, and the code is 1.
// What a handler reads before its guarded part stays outside.
Json guarded(std::string_view tag, const std::function<Json()>& body,
             const std::function<void(const std::exception&)>& on_error = {});

// len() of a value: elements of a list, members of an object, characters
// of a text; anything else is a TypeError.
std::size_t value_length(const Json& v);

// The request's `key` (or `fallback`) as text, as a float.
std::string text_arg(const Json& args, std::string_view key, const Json& fallback);
double number_arg(const Json& args, std::string_view key, const Json& fallback);
// A float as the log lines print it, a flag as "True"/"False".
std::string number_text(double d);
const char* flag_text(bool b);
// A path value as the text of its path.
Json path_text(const Json& v);

}  // namespace handlers
}  // namespace quorvane
