#pragma once
// Reading the argument object of a request.
//
// An optional key gives its default only when absent; a key present with
// null gives null. Values convert as the host's requests expect: numbers from
// numbers, booleans or numeric texts; integers truncated from floats; texts
// in their text form (None, True, 1.0, {'k': 'v'}). Every failure throws the
// program's error with the message that error lines show.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {

// The value of `key`, or `fallback` when the key is absent. `args` that is
// not an object is a TypeError.
Json get_arg(const Json& args, std::string_view key, const Json& fallback = nullptr);
// The value of a key that must be present; absent is KeyError('key').
const Json& require_arg(const Json& args, std::string_view key);
bool has_arg(const Json& args, std::string_view key);

// False for null, false, zero, "", [] and {}; true for anything else ("false" too).
// A presence test ("was a value given"), never the reading of a switch.
bool is_truthy(const Json& v);

// A switch of a request: JSON true and false, the texts "true" and "false" in
// any letter case, 1 and 0, "1" and "0" (blanks around a text allowed).
// Null, which hosts send for "not set", reads as `when_null`. Any other value
// is a ValueError "<key> must be true or false, not <literal form>": with
// `-j key=value` every value is a text, so "false" must read as false.
bool read_switch(const Json& v, std::string_view key, bool when_null = false);

// The text form of a value: a text as itself, None, True, False, 12, 1.0,
// 1e-05, ['a', 1], {'k': 'v'}.
std::string text_form(const Json& v);
// The literal form: like text_form, but a text in quotes ('a').
std::string literal_form(const Json& v);

// Number conversion: numbers as they are, true/false as 1.0/0.0, a text with
// a decimal or exponent number, inf or nan (blanks around allowed).
double to_number(const Json& v);
// Integer conversion: integers as they are, floats truncated toward zero,
// true/false as 1/0, a text with a whole decimal number (blanks around allowed).
std::int64_t to_int(const Json& v);
// Integer conversion within a documented range [lo, hi]; a value outside it is
// a ValueError naming the key ("decimals must be between 0 and 15, not 99").
// Every integer a request gives is read through one of these, so no value
// can overflow or be truncated on its way to the step.
std::int64_t to_int_in(const Json& v, std::string_view name, std::int64_t lo, std::int64_t hi);
// The range check alone, for integers read by a stricter conversion.
std::int64_t require_int_range(std::int64_t n, std::string_view name, std::int64_t lo, std::int64_t hi);
// Number conversion within a documented range [lo, hi], and the range check
// alone: outside it, NaN included, a ValueError naming the key ("tint must be
// between 0.0 and 1.0, not -5.0"). Numbers that reach a file or a geometry
// step are read through these, so that nan, inf or 1e308 never get that far.
double to_number_in(const Json& v, std::string_view name, double lo, double hi);
double require_number_range(double d, std::string_view name, double lo, double hi);
// Within the range of int: for counts and sizes whose own checks word the
// small and negative values.
int to_int32(const Json& v, std::string_view name);
// Path conversion: a text; anything else is a TypeError.
std::filesystem::path to_path(const Json& v);

// Parses a text the way the number conversion does; nullopt when it holds none.
std::optional<double> parse_number_text(std::string_view s);
std::optional<std::int64_t> parse_int_text(std::string_view s);

// The name of a value's type as error messages show it (NoneType, str, int, ...).
std::string type_name_of(const Json& v);

}  // namespace quorvane
