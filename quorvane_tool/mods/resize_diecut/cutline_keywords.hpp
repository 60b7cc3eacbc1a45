#pragma once
// The cut-line generator's keywords of a resize: the fixed set with the
// request's overrides, and the lengths scaled to the placed image.

#include <filesystem>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::resize_diecut {

// The keywords for the cut line of `png` written to `svg_tmp`: the fixed set,
// then the overrides of the request's `kiss_cut_regen`.
Json cutline_kwargs(const std::filesystem::path& png, const std::filesystem::path& svg_tmp, const Json& regen);

// The generator's lengths that shape the drawn outlines, scaled by `f`.
Json scaled_lengths(Json kw, double f);

}  // namespace quorvane::resize_diecut
