/*
 * Turns outside image bytes into pixels, judging format and size from the header before a codec
 * sees them. decode_image runs check_decodable first; decode_upright builds on it, turning the
 * image by its orientation tag and then converting it to sRGB. Unsupported formats and oversized
 * images raise ValueError, while unreadable or damaged ones give an empty Mat, so callers must
 * handle both. The header readers do their own bounds checks, because the byte_order helpers make
 * none.
 */
#include "quorvane_tool/image/image_decode.hpp"

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // the IMREAD_ flags

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/image/byte_order.hpp"
#include "quorvane_tool/image/codec.hpp"
#include "quorvane_tool/image/icc_convert.hpp"

namespace quorvane::image {

namespace {

// Orientation tag (0x0112) of the first IFD of a TIFF structure.
int tiff_orientation(std::string_view t) {
  // Every failure in this reader gives 1, the value for an image that is already upright, so a
  // damaged tag never stops a decode.
  if (t.size() < 8) return 1;
  bool little = t.substr(0, 2) == "II";
  if (!little && t.substr(0, 2) != "MM") return 1;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? std::uint32_t(std::uint8_t(t[at])) | (std::uint32_t(std::uint8_t(t[at + 1])) << 8)
                  : (std::uint32_t(std::uint8_t(t[at])) << 8) | std::uint32_t(std::uint8_t(t[at + 1]));
  };
  auto u32 = [&](std::size_t at) { return little ? le32(t, at) : be32(t, at); };
  // 42 is the fixed number after the byte-order mark; reading it correctly also confirms the byte
  // order.
  if (u16(2) != 42) return 1;
  std::size_t ifd = u32(4);
  // Comparing the offset first keeps the subtraction from wrapping when it points past the end.
  if (ifd > t.size() || t.size() - ifd < 2) return 1;
  std::size_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries are 12 bytes long and follow the two-byte count: tag at 0, type at 2, count at 4,
    // value at 8.
    std::size_t e = ifd + 2 + i * 12;
    if (e > t.size() || t.size() - e < 12) break;
    // Type 3 is a 16-bit value, stored in the first two bytes of the value field in either byte
    // order, so u16(e + 8) reads it directly.
    if (u16(e) == 0x0112 && u16(e + 2) == 3) {
      int v = static_cast<int>(u16(e + 8));
      return v >= 1 && v <= 8 ? v : 1;
    }
  }
  return 1;
}

// JPEG segments carry the Exif prefix while PNG chunks normally start at the TIFF header.
// Stripping it when present lets one reader serve all three containers; offsets inside the block
// count from the TIFF header, so the prefix must go first.
int exif_block_orientation(std::string_view block) {
  if (block.starts_with(std::string_view("Exif\0\0", 6))) block.remove_prefix(6);
  return tiff_orientation(block);
}

// Steps from segment to segment after the two-byte start marker, and stops at the scan, where the
// bytes are no longer length-prefixed segments.
int jpeg_orientation(std::string_view b) {
  std::size_t at = 2;
  while (at + 4 <= b.size() && std::uint8_t(b[at]) == 0xFF) {
    std::uint8_t marker = std::uint8_t(b[at + 1]);
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image / start of scan
    std::size_t len = (std::size_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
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
    // The bytes left after the chunk header bound len before the substr below, which would
    // otherwise silently shorten a truncated chunk.
    if (len > b.size() - at - 8) break;
    if (type == "eXIf") return exif_block_orientation(b.substr(at + 8, len));
    if (type == "IDAT" || type == "IEND") break;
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
    // An odd chunk is followed by one padding byte that its length does not count.
    at += 8 + len + (len & 1);
  }
  return 1;
}

bool is_tiff(std::string_view b) {
  return b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4));
}

