// Outside images: signatures and declared sizes are checked before any decoder runs.
#include "quorvane_tool/image/image_decode.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::image {
namespace {

std::string encoded(const std::string& ext, const cv::Mat& img) {
  std::vector<uchar> buf;
  EXPECT_TRUE(cv::imencode(ext, img, buf)) << ext;
  return std::string(buf.begin(), buf.end());
}

std::string refusal(std::string_view bytes) {
  try {
    decode_image(bytes, cv::IMREAD_UNCHANGED);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

TEST(ImageDecode, AcceptedFormatsDeclareTheirTrueSize) {
  const cv::Mat img(37, 53, CV_8UC3, cv::Scalar(10, 200, 30));
  const struct {
    const char* ext;
    ImageFormat format;
  } cases[] = {{".png", ImageFormat::kPng},   {".jpg", ImageFormat::kJpeg}, {".webp", ImageFormat::kWebp},
               {".tiff", ImageFormat::kTiff}, {".bmp", ImageFormat::kBmp}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string bytes = encoded(c.ext, img);
    ASSERT_EQ(image_format_of(bytes), c.format);
    auto size = declared_image_size(bytes, c.format);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 53u);
    EXPECT_EQ(size->height, 37u);
    cv::Mat back = decode_image(bytes, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(back.size(), img.size());
  }
  // Lossless WebP has a header of its own.
  std::vector<uchar> buf;
  ASSERT_TRUE(cv::imencode(".webp", img, buf, {cv::IMWRITE_WEBP_QUALITY, 101}));
  const std::string lossless(buf.begin(), buf.end());
  ASSERT_EQ(lossless.substr(12, 4), "VP8L");
  EXPECT_EQ(declared_image_size(lossless, ImageFormat::kWebp)->width, 53u);
}

TEST(ImageDecode, OtherContentNeverReachesADecoder) {
  // DICOM: 128 bytes of preamble, then the magic; its reader aborts the process.
  const std::string dicom = std::string(128, '\0') + "DICM" + std::string(64, '\0');
  const std::string gif = "GIF89a\x01\x00\x01\x00";
  for (const std::string& bytes : {dicom, gif, std::string("plain text"), std::string("P6\n1 1\n255\nabc")}) {
    EXPECT_EQ(refusal(bytes), "not a PNG/JPEG/WebP/TIFF/BMP image");
  }
  testing::TempDir dir;
  EXPECT_THROW(read_image_file(dir.write("x.png", dicom), cv::IMREAD_UNCHANGED), ValueError);
  EXPECT_TRUE(read_image_file(dir.path() / "missing.png", cv::IMREAD_UNCHANGED).empty());
}

TEST(ImageDecode, HeadersDeclaringTooManyPixelsAreRefused) {
  // 35 bytes of JPEG declaring 12799 x 65322 pixels.
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  jpeg += std::string("\x00\x04\x00\x00", 4);  // an empty APP0 first
  jpeg += "\xFF\xC2";                           // progressive frame
  jpeg += std::string("\x00\x11\x08\xFF\x2A\x31\xFF\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 17);
  jpeg += "\xFF\xD9";
  EXPECT_EQ(refusal(jpeg), "image too large: 12799 x 65322 pixels (limit 100000000)");

  std::string png = encoded(".png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(0)));
  png.replace(16, 8, std::string("\x00\x00\x27\x10\x00\x00\x27\x11", 8));  // 10000 x 10001
  EXPECT_EQ(refusal(png), "image too large: 10000 x 10001 pixels (limit 100000000)");

  std::string webp = encoded(".webp", cv::Mat(2, 2, CV_8UC3, cv::Scalar(0)));
  webp.replace(12, 18, std::string("VP8X\x0a\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\xff\xff\x00", 18));
  EXPECT_EQ(refusal(webp), "image too large: 65536 x 65536 pixels (limit 100000000)");

  std::string bmp = encoded(".bmp", cv::Mat(2, 2, CV_8UC3, cv::Scalar(0)));
  bmp.replace(18, 8, std::string("\x10\x27\x00\x00\x00\x00\xff\xff", 8));  // 10000 wide, -65536 high
  EXPECT_EQ(refusal(bmp), "image too large: 10000 x 65536 pixels (limit 100000000)");

  // Exactly at the limit is still decodable as far as the header goes.
  std::string at_limit = encoded(".png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(0)));
  at_limit.replace(16, 8, std::string("\x00\x00\x27\x10\x00\x00\x27\x10", 8));
  EXPECT_NO_THROW(check_decodable(at_limit));
}

TEST(ImageDecode, UnreadableHeadersDecodeToNothing) {
  const std::string png = encoded(".png", cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)));
  for (std::size_t keep : {8u, 20u}) EXPECT_TRUE(decode_image(png.substr(0, keep), cv::IMREAD_UNCHANGED).empty());
  EXPECT_TRUE(decode_image("\xFF\xD8\xFF\xD9", cv::IMREAD_UNCHANGED).empty());
  EXPECT_TRUE(decode_image("", cv::IMREAD_UNCHANGED).empty());
}

}  // namespace
}  // namespace quorvane::image
