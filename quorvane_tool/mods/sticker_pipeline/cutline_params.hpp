#pragma once
// The cut-line parameters of a pipeline request.

#include "quorvane_tool/core/json.hpp"

namespace quorvane::sticker_pipeline {

// A colour as a list of reals: a JSON list, or a text holding a list or
// tuple of numbers ("[0, 100, 0, 0]", "(0, 100, 0, 0)", "0, 100, 0, 0").
// Anything else throws (ValueError for a text that is no such literal).
Json colour_list(const Json& value);

// The parameters shared by every cut-line task of a request, from its
// `cutline_option`, `kiss_cut_option`, `iccFilePath` and `sRGBPath`. Throws
// for an option that is not an object or a value that does not convert.
// Logs the kiss-cut line when the kiss cut is on.
Json cutline_params(const Json& args);

}  // namespace quorvane::sticker_pipeline
