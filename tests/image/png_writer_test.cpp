#include "quorvane_tool/image/png_writer.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <utility>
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

// The chunks of a PNG file in order, with their data sizes.
std::vector<std::pair<std::string, std::size_t>> chunks_of(const std::string& png) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::size_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(png[at + i]);
    out.emplace_back(png.substr(at + 4, 4), size);
    at += 12 + size;
  }
  return out;
}

// Large images are compressed in strips side by side; a photo-like page
// keeps them, a mostly white one may take the one-stream result instead.
// Either way the file is one IDAT chunk whose pixels come back exactly.
TEST(PngWriter, LargeImagesComeBackExactly) {
  const int w = 1500, h = 1400;
  cv::Mat photo(h, w, CV_8UC3);
  cv::randn(photo, cv::Scalar(128, 120, 110), cv::Scalar(40, 40, 40));
  cv::GaussianBlur(photo, photo, cv::Size(0, 0), 1.2);
  cv::Mat page(h, w, CV_8UC4, cv::Scalar(255, 255, 255, 255));
  cv::rectangle(page, {100, 900}, {1400, 1300}, cv::Scalar(40, 90, 200, 255), cv::FILLED, cv::LINE_AA);
  cv::circle(page, {700, 400}, 300, cv::Scalar(200, 30, 20, 128), cv::FILLED, cv::LINE_AA);
  for (const cv::Mat& img : {photo, page}) {
    SCOPED_TRACE(img.channels());
    const std::string png = encode_png(img.data, w, h, img.channels(), img.step);
    const auto chunks = chunks_of(png);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].first, "IHDR");
    EXPECT_EQ(chunks[1].first, "sRGB");
    EXPECT_EQ(chunks[2].first, "IDAT");
    EXPECT_EQ(chunks[3].first, "IEND");
    cv::Mat back = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8U, const_cast<char*>(png.data())),
                                cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), img.size());
    ASSERT_EQ(back.channels(), img.channels());
    // OpenCV hands back BGR(A); the writer took the bytes as RGB(A).
    cv::cvtColor(back, back, img.channels() == 3 ? cv::COLOR_BGR2RGB : cv::COLOR_BGRA2RGBA);
    EXPECT_EQ(cv::norm(back, img, cv::NORM_INF), 0);
  }
}

TEST(PngWriter, RefusesWhatIsNoImage) {
  std::vector<std::uint8_t> px(16, 0);
  EXPECT_THROW(encode_png(px.data(), 0, 4, 3, 12), RuntimeError);
  EXPECT_THROW(encode_png(px.data(), 2, 2, 2, 4), RuntimeError);
}

}  // namespace
}  // namespace quorvane::image