bool is_webp(std::string_view b) { return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP"; }

std::optional<ImageSize> png_size(std::string_view b) {
  // 24 bytes cover the signature (8), the chunk length and type (4 + 4) and the two sides (4 + 4).
  // IHDR has to be the first chunk.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return ImageSize{be32(b, 16), be32(b, 20)};
}

// The first frame header (SOF0..SOF15 but DHT, JPG and DAC) before the scan.
std::optional<ImageSize> jpeg_size(std::string_view b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (std::uint8_t(b[at]) != 0xFF) return std::nullopt;
    const std::uint8_t marker = std::uint8_t(b[at + 1]);
    // Any number of 0xFF bytes may precede a marker. Moving by one makes the last of them the
    // marker's own prefix.
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone. Reading a length after them would take the next marker's bytes
    // for a size and lose the segment chain.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::size_t len = be16(b, at + 2);
    if (len < 2 || at + 2 + len > b.size()) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // The sides end at at + 9, and the check above guarantees at + 2 + len bytes, so len must be
      // at least 7.
      if (len < 7) return std::nullopt;
      // The frame header stores the height before the width, after the length and one byte of
      // sample precision.
      return ImageSize{be16(b, at + 7), be16(b, at + 5)};
    }
    at += 2 + len;
  }
  return std::nullopt;
}

std::optional<ImageSize> webp_size(std::string_view b) {
  // 30 bytes reach the end of the size fields in all three layouts below, so none of them needs a
  // further length check.
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    // A lossy frame has a three-byte tag at 20 and this start code at 23, then the two sides.
    if (b.substr(23, 3) != "\x9d\x01\x2a") return std::nullopt;
    // The low 14 bits hold the side; the upper two are a scaling hint for display.
    return ImageSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  if (chunk == "VP8L") {
    if (std::uint8_t(b[20]) != 0x2F) return std::nullopt;
    // Lossless sides are packed as two 14-bit numbers, each one less than the side: bits of 0 mean
    // 1 x 1, and the largest value, 16383, means 16384.
    const std::uint32_t bits = le32(b, 21);
    return ImageSize{(bits & 0x3FFF) + 1u, ((bits >> 14) & 0x3FFF) + 1u};
  }
  // The extended header gives the canvas as two 24-bit numbers, also stored less one.
  if (chunk == "VP8X") return ImageSize{std::uint64_t(le24(b, 24)) + 1, std::uint64_t(le24(b, 27)) + 1};
  return std::nullopt;
}

// ImageWidth (256) and ImageLength (257) of the first IFD. A tag written
// more than once counts with its largest value: the decoder may read any of
// them (libtiff keeps the first), and the limit must hold for what it reads.
std::optional<ImageSize> tiff_size(std::string_view t) {
  if (t.size() < 8) return std::nullopt;
  const bool little = t.substr(0, 2) == "II";
  auto u16 = [&](std::size_t at) { return little ? le16(t, at) : be16(t, at); };
  auto u32 = [&](std::size_t at) { return little ? le32(t, at) : be32(t, at); };
  const std::size_t ifd = u32(4);
  if (ifd > t.size() || t.size() - ifd < 2) return std::nullopt;
  const std::size_t count = u16(ifd);
  std::optional<std::uint64_t> w, h;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + i * 12;
    if (e > t.size() || t.size() - e < 12) break;
    const std::uint32_t tag = u16(e), type = u16(e + 2);
    if (tag != 256 && tag != 257) continue;
    std::uint64_t v = 0;
    if (type == 3) {
      v = u16(e + 8);
    } else if (type == 4) {
      v = u32(e + 8);
    } else {
      // A side in some other type cannot be judged here, so the whole size counts as unknown and
      // check_decodable refuses the image.
      return std::nullopt;
    }
    std::optional<std::uint64_t>& side = tag == 256 ? w : h;
    side = side ? std::max(*side, v) : v;
  }
  if (!w || !h) return std::nullopt;
  return ImageSize{*w, *h};
}

std::optional<ImageSize> bmp_size(std::string_view b) {
  // The file header takes 14 bytes and the shortest accepted reading of an info header ends at
  // byte 26.
  if (b.size() < 26) return std::nullopt;
  const std::uint32_t header = le32(b, 14);
  if (header == 12) return ImageSize{le16(b, 18), le16(b, 20)};  // OS/2 core header
  if (header < 40) return std::nullopt;
  const auto w = static_cast<std::int32_t>(le32(b, 18));
  const auto h = static_cast<std::int32_t>(le32(b, 22));  // negative: stored top-down
  // Negating after widening is needed for the smallest value: -2147483648 has no positive 32-bit
  // counterpart, but comes out here as 2147483648.
  auto magnitude = [](std::int32_t v) { return v < 0 ? std::uint64_t(0) - std::uint64_t(std::int64_t(v)) : std::uint64_t(v); };
  return ImageSize{magnitude(w), magnitude(h)};
}

