#pragma once
// Image encoding through the codec plugin, loaded when first used (see
// platform/plugin.hpp). Decoding of outside images goes through
// image_decode.hpp, which checks them first.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace quorvane::image {

// cv::imencode: `img` written as `ext` (".png", ".jpg", ...) with `params`
// (cv::IMWRITE_* pairs) into `out`; false when the encoder refuses it.
// Throws platform::PluginError when the codecs cannot be loaded.
bool encode_image(const std::string& ext, const cv::Mat& img, std::vector<uchar>& out,
                  const std::vector<int>& params = {});

// cv::imdecode of `buf` with `flags`, unchecked: for the program's own
// images only (outside bytes go through decode_image).
cv::Mat decode_own_image(const cv::Mat& buf, int flags);

}  // namespace quorvane::image
