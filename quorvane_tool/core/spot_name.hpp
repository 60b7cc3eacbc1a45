#pragma once
// Spot colour names a request may give. The process colorants and the two
// names PDF reserves for Separation spaces cannot name a spot: "All" inks
// every plate, "None" none, "Cyan" … "Black" are the process plates.

#include <string>
#include <string_view>

namespace quorvane {

// True for All, None, Cyan, Magenta, Yellow, Black in any letter case.
bool is_reserved_spot_name(std::string_view name);

// Throws ValueError "<label> 스팟명으로 쓸 수 없는 이름입니다: <name> (All, None,
// Cyan, Magenta, Yellow, Black)" for a reserved name; `label` names the key
// or the cut the name was given for.
void check_spot_name(std::string_view label, std::string_view name);

}  // namespace quorvane
