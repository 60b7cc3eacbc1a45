/*
 * Helpers that read request values as text or numbers, turn a step's JSON answer into an exit
 * code, and keep a step's exception from leaving its handler. The two exit code functions differ
 * in strictness: one accepts only an object with a truthy `ok`, the other judges by the JSON type.
 * Failures in the guarded body end as code 1 after being logged.
 */
#include "quorvane_tool/core/convert_handlers.hpp"

#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane {

namespace handlers {

int ok_code(const Json& result) {
  if (!result.is_object()) return 1;
  auto it = result.find("ok");
  return it != result.end() && is_truthy(*it) ? 0 : 1;
}

std::string text_arg(const Json& args, std::string_view key, const Json& fallback) {
  // A key present with null gives the text "None", not the fallback.
  return text_form(get_arg(args, key, fallback));
}
double number_arg(const Json& args, std::string_view key, const Json& fallback) {
  return to_number(get_arg(args, key, fallback));
}
std::string number_text(double d) { return text_form(Json(d)); }
const char* flag_text(bool b) { return b ? "True" : "False"; }
Json path_text(const Json& v) { return to_path(v).string(); }

Json guarded(std::string_view tag, const std::function<Json()>& body,
             const std::function<void(const std::exception&)>& on_error) {
  try {
    return body();
  } catch (const std::exception& e) {
    log_line(std::string(tag) + e.what());
    print_stack_trace(e);
    // Runs outside the try block, so an exception thrown by `on_error` itself passes on to the
    // caller.
    if (on_error) on_error(e);
    return 1;
  }
}

int step_exit_code(const Json& result, bool none_is_failure) {
  if (result.is_null()) return none_is_failure ? 1 : 0;
  if (result.is_boolean()) return result.get<bool>() ? 0 : 1;
  // Tested before `is_number`, which is true for integers too: 3 stays 3, while 2.5 becomes 1.
  if (result.is_number_integer()) return static_cast<int>(result.get<std::int64_t>());
  if (result.is_number()) return result.get<double>() == 0.0 ? 0 : 1;
  if (result.is_array()) {
    // Only the first two elements count: [0, 3] gives 1, [2, 3] and [0, 0] give 0.
    if (result.size() >= 2 && result[0].is_number() && result[1].is_number()) {
      return result[0].get<double>() == 0.0 && result[1].get<double>() > 0.0 ? 1 : 0;
    }
    return 0;
  }
  if (result.is_object()) {
    for (const char* key : {"ok", "success"}) {
      auto it = result.find(key);
      // The first key present decides, so a false `ok` gives 1 even beside a true `success`.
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
