#pragma once
// The content operators the cut layer's readers and checks tell apart.

#include <set>
#include <string>

namespace quorvane::production::finishing {

inline const std::set<std::string> kPathConstruct{"m", "l", "c", "v", "y", "h", "re"};
inline const std::set<std::string> kPaint{"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"};
inline const std::set<std::string> kStrokePaint{"S", "s", "B", "B*", "b", "b*"};
inline const std::set<std::string> kClosingPaint{"s", "b", "b*", "f", "F", "f*"};

}  // namespace quorvane::production::finishing
