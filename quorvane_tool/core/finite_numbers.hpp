#pragma once
// Files the program writes hold only numbers that every reader takes: the
// JSON writer prints a non-finite double as NaN or Infinity (kept for the
// writers that have always done so), which a strict JSON reader refuses.
// Writers of outside-facing files check their values here first.

#include <optional>
#include <string>
#include <string_view>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {

// The path of the first non-finite number in `value` ("polygons[0][3][1]",
// "canvas.width"), nothing when every number is finite.
std::optional<std::string> first_non_finite(const Json& value);

// ValueError "<what> holds a value that is not a finite number (<path>)"
// when `value` holds one.
void require_finite_numbers(const Json& value, std::string_view what);

}  // namespace quorvane
