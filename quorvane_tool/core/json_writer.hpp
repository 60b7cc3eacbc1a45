#pragma once
// The JSON text of every line and file the program writes.
//
// Members in order, ", " between members and ": " after keys (single-line
// form), floats as their shortest round-trip text (1.0, 0.25, 1e-05, 1e+16),
// NaN, Infinity and -Infinity for the non-finite ones. nlohmann's dump()
// differs on all of these, so nothing writes JSON through it.

#include <string>
#include <string_view>

#include "quorvane_tool/core/json_fwd.hpp"

namespace quorvane {

struct JsonStyle {
  // Write characters outside ASCII as \uXXXX (surrogate pairs above U+FFFF).
  bool ensure_ascii = true;
  // Below 0: one line. Otherwise one member per line, indented by this many
  // spaces per level, with "," ending each line.
  int indent = -1;
};

std::string to_json(const Json& value, const JsonStyle& style = {});

// Appends the JSON string literal of UTF-8 text `s` (quotes included).
// Invalid UTF-8 bytes are written as U+FFFD.
void append_json_string(std::string& out, std::string_view s, bool ensure_ascii);

// Shortest text that reads back as `d`, always with a point or an exponent:
// 1.0, 0.25, 1e-05, 1e+16, -0.0, nan, inf. (JSON writes NaN/Infinity itself.)
std::string format_float(double d);

}  // namespace quorvane
