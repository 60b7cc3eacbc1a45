#pragma once
// The simplifier's defaults, one constant each: the request's and the entry's
// (simplify_path.hpp), and those of the inner steps, which agree with them.

#include <cstdint>

namespace quorvane::simplify_path {

inline constexpr double kDefaultBezierSamples = 20;
inline constexpr double kDefaultLineEpsilon = 0.1;  // Douglas-Peucker tolerance, SVG units
inline constexpr std::int64_t kDefaultDecimals = 3;
inline constexpr bool kDefaultRemoveNested = true;
inline constexpr double kDefaultOffsetPx = 0.0;
inline constexpr double kDefaultOffsetK = 0.0;
inline constexpr bool kDefaultOffsetAdaptive = false;

}  // namespace quorvane::simplify_path
