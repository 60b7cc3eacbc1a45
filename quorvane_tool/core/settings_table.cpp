/*
 * Out-of-line readers that turn request values into the member types of settings structs, through
 * the conversions of the argument readers.
 */
#include "quorvane_tool/core/settings_table.hpp"

#include <cstdint>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"

namespace quorvane::settings {

// Defined here so that the template required in the header needs only a declaration, not the error
// types.
void throw_missing(std::string_view name) { throw KeyError(name); }

double real_or_zero(const Json& v) { return is_truthy(v) ? to_number(v) : 0.0; }

std::optional<double> real_or_none(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return to_number(v);
}

std::optional<double> real_if_set(const Json& v) {
  if (!is_truthy(v)) return std::nullopt;
  return to_number(v);
}

std::int64_t whole_or(const Json& v, std::int64_t fallback) {
  if (!is_truthy(v)) return fallback;
  // Tested again after truncation: 0.5 is truthy but truncates to 0, so it gives the fallback too.
  const std::int64_t whole = to_int(v);
  return whole == 0 ? fallback : whole;
}

void assign(double& out, const Json& v, std::string_view) { out = to_number(v); }
// The name is passed on so that the reader's error can tell which setting was wrong.
void assign(int& out, const Json& v, std::string_view name) { out = to_int32(v, name); }
void assign(std::int64_t& out, const Json& v, std::string_view) { out = to_int(v); }
void assign(bool& out, const Json& v, std::string_view name) { out = read_switch(v, name); }
void assign(std::string& out, const Json& v, std::string_view) { out = text_form(v); }
void assign(Json& out, const Json& v, std::string_view) { out = v; }

}  // namespace quorvane::settings
