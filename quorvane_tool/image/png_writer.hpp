#pragma once
// PNG files written with libpng alone: thumbnails need no image-codec
// plugin (which maps GDAL and a hundred format libraries into the process).

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::image {

// 8-bit pixels, rows top to bottom, `channels` 1 (gray), 3 (R, G, B) or 4
// (R, G, B, straight A), as the bytes of a PNG file at zlib's default level
// with libpng's choice of row filters. Throws RuntimeError with libpng's
// words when it cannot.
std::string encode_png(const std::uint8_t* pixels, int width, int height, int channels,
                       std::size_t row_stride);

}  // namespace quorvane::image
