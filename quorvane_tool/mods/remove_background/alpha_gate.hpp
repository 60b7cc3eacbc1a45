#pragma once
// The cut-out's alpha checked against the original colours.

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvane::remove_background {

// Cleans a model cut-out (PNG bytes) against the original image's colours;
// returns new PNG bytes, or `png_bytes` itself when it cannot or need not.
std::string gate_rembg_alpha(const std::string& png_bytes, const std::filesystem::path& orig_path,
                              double thresh, std::int64_t high = 128);

}  // namespace quorvane::remove_background
