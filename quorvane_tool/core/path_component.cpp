/*
 * Accepts a name only if it can stand as a single path component, refusing separators, control
 * characters and the special folder names; the throwing form returns the name unchanged.
 */
#include "quorvane_tool/core/path_component.hpp"

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane {

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes would be negative and fall under the control-character
    // test.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string require_plain_name(std::string_view name, std::string_view what) {
  if (!is_plain_name(name)) {
    throw ValueError("invalid " + std::string(what) + ": " + quote_text(name) +
                     " is not a plain folder name");
  }
  return std::string(name);
}

}  // namespace quorvane
