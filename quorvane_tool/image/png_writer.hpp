#pragma once
// PNG files written with zlib alone: thumbnails need no image-codec plugin
// (which maps GDAL and a hundred format libraries into the process).
//
// The rows are filtered as libpng filters them with its defaults, with an
// sRGB chunk; the compressed data is one IDAT chunk. An image of one strip
// (under 2 MiB of filtered rows, as a thumbnail, or any image on a machine
// of one processor) is compressed by libdeflate, which on a photo
// is within 5% of zlib's default level at about a tenth of its time. A large
// image keeps zlib's default level with the filtered strategy, compressed in
// strips of rows side by side, each primed with the 32 KiB before it: a
// 150 dpi page of photo spent most of its time in one zlib stream. A strip
// boundary costs a few bytes, well under what libpng's 8 KiB chunks did;
// mostly flat images, where strips weigh more, keep the one-stream result
// when it is smaller.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::image {

// 8-bit pixels, rows top to bottom, `channels` 1 (gray), 3 (R, G, B) or 4
// (R, G, B, straight A), `row_stride` bytes from one row to the next, as
// the bytes of a PNG file. Throws RuntimeError ("PNG encoding failed: …")
// for what is no image or when the compressor fails.
std::string encode_png(const std::uint8_t* pixels, int width, int height, int channels,
                       std::size_t row_stride);

}  // namespace quorvane::image
