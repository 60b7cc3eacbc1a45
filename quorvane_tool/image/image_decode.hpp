#pragma once
// Decoding of outside images. Only the formats the system takes in (PNG,
// JPEG, WebP, TIFF, BMP) reach a decoder, recognised by their signatures
// whatever the file is called, and only after the size their header declares
// is known to fit the pixel limit: a tiny file can declare a picture that
// needs gigabytes, and some of the codec library's other readers abort the
// process on hostile input. Images come out upright by their EXIF
// orientation where asked, whatever the format and whether or not the alpha
// is kept (OpenCV turns only some formats, and none when the alpha is kept),
// and in sRGB where they embed another RGB colour profile (icc_convert.hpp).

#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane_tool/image/icc_convert.hpp"

namespace quorvane::image {

enum class ImageFormat { kPng, kJpeg, kWebp, kTiff, kBmp };

// The most pixels an outside image may declare (width x height): the same
// bound as a rendered page's bitmap.
inline constexpr std::uint64_t kMaxImagePixels = 100'000'000;

// The accepted format whose signature `bytes` start with.
std::optional<ImageFormat> image_format_of(std::string_view bytes);
const char* format_name(ImageFormat format);  // "PNG", "JPEG", ...

struct ImageSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The size the header of an image in `format` declares; nullopt when the
// header holds none that can be read (a damaged file).
std::optional<ImageSize> declared_image_size(std::string_view bytes, ImageFormat format);

// Refuses what no decoder may see: a ValueError "not a PNG/JPEG/WebP/TIFF/BMP
// image" for any other content, or "image too large: 12799 x 65322 pixels
// (limit 100000000)". False (and no error) for an accepted format whose
// header is unreadable: no decoder would make an image of it either.
bool check_decodable(std::string_view bytes);

// The EXIF orientation (1 to 8) stored in a JPEG, PNG, WebP or TIFF file;
// 1 when there is none or it cannot be read.
int exif_orientation(std::string_view bytes);

// Turns an image stored with `orientation` upright (rotation and mirroring).
cv::Mat apply_orientation(cv::Mat img, int orientation);

// check_decodable, then the codec with `flags` (cv::IMREAD_*), as
// cv::imdecode would do it. An empty Mat when the bytes cannot be decoded; a
// truncated file gives what its data holds, as the codec decodes it.
cv::Mat decode_image(std::string_view bytes, int flags);

// decode_image, and the result turned upright, once, whatever the format
// and the flags, its numbers in sRGB; `colour` (when given) says what became
// of an embedded profile.
cv::Mat decode_upright(std::string_view bytes, int flags, IccOutcome* colour = nullptr);
// A file's bytes through decode_upright; as read_image_file otherwise.
cv::Mat read_image_file_upright(const std::filesystem::path& path, int flags, IccOutcome* colour = nullptr);

// Smallest side, in pixels, of an image that can give a sticker outline.
inline constexpr int kMinImageSide = 3;

// What keeps the image in `bytes` from becoming a sticker, found before any
// costly step runs on it: content no decoder may see (check_decodable's
// refusals), data the decoder cannot read (a truncated or damaged file), a
// side below kMinImageSide, or (for an `alpha_threshold` of 0 or more) an
// alpha channel with no pixel above it. Empty when the image is usable.
std::string unusable_image_reason(std::string_view bytes, int alpha_threshold = 10);

// A file's bytes through decode_image, as cv::imread reads it. An empty Mat
// when the file cannot be read or decoded; refused content throws as above.
cv::Mat read_image_file(const std::filesystem::path& path, int flags);

}  // namespace quorvane::image
