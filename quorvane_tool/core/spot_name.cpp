/*
 * Refuses spot colour names that are reserved, comparing the whole name without regard to case.
 */
#include "quorvane_tool/core/spot_name.hpp"

#include <array>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/unicode_case.hpp"

namespace quorvane {

bool is_reserved_spot_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kReserved = {"all",    "none",   "cyan",
                                                                "magenta", "yellow", "black"};
  // The entries of kReserved must stay in lower case, since only the given name is folded: "CYAN"
  // is refused, while "Cyan 2" passes because it is not an exact match.
  const std::string lower = unicode_lower(name);
  for (std::string_view r : kReserved)
    if (lower == r) return true;
  return false;
}

void check_spot_name(std::string_view label, std::string_view name) {
  if (!is_reserved_spot_name(name)) return;
  throw ValueError(std::string(label) + " 스팟명으로 쓸 수 없는 이름입니다: " + std::string(name) +
                   " (All, None, Cyan, Magenta, Yellow, Black)");
}

}  // namespace quorvane
