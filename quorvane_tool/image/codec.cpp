/*
 * Forwards encoding and decoding to the codec plugin's function table, which codecs() looks up on
 * each call, so no pointer into the plugin is stored here.
 */
#include "quorvane_tool/image/codec.hpp"

#include "quorvane_tool/image/codec_api.hpp"
#include "quorvane_tool/platform/plugin.hpp"

namespace quorvane::image {

namespace {

const CodecApi& codecs() { return platform::plugin<CodecApi>(kCodecPlugin, kCodecEntry); }

}  // namespace

bool encode_image(const std::string& ext, const cv::Mat& img, std::vector<uchar>& out,
                  const std::vector<int>& params) {
  return codecs().encode(ext, img, out, params);
}

cv::Mat decode_own_image(const cv::Mat& buf, int flags) { return codecs().decode(buf, flags); }

}  // namespace quorvane::image
