// Object masks from the alpha channel, the distance from white, or GrabCut.

#include "quorvane_tool/production/cutline/contour_mask.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/production/cutline/contour.hpp"

namespace quorvane::production::cutline {

namespace {

// Three separate ways to turn an image into an 8-bit mask of 0 and 255, sharing no state and
// leaving the input as it was. The alpha route thresholds the fourth channel and answers nullopt
// when there is none. The colour route measures the distance from white, through a lookup table
// for 8-bit images and in doubles for other depths, with the same strict comparison in both. The
// GrabCut route lets OpenCV separate object from background inside an inset rectangle.
constexpr int kGrabCutMargin = 3;
// GrabCut's colour models: 5 Gaussians of 13 values each.
constexpr int kGrabCutModelSize = 65;

cv::Mat color_diff_8u(const cv::Mat& img, double threshold) {
  // For 8-bit channels the squared distance is an integer up to 3 * 255^2, so
  // the whole decision fits in one table, computed with the same sqrt.
  constexpr int kMaxSum = 3 * 255 * 255;
  // Indexed by squared distance, so the pixel loop needs no square root. With a threshold of 25,
  // entry 625 is 0 because its root is exactly 25, and entry 626 is 255.
  std::vector<unsigned char> decide(kMaxSum + 1);
  for (int s = 0; s <= kMaxSum; ++s) decide[s] = std::sqrt(static_cast<double>(s)) > threshold ? 255 : 0;
  int square[256];
  // White gives 0 and a channel value of 0 gives 65025, so three channels sum to at most 195075,
  // the last index of the table.
  for (int v = 0; v < 256; ++v) square[v] = (v - 255) * (v - 255);

  const int cn = img.channels();
  cv::Mat mask(img.rows, img.cols, CV_8UC1);
  for (int y = 0; y < img.rows; ++y) {
    const unsigned char* src = img.ptr<unsigned char>(y);
    unsigned char* dst = mask.ptr<unsigned char>(y);
    for (int x = 0; x < img.cols; ++x, src += cn) dst[x] = decide[square[src[0]] + square[src[1]] + square[src[2]]];
  }
  return mask;
}

cv::Mat color_diff_any(const cv::Mat& img, double threshold) {
  cv::Mat values;
  img.convertTo(values, CV_64F);
  const int cn = img.channels();
  cv::Mat mask(img.rows, img.cols, CV_8UC1);
  for (int y = 0; y < img.rows; ++y) {
    const double* src = values.ptr<double>(y);
    unsigned char* dst = mask.ptr<unsigned char>(y);
    for (int x = 0; x < img.cols; ++x, src += cn) {
      const double b = src[0] - 255.0, g = src[1] - 255.0, r = src[2] - 255.0;
      dst[x] = std::sqrt(b * b + g * g + r * r) > threshold ? 255 : 0;
    }
  }
  return mask;
}

}  // namespace

std::optional<cv::Mat> extract_object_mask_alpha(const cv::Mat& img, double threshold, double blur_sigma_px) {
  if (img.dims != 2 || img.channels() != 4) return std::nullopt;
  cv::Mat alpha;
  cv::extractChannel(img, alpha, 3);
  // A zero kernel size makes OpenCV derive the kernel from sigma.
  if (blur_sigma_px > 0) cv::GaussianBlur(alpha, alpha, cv::Size(0, 0), blur_sigma_px);
  cv::Mat mask;
  cv::threshold(alpha, mask, threshold, 255, cv::THRESH_BINARY);
  // Deeper images threshold in their own depth; the mask is always 8-bit.
  if (mask.depth() != CV_8U) mask.convertTo(mask, CV_8U);
  return mask;
}

cv::Mat extract_object_mask_color_diff(const cv::Mat& img, double threshold) {
  if (img.dims != 2 || (img.channels() != 3 && img.channels() != 4)) {
    throw ValueError("colour-difference mask needs an image with 3 or 4 channels, got " +
                     std::to_string(img.channels()));
  }
  return img.depth() == CV_8U ? color_diff_8u(img, threshold) : color_diff_any(img, threshold);
}

cv::Mat extract_object_mask_grabcut(const cv::Mat& img, int iterations) {
  cv::Mat labels(img.rows, img.cols, CV_8UC1, cv::Scalar(0));
  // A 10 × 10 image leaves a 4 × 4 rectangle at (3, 3); at 6 pixels the width or height falls to
  // 0.
  const cv::Rect rect(kGrabCutMargin, kGrabCutMargin, img.cols - 2 * kGrabCutMargin, img.rows - 2 * kGrabCutMargin);
  cv::Mat bgd_model = cv::Mat::zeros(1, kGrabCutModelSize, CV_64F);
  cv::Mat fgd_model = cv::Mat::zeros(1, kGrabCutModelSize, CV_64F);
  cv::grabCut(img, labels, rect, bgd_model, fgd_model, iterations, cv::GC_INIT_WITH_RECT);
  // Definite and probable foreground both count as object. The comparisons yield 0 or 255 per
  // pixel, so their union is already a finished mask.
  cv::Mat object_mask = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
  return object_mask;
}

}  // namespace quorvane::production::cutline
