#pragma once
// Reading JSON text that comes from outside: request lines, the files of a
// hot folder or a run folder, JSON texts inside arguments. Every such parse
// goes through here, so that one limit holds for all of them.
//
// The library's parser itself needs no stack, but copying, comparing and
// writing a value recurse once per level: a line of 100 KB nested 50,000 deep
// would end the process. Text nested deeper than kMaxJsonDepth arrays and
// objects is refused as it is read, before any value is made.

#include <string>
#include <string_view>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json.hpp"

namespace quorvane {

// Deepest nesting of arrays and objects read (the outermost one is level 1).
inline constexpr int kMaxJsonDepth = 256;

// Text nested deeper than kMaxJsonDepth: "JSON nested deeper than 256 levels".
class JsonDepthError : public ValueError {
 public:
  JsonDepthError();
};

// The value of `text`. Throws the library's parse_error for text that is no
// JSON (its message as the library words it) and JsonDepthError.
Json parse_json(std::string_view text);

// The same without an exception: a discarded value for either failure.
Json parse_json_or_discarded(std::string_view text);

// Why `text` is no JSON, as parse_json's exception words it, without the
// library's "[json.exception.parse_error.101] " prefix; empty when it is JSON.
std::string json_error_text(std::string_view text);

}  // namespace quorvane
