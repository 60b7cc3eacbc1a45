#pragma once
// Embedded colour profiles of outside images. The sticker steps work in sRGB
// (the layered PDF declares it as the default RGB space), so an image that
// carries another RGB profile (AdobeRGB, Display P3, ProPhoto) has its
// numbers converted into sRGB when it is decoded; taken as sRGB they would
// print in the wrong colours.

#include <opencv2/core.hpp>
#include <string>
#include <string_view>

namespace quorvane::image {

// The ICC profile stored in a PNG (iCCP), JPEG (APP2 ICC_PROFILE), WebP
// (ICCP) or TIFF (tag 34675) file; empty when there is none or it cannot be
// read out.
std::string embedded_icc_profile(std::string_view bytes);

// What became of an image's embedded profile.
enum class IccOutcome {
  kNone,       // no profile, or one that describes sRGB: numbers kept
  kConverted,  // numbers converted from the profile into sRGB
  kUnusable,   // a profile that cannot be applied (damaged, not RGB): numbers kept
};

// `img` (3 or 4 channels in blue-green-red(-alpha) order, 8 or 16 bits) in
// sRGB, from the colour space `profile` describes. Alpha is kept. Other
// images come back unchanged with kNone.
cv::Mat convert_to_srgb(const cv::Mat& img, std::string_view profile, IccOutcome* outcome = nullptr);

}  // namespace quorvane::image
