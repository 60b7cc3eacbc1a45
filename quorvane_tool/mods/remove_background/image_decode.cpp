/*
 * Decodes image bytes and turns the picture by the orientation found in the file itself. The
 * leading signature selects a walker for JPEG, PNG or WebP, which looks for the Exif block and
 * passes it to the TIFF parser; a TIFF file goes there directly. Whatever is missing or malformed
 * ends as orientation 1, which leaves the image unturned. The byte readers check no bounds, so
 * each caller must do so first.
 */
#include "quorvane_tool/mods/remove_background/image_decode.hpp"

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace quorvane::rembg {

namespace {

// Each byte goes through uint8_t because char may be signed, and a byte such as 0xFF would
// otherwise spread ones over the higher bits.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
}

// Orientation tag (0x0112) of the first IFD of a TIFF structure.
int tiff_orientation(std::string_view t) {
  if (t.size() < 8) return 1;
  bool little = t.substr(0, 2) == "II";
  if (!little && t.substr(0, 2) != "MM") return 1;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? std::uint32_t(std::uint8_t(t[at])) | (std::uint32_t(std::uint8_t(t[at + 1])) << 8)
                  : (std::uint32_t(std::uint8_t(t[at])) << 8) | std::uint32_t(std::uint8_t(t[at + 1]));
  };
  auto u32 = [&](std::size_t at) { return little ? le32(t, at) : be32(t, at); };
  if (u16(2) != 42) return 1;
  std::size_t ifd = u32(4);
  // Comparing before subtracting keeps the unsigned difference from wrapping when the offset lies
  // past the end.
  if (ifd > t.size() || t.size() - ifd < 2) return 1;
  std::size_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the two-byte count: with the directory at 8, they start at 10,
    // 22, 34.
    std::size_t e = ifd + 2 + i * 12;
    if (e > t.size() || t.size() - e < 12) break;
    // Type 3 is a 16-bit value, small enough to be stored in the entry itself, at byte 8.
    if (u16(e) == 0x0112 && u16(e + 2) == 3) {
      int v = static_cast<int>(u16(e + 8));
      return v >= 1 && v <= 8 ? v : 1;
    }
  }
  return 1;
}

// The prefix is optional here: a JPEG segment carries it, while a PNG or WebP block may begin with
// the TIFF header.
int exif_block_orientation(std::string_view block) {
  if (block.starts_with(std::string_view("Exif\0\0", 6))) block.remove_prefix(6);
  return tiff_orientation(block);
}

int jpeg_orientation(std::string_view b) {
  std::size_t at = 2;
  while (at + 4 <= b.size() && std::uint8_t(b[at]) == 0xFF) {
    std::uint8_t marker = std::uint8_t(b[at + 1]);
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image / start of scan
    std::size_t len = (std::size_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
    // The length counts its own two bytes, so below 2 the payload size `len - 2` would wrap. A
    // length of 16 means 14 payload bytes and a step of 18 to the next marker.
    if (len < 2 || at + 2 + len > b.size()) break;
    std::string_view seg = b.substr(at + 4, len - 2);
    if (marker == 0xE1 && seg.starts_with(std::string_view("Exif\0\0", 6))) {
      return exif_block_orientation(seg);
    }
    at += 2 + len;
  }
  return 1;
}

int png_orientation(std::string_view b) {
  std::size_t at = 8;
  while (at + 8 <= b.size()) {
    std::size_t len = be32(b, at);
    std::string_view type = b.substr(at + 4, 4);
    if (len > b.size() - at - 8) break;
    if (type == "eXIf") return exif_block_orientation(b.substr(at + 8, len));
    if (type == "IDAT" || type == "IEND") break;
    // Length, type and checksum take 12 bytes around the data.
    at += 12 + len;
  }
  return 1;
}

int webp_orientation(std::string_view b) {
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::size_t len = le32(b, at + 4);
    std::string_view type = b.substr(at, 4);
    if (len > b.size() - at - 8) break;
    if (type == "EXIF") return exif_block_orientation(b.substr(at + 8, len));
    // Chunks are padded to even size: a length of 5 advances 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return 1;
}

}  // namespace

int exif_orientation(std::string_view b) {
  if (b.starts_with("\xFF\xD8")) return jpeg_orientation(b);
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return png_orientation(b);
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp_orientation(b);
  // The explicit length keeps the zero byte, at which a plain literal would end.
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) {
    return tiff_orientation(b);
  }
  return 1;
}

cv::Mat apply_orientation(cv::Mat img, int orientation) {
  cv::Mat out;
  switch (orientation) {
    case 2: cv::flip(img, out, 1); break;
    case 3: cv::flip(img, out, -1); break;
    case 4: cv::flip(img, out, 0); break;
    case 5: cv::transpose(img, out); break;
    case 6: cv::rotate(img, out, cv::ROTATE_90_CLOCKWISE); break;
    // Transposing and then flipping both axes mirrors the image across its other diagonal.
    case 7: cv::transpose(img, out); cv::flip(out, out, -1); break;
    case 8: cv::rotate(img, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: return img;
  }
  return out;
}

cv::Mat decode_upright(std::string_view bytes, int flags) {
  if (bytes.empty()) return cv::Mat();
  // Wraps the bytes without copying them; the codec only reads.
  cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
  // Keeps the codec from turning the image, so that it is turned just once, below.
  // IMREAD_UNCHANGED already decodes without turning.
  int no_turn = flags == cv::IMREAD_UNCHANGED ? flags : flags | cv::IMREAD_IGNORE_ORIENTATION;
  cv::Mat img = cv::imdecode(buf, no_turn);
  if (img.empty()) return img;
  return apply_orientation(std::move(img), exif_orientation(bytes));
}

}  // namespace quorvane::rembg
