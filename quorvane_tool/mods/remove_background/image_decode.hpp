#pragma once
// Decoding of job images, upright by their EXIF orientation whatever the
// format and whether or not the alpha is kept (OpenCV turns only some formats,
// and none when the alpha is kept).

#include <opencv2/core.hpp>
#include <string_view>

namespace quorvane::rembg {

// The EXIF orientation (1 to 8) stored in a JPEG, PNG, WebP or TIFF file;
// 1 when there is none or it cannot be read.
int exif_orientation(std::string_view bytes);

// Turns an image stored with `orientation` upright (rotation and mirroring).
cv::Mat apply_orientation(cv::Mat img, int orientation);

// Decodes `bytes` with `flags` (cv::IMREAD_COLOR or cv::IMREAD_UNCHANGED) and
// turns the result upright. An empty Mat when the bytes cannot be decoded;
// a truncated file gives what its data holds, as the codec decodes it.
cv::Mat decode_upright(std::string_view bytes, int flags);

}  // namespace quorvane::rembg
