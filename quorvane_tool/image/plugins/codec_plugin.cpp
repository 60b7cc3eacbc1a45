// The image-codec plugin: OpenCV's readers and writers behind a table.
#include <opencv2/imgcodecs.hpp>

#include "quorvane_tool/image/codec_api.hpp"
#include "quorvane_tool/platform/plugin_export.hpp"

namespace {

cv::Mat decode(const cv::Mat& buf, int flags) { return cv::imdecode(buf, flags); }

bool encode(const std::string& ext, const cv::Mat& img, std::vector<uchar>& out, const std::vector<int>& params) {
  return cv::imencode(ext, img, out, params);
}

const quorvane::image::CodecApi kApi{decode, encode};

}  // namespace

QV_PLUGIN_EXPORT const void* quorvane_codec_api() { return &kApi; }
