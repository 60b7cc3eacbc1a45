#pragma once
// PNG files changed the way other writers make them: a chunk inserted before
// the image data (a colour profile, an orientation), zlib streams of stored
// blocks to carry a profile without compressing it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::testing {

inline std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline std::string be32_text(std::uint32_t v) {
  return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// `png` with a chunk of `type` inserted before its first IDAT.
inline std::string with_png_chunk(std::string png, const std::string& type, const std::string& data) {
  const std::string body = type + data;
  png.insert(png.find("IDAT") - 4,
             be32_text(static_cast<std::uint32_t>(data.size())) + body + be32_text(crc32_of(body)));
  return png;
}

// A zlib stream of stored blocks.
inline std::string zlib_stored(std::string_view data) {
  std::string out("\x78\x01", 2);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    out += char(at + n == data.size() ? 1 : 0);
    out += char(n & 0xFF), out += char(n >> 8), out += char(~n & 0xFF), out += char((~n >> 8) & 0xFF);
    out.append(data.substr(at, n));
    at += n;
  } while (at < data.size());
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : data) a = (a + c) % 65521, b = (b + a) % 65521;
  return out + be32_text((b << 16) | a);
}

}  // namespace quorvane::testing
