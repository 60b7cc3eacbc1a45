#pragma once
// What the modules' conversion handlers share.
//
// Each module carries the handlers of its own types (Module::conversions,
// filled by its register function); the runner's `convert` finds a type among
// the registered modules (Runner::conversion_types). A handler reads its
// request once into its module's settings, writes its log lines and runs its
// step in C++; the helpers below keep the answers and exit codes alike.

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"

namespace quorvane {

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
