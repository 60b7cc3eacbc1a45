#include "quorvane_tool/image/png_writer.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::image {
namespace {

// Rows padded past their pixels, as bitmaps with a stride have them.
TEST(PngWriter, PixelsComeBackExactlyForEveryLayout) {
  struct Case {
    int channels;
    int decode_flags;
    int convert;  // OpenCV's order back to ours; -1: none
  };
  for (const Case c : {Case{1, cv::IMREAD_GRAYSCALE, -1}, Case{3, cv::IMREAD_COLOR, cv::COLOR_BGR2RGB},
                       Case{4, cv::IMREAD_UNCHANGED, cv::COLOR_BGRA2RGBA}}) {
    const int w = 37, h = 11;
    const std::size_t stride = static_cast<std::size_t>(w) * c.channels + 5;
    std::vector<std::uint8_t> px(stride * h, 0xEE);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w * c.channels; ++x) px[y * stride + x] = static_cast<std::uint8_t>((x * 7 + y * 31) & 0xFF);
    }
    const std::string png = encode_png(px.data(), w, h, c.channels, stride);
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    cv::Mat back = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8U, const_cast<char*>(png.data())),
                                c.decode_flags);
    ASSERT_EQ(back.cols, w);
    ASSERT_EQ(back.rows, h);
    ASSERT_EQ(back.channels(), c.channels);
    if (c.convert >= 0) cv::cvtColor(back, back, c.convert);
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(std::memcmp(back.ptr(y), px.data() + y * stride, static_cast<std::size_t>(w) * c.channels), 0)
          << c.channels << " channels, row " << y;
    }
  }
}

TEST(PngWriter, RefusesWhatIsNoImage) {
  std::vector<std::uint8_t> px(16, 0);
  EXPECT_THROW(encode_png(px.data(), 0, 4, 3, 12), RuntimeError);
  EXPECT_THROW(encode_png(px.data(), 2, 2, 2, 4), RuntimeError);
}

}  // namespace
}  // namespace quorvane::image
