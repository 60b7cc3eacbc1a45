#pragma once
// Settings records described by a table of fields: each field's name, how a
// request value is read, and its default. The parse, the JSON forms and the
// log lines of a record walk its table, so a name or a default is written once.

#include <span>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::settings {

// How a request value (or the default) becomes the field's value.
enum class Kind {
  real,              // a float (to_number)
  integer,           // an integer (to_int)
  truth,             // true/false by truthiness
  text,              // its text form (null reads "None")
  real_or_zero,      // 0, null, false, "" mean none: 0.0; else a float
  real_or_none,      // null stays null; else a float (0 is a value)
  real_if_set,       // 0, null, false, "" give null; else a float
  as_given,          // the value as it came (paths, colour lists read by the caller)
  whole_or_default,  // a whole number (truncated); 0, null, false, "" give the field's default
};

// One field of a record: its name, how it is read, and its default.
struct Field {
  std::string_view name;
  Kind kind;
  Json fallback;
};

// `raw` read as a field of `kind` with default `fallback`.
Json read_value(Kind kind, const Json& raw, const Json& fallback = Json());

// The record's JSON form from `object` (a request's options, a task's
// options): every field in table order, absent ones at their default. An
// `object` that is no object reads as all defaults.
Json read_fields(std::span<const Field> fields, const Json& object);

}  // namespace quorvane::settings
