#pragma once
// Unicode case mapping (ICU): the full lower-case mapping of the root locale,
// as names are compared without regard to case ("CUTCONTOUR", "İ", "ẞ").

#include <string>
#include <string_view>

namespace quorvane {

// The full Unicode lower case of UTF-8 text; invalid bytes become U+FFFD.
std::string unicode_lower(std::string_view utf8);

}  // namespace quorvane
