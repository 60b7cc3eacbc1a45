#pragma once
// Unsigned integers read from image file bytes in either byte order. The
// caller has checked that the bytes are there.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::image {

inline std::uint32_t byte_at(std::string_view b, std::size_t at) { return std::uint8_t(b[at]); }

inline std::uint32_t be16(std::string_view b, std::size_t at) { return (byte_at(b, at) << 8) | byte_at(b, at + 1); }
inline std::uint32_t le16(std::string_view b, std::size_t at) { return byte_at(b, at) | (byte_at(b, at + 1) << 8); }
inline std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | (byte_at(b, at + 2) << 16); }
inline std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
inline std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

}  // namespace quorvane::image
