#pragma once
// The argument text of the command line (`--json`), turned into the
// argument object. Forms, tried in order: blank; @file; JSON; a literal
// dictionary ({'a': 1, 'b': True}); relaxed JSON with bare keys and values
// ({input: a.pdf, dpi: 300}); a key=value list (a=1,b=2 or a=1&b=2).

#include <string_view>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {

// Throws ValueError ("Invalid kv pair: b", "Unable to parse --json
// arguments.") or OSError (argument file unreadable).
Json parse_argdict(std::string_view raw);

// Reads one value in the literal notation (texts in either quote, numbers,
// True/False/None, lists, tuples, dictionaries with text keys); nullopt when
// the text is not exactly one such literal.
std::optional<Json> parse_literal(std::string_view s);

// The rewrites of the relaxed form; the result is then read as JSON.
std::string relax_json(std::string_view s);

}  // namespace quorvane