// The decoded numbers in sRGB, the space every sticker step works in.
cv::Mat in_srgb(cv::Mat img, std::string_view bytes, IccOutcome* colour) {
  IccOutcome outcome = IccOutcome::kNone;
  const std::string profile = embedded_icc_profile(bytes);
  // convert_to_srgb may hand back the same pixels; the outcome, not the Mat, tells whether the
  // numbers changed.
  cv::Mat out = profile.empty() ? std::move(img) : convert_to_srgb(img, profile, &outcome);
  if (outcome == IccOutcome::kUnusable) {
    log_line("[image] embedded colour profile not applied (damaged or not RGB): numbers taken as sRGB");
  }
  if (colour) *colour = outcome;
  return out;
}

}  // namespace

std::optional<ImageFormat> image_format_of(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (b.starts_with("\xFF\xD8\xFF")) return ImageFormat::kJpeg;
  if (is_webp(b)) return ImageFormat::kWebp;
  if (is_tiff(b)) return ImageFormat::kTiff;
  if (b.starts_with("BM")) return ImageFormat::kBmp;
  return std::nullopt;
}

const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: return "PNG";
    case ImageFormat::kJpeg: return "JPEG";
    case ImageFormat::kWebp: return "WebP";
    case ImageFormat::kTiff: return "TIFF";
    case ImageFormat::kBmp: return "BMP";
  }
  return "image";
}

// Reports what the header claims, without decoding. No value means that the header could not be
// read, which is different from a side of 0, though check_decodable treats both alike.
std::optional<ImageSize> declared_image_size(std::string_view bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: return png_size(bytes);
    case ImageFormat::kJpeg: return jpeg_size(bytes);
    case ImageFormat::kWebp: return webp_size(bytes);
    case ImageFormat::kTiff: return tiff_size(bytes);
    case ImageFormat::kBmp: return bmp_size(bytes);
  }
  return std::nullopt;
}

// Has three results: true to go on, false for a header without a usable size, and ValueError for a
// format or size that is refused with a message. Nothing is allocated for pixels before this has
// passed.
bool check_decodable(std::string_view bytes) {
  const std::optional<ImageFormat> format = image_format_of(bytes);
  if (!format) throw ValueError("not a PNG/JPEG/WebP/TIFF/BMP image");
  const std::optional<ImageSize> size = declared_image_size(bytes, *format);
  if (!size || size->width == 0 || size->height == 0) return false;
  // Both sides are below 2^32, so the product cannot overflow.
  if (size->width * size->height > kMaxImagePixels) {
    throw ValueError("image too large: " + std::to_string(size->width) + " x " + std::to_string(size->height) +
                     " pixels (limit " + std::to_string(kMaxImagePixels) + ")");
  }
  return true;
}

int exif_orientation(std::string_view b) {
  if (b.starts_with("\xFF\xD8")) return jpeg_orientation(b);
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return png_orientation(b);
  if (is_webp(b)) return webp_orientation(b);
  if (is_tiff(b)) return tiff_orientation(b);
  return 1;
}

