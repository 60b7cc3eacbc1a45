// The older error table and the error objects made from it.
#include "quorvane_tool/core/error_table.hpp"

#include <string>
#include <utility>

#include "quorvane_tool/core/args.hpp"

namespace quorvane {

namespace errors {

// Callers look up the first text and the error object carries the second; they differ only for
// NO_GS.
const std::vector<ErrorEntry> ERR = {
    {"INVALID_ARG", "INVALID_ARG", "Invalid argument"},
    {"NO_GS", "NO_GHOSTSCRIPT", "Ghostscript not found"},
    {"FILE_NOT_FOUND", "FILE_NOT_FOUND", "File not found"},
    {"INVALID_FILE", "INVALID_FILE", "Invalid file"},
    {"GENERATION_FAILED", "GENERATION_FAILED", "File generation failed"},
};

Json jerr(std::string_view key, const Json& detail) {
  // These values stand when no key matches, so an unknown key still yields a complete error
  // object.
  std::string_view code = "UNKNOWN_ERROR";
  std::string_view message = "Unknown error";
  for (const ErrorEntry& entry : ERR) {
    if (entry.key == key) {
      code = entry.code;
      message = entry.message;
      break;
    }
  }
  std::string text(message);
  // The key NO_GS with detail "x" gives "Ghostscript not found: x"; an empty detail adds no colon.
  if (is_truthy(detail)) text += ": " + text_form(detail);
  Json error = Json::object();
  error["code"] = std::string(code);
  error["message"] = std::move(text);
  return error;
}

}  // namespace errors

}  // namespace quorvane
