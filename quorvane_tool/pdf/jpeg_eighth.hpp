#pragma once
// Baseline JPEGs decoded at 1/8 of their size on several threads.
//
// At 1/8 each 8 x 8 block of a component is one sample: its DC coefficient
// (chroma blocks of 4:2:0 images, drawn at twice the luma's block size,
// are two by two samples: the means of the block's quadrants, which need
// the block's DC and its odd-frequency coefficients). All the rest of the
// entropy-coded data is only skipped, so the decode is the Huffman
// decoding, and that is what the threads share:
// - with restart markers, the segments between them are independent;
// - without, each thread starts in the middle of the data at a guessed
//   state (the start of an MCU) and keeps, for every block it passes, where
//   it ended. Huffman codes fall back into step after a few blocks, so the
//   thread before it, running on past its own piece, soon meets one of those
//   block boundaries at the same bit and block of the MCU: from there the
//   later thread's blocks are exactly the true ones (the DC predictors are
//   added up afterwards). Where it never meets one, it decodes on itself.
// Pieces go to whichever thread is free, the calling one included, which
// never waits for a helper that has not started one.
//
// The samples are those of libjpeg's decode at scale 1/8 (gray, or RGB from
// YCbCr with the JFIF equations), the 4:2:0 chroma within a level or so of
// its 2 x 2 reduced transform. Anything outside what it handles, and any
// data that libjpeg would decode only with a warning, gives nothing: the
// caller keeps its own decoder.

#include <cstddef>
#include <optional>
#include <vector>

namespace quorvane::pdf {

struct EighthImage {
  int width = 0;       // ceil(image width / 8)
  int height = 0;      // ceil(image height / 8)
  int components = 0;  // 1: gray, 3: RGB
  // Rows of width * components samples, top to bottom.
  std::vector<unsigned char> samples;
};

// The JPEG in [data, data + size) at 1/8 of its size, decoded on up to
// `max_threads` threads (one per 256 KiB of entropy-coded data at most).
// Handles 8-bit sequential Huffman frames of 1 or 3 components in one
// interleaved scan, 3 components sampled 4:4:4, 4:2:2 or 4:2:0; nothing for
// anything else and for damaged data. Never throws.
std::optional<EighthImage> decode_jpeg_eighth(const unsigned char* data, std::size_t size, int max_threads);

namespace jpeg_eighth_detail {
// The same with pieces of at least `min_piece` bytes, so that tests can cut
// a small image into many pieces.
std::optional<EighthImage> decode(const unsigned char* data, std::size_t size, int max_threads, std::size_t min_piece);
}  // namespace jpeg_eighth_detail

}  // namespace quorvane::pdf