// Maps each EXIF orientation to the move that makes the image upright. Values 5 to 8 swap width
// and height; 1 and anything out of range return the image as it came.
cv::Mat apply_orientation(cv::Mat img, int orientation) {
  cv::Mat out;
  switch (orientation) {
    case 2: cv::flip(img, out, 1); break;
    case 3: cv::flip(img, out, -1); break;
    case 4: cv::flip(img, out, 0); break;
    case 5: cv::transpose(img, out); break;
    case 6: cv::rotate(img, out, cv::ROTATE_90_CLOCKWISE); break;
    // Transposing and then turning by 180 degrees mirrors the image about its other diagonal.
    case 7: cv::transpose(img, out); cv::flip(out, out, -1); break;
    case 8: cv::rotate(img, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: return img;
  }
  return out;
}

cv::Mat decode_image(std::string_view bytes, int flags) {
  if (bytes.empty() || !check_decodable(bytes)) return cv::Mat();
  // The length becomes the column count of a Mat, which is an int, so a larger buffer cannot be
  // described.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return cv::Mat();
  // Wraps the bytes without copying them; the codec only reads.
  cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
  try {
    return decode_own_image(buf, flags);
  } catch (const cv::Exception&) {
    return cv::Mat();  // a codec that gives up on damaged data
  }
}

cv::Mat decode_upright(std::string_view bytes, int flags, IccOutcome* colour) {
  // Set before decoding, so that an early return or a ValueError does not leave the caller with an
  // outcome from an earlier image.
  if (colour) *colour = IccOutcome::kNone;
  // OpenCV would otherwise apply the EXIF turn itself and the step below would repeat it.
  // IMREAD_UNCHANGED already leaves the orientation alone.
  int no_turn = flags == cv::IMREAD_UNCHANGED ? flags : flags | cv::IMREAD_IGNORE_ORIENTATION;
  cv::Mat img = decode_image(bytes, no_turn);
  if (img.empty()) return img;
  // The TIFF decoder turns the image by its own tag whatever the flags: a
  // second turn here would turn it twice.
  if (!is_tiff(bytes)) img = apply_orientation(std::move(img), exif_orientation(bytes));
  // The profile and the orientation are both read from the original bytes, since the decoded Mat
  // carries neither.
  return in_srgb(std::move(img), bytes, colour);
}

cv::Mat read_image_file_upright(const std::filesystem::path& path, int flags, IccOutcome* colour) {
  if (colour) *colour = IccOutcome::kNone;
  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const OSError&) {
    // A file that cannot be read looks like one that cannot be decoded; a ValueError from the
    // format and size checks still reaches the caller.
    return cv::Mat();
  }
  return decode_upright(bytes, flags, colour);
}

// Tries a real decode and puts the first obstacle into words; an empty string means the image can
// be used. A negative alpha_threshold turns the opacity test off.
std::string unusable_image_reason(std::string_view bytes, int alpha_threshold) {
  cv::Mat img;
  try {
    img = decode_image(bytes, cv::IMREAD_UNCHANGED);
  } catch (const ValueError& e) {
    return e.what();
  }
  if (img.empty()) {
    const std::optional<ImageFormat> format = image_format_of(bytes);
    return std::string("the ") + (format ? format_name(*format) : "image") +
           " data cannot be decoded (truncated or damaged)";
  }
  if (img.cols < kMinImageSide || img.rows < kMinImageSide) {
    return "image too small: " + std::to_string(img.cols) + " x " + std::to_string(img.rows) +
           " pixels (at least " + std::to_string(kMinImageSide) + " x " + std::to_string(kMinImageSide) + ")";
  }
  // Alpha is the last channel, in grey with alpha (2) as in colour with alpha (4); images without
  // one skip the test.
  if (alpha_threshold >= 0 && (img.channels() == 4 || img.channels() == 2)) {
    cv::Mat alpha;
    cv::extractChannel(img, alpha, img.channels() - 1);
    double most = 0;
    cv::minMaxLoc(alpha, nullptr, &most);
    // Deep samples scaled to 8 bits, as the cut line reads them.
    if (alpha.depth() == CV_16U) most /= 257.0;
    if (alpha.depth() == CV_32F || alpha.depth() == CV_64F) most *= 255.0;
    // The threshold itself does not count as opaque: with 127, a highest alpha of 127 is reported
    // and 128 passes.
    if (!(most > alpha_threshold)) {
      return "the image has no opaque pixel (alpha at most " + std::to_string(alpha_threshold) + " everywhere)";
    }
  }
  return {};
}

// Decodes with the caller's flags as given, adding neither the turn nor the colour conversion of
// read_image_file_upright.
cv::Mat read_image_file(const std::filesystem::path& path, int flags) {
  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const OSError&) {
    return cv::Mat();
  }
  return decode_image(bytes, flags);
}

}  // namespace quorvane::image
