#pragma once
// The table of the image-codec plugin (OpenCV's imgcodecs and, through it,
// every format library it links), shared by the plugin and image/codec.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace quorvane::image {

struct CodecApi {
  // cv::imdecode and cv::imencode, as they are.
  cv::Mat (*decode)(const cv::Mat& buf, int flags);
  bool (*encode)(const std::string& ext, const cv::Mat& img, std::vector<uchar>& out,
                 const std::vector<int>& params);
};

inline constexpr const char* kCodecPlugin = "codecs";
inline constexpr const char* kCodecEntry = "quorvane_codec_api";

}  // namespace quorvane::image
