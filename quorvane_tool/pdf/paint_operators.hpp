#pragma once
// The content operators that paint a path, and how deep the cut walks follow
// forms drawn inside forms: one list for the PDF layer's walks.

#include <set>
#include <string>

namespace quorvane::pdf {

inline const std::set<std::string> kStrokePaint{"S", "s", "B", "B*", "b", "b*"};
inline const std::set<std::string> kFillPaint{"f", "F", "f*", "B", "B*", "b", "b*"};
// Deeper form nesting than any design file has; past it a form is not entered.
inline constexpr int kMaxFormDepth = 12;

}  // namespace quorvane::pdf
