#pragma once
// Images and helpers shared by the benchmarks, made once per program.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/result_sink.hpp"

namespace quorvane::bench {

// Lines of a run (also its worker processes') go to /dev/null while it lives.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(1)) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    stdout_flush();
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

// Side of the square sticker image, in pixels.
inline constexpr int kStickerSide = 4000;

// A wobbly blob, opaque inside with an anti-aliased edge, on transparency
// (BGRA, kStickerSide square).
inline const cv::Mat& sticker_rgba() {
  static const cv::Mat img = [] {
    std::vector<cv::Point> outline;
    for (int i = 0; i < 3600; ++i) {
      const double a = 2 * std::numbers::pi * i / 3600;
      const double r = 1500 + 180 * std::sin(7 * a) + 60 * std::cos(23 * a);
      outline.emplace_back(static_cast<int>(2000 + r * std::cos(a)), static_cast<int>(2000 + r * std::sin(a)));
    }
    cv::Mat bgra(kStickerSide, kStickerSide, CV_8UC4, cv::Scalar(255, 255, 255, 0));
    cv::fillPoly(bgra, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(40, 90, 200, 255), cv::LINE_AA);
    cv::circle(bgra, {2000, 2000}, 600, cv::Scalar(200, 60, 20, 255), cv::FILLED);
    return bgra;
  }();
  return img;
}

}  // namespace quorvane::bench
