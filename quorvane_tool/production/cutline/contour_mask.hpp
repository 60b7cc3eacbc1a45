#pragma once
// The object masks of an image.

#include <optional>

#include <opencv2/core.hpp>

namespace quorvane::production::cutline {

// A mask is a new single-channel 8-bit image of the input's size holding only
// 0 (not the object) and 255 (the object). Images come in OpenCV's channel
// order: blue, green, red, alpha.

// The object from the alpha channel: 255 where alpha (Gaussian-blurred with
// `blur_sigma_px` first when that is > 0) is strictly greater than
// `threshold`. nullopt when the image does not have exactly 4 channels; this
// is the only mask function that answers "no mask".
std::optional<cv::Mat> extract_object_mask_alpha(const cv::Mat& img, double threshold = 10,
                                                 double blur_sigma_px = 0.0);

// The object as whatever is farther than `threshold` (Euclidean distance of
// the blue, green and red values, in doubles) from white. A fourth channel is
// ignored. An image that has neither 3 nor 4 channels throws ValueError.
cv::Mat extract_object_mask_color_diff(const cv::Mat& img, double threshold = 25.0);

// The object by GrabCut seeded with the image inset by 3 pixels on every side
// (outside it is definite background, so the mask's outer 3-pixel frame is
// always 0). Needs an 8-bit three-channel image larger than 6 × 6 pixels;
// OpenCV's own error (cv::Exception) reports anything else.
cv::Mat extract_object_mask_grabcut(const cv::Mat& img, int iterations = 7);

}  // namespace quorvane::production::cutline
