#pragma once
// The older error table: short error keys to an error code and an English
// message, and the error objects made from them. Library code; no request
// path uses it.

#include <string_view>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::errors {

struct ErrorEntry {
  std::string_view key;
  std::string_view code;  // differs from the key for NO_GS
  std::string_view message;
};

// The five entries: INVALID_ARG, NO_GS, FILE_NOT_FOUND, INVALID_FILE,
// GENERATION_FAILED.
extern const std::vector<ErrorEntry> ERR;

// The error object {"code", "message"} of `key` ("UNKNOWN_ERROR", "Unknown
// error" for a key not in the table). A set `detail` (value truth of the
// argument conventions) is appended to the message as ": " and its text
// form. Raises nothing, writes nothing.
Json jerr(std::string_view key, const Json& detail = nullptr);

}  // namespace quorvane::errors
