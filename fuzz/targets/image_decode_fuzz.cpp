// An outside image file, decoded as background removal and the cut line decode it.
#include <exception>
#include <opencv2/imgcodecs.hpp>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/image/image_decode.hpp"

QV_FUZZ_TARGET(image_decode) {
  std::string_view bytes = quorvane::fuzz::as_text(data, size);
  try {
    quorvane::image::decode_upright(bytes, cv::IMREAD_UNCHANGED);
    quorvane::image::decode_upright(bytes, cv::IMREAD_COLOR);
  } catch (const quorvane::ValueError&) {
    // Refused before decoding: not an accepted format, or too large.
  }
  return 0;
}
