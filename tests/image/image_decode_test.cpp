// Outside images: signatures and declared sizes are checked before any decoder runs.
#include "quorvane_tool/image/image_decode.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/image/icc_convert.hpp"
#include "tests/support/png_chunks.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::image {
namespace {

// Images are encoded in memory by OpenCV, some have header bytes or metadata patched, and the
// result goes through the decoding functions. The first tests cover format detection, declared
// sizes and refusals, which arrive as ValueError text. Later ones splice in orientation tags and
// ICC profiles and check the turned or converted pixels, then the reasons given for unusable
// images. Tests share no state, but the profile test reads ICC files from a system directory.
std::string encoded(const std::string& ext, const cv::Mat& img) {
  std::vector<uchar> buf;
  EXPECT_TRUE(cv::imencode(ext, img, buf)) << ext;
  return std::string(buf.begin(), buf.end());
}

// An empty result means only that no ValueError was thrown: the image may have decoded or come
// back empty. Other exception types pass through and fail the test.
std::string refusal(std::string_view bytes) {
  try {
    decode_image(bytes, cv::IMREAD_UNCHANGED);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

TEST(ImageDecode, AcceptedFormatsDeclareTheirTrueSize) {
  // cv::Mat takes rows first, so this is 53 wide and 37 high. The unequal sides make a swapped
  // width and height show up.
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
  // A quality above 100 asks OpenCV's WebP encoder for lossless output.
  ASSERT_TRUE(cv::imencode(".webp", img, buf, {cv::IMWRITE_WEBP_QUALITY, 101}));
  const std::string lossless(buf.begin(), buf.end());
  // The RIFF header fills bytes 0 to 11, so the first chunk's type sits at 12. Without this check
  // a lossy file could slip through and the lossless header would go untested.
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
  // The .png name does not help: the content decides. Refused content throws, while a path with no
  // file, on the next line, gives an empty image.
  EXPECT_THROW(read_image_file(dir.write("x.png", dicom), cv::IMREAD_UNCHANGED), ValueError);
  EXPECT_TRUE(read_image_file(dir.path() / "missing.png", cv::IMREAD_UNCHANGED).empty());
}

TEST(ImageDecode, HeadersDeclaringTooManyPixelsAreRefused) {
  // 35 bytes of JPEG declaring 12799 x 65322 pixels.
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  // The length 4 counts its own two bytes, so the size search has to step over this segment to
  // reach the frame header.
  jpeg += std::string("\x00\x04\x00\x00", 4);  // an empty APP0 first
  jpeg += "\xFF\xC2";                           // progressive frame
  // After the length 0x0011 and the precision 8 come the height 0xFF2A = 65322 and then the width
  // 0x31FF = 12799. The explicit count of 17 keeps the zero bytes, at which a plain literal would
  // end.
  jpeg += std::string("\x00\x11\x08\xFF\x2A\x31\xFF\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 17);
  jpeg += "\xFF\xD9";
  EXPECT_EQ(refusal(jpeg), "image too large: 12799 x 65322 pixels (limit 100000000)");

  std::string png = encoded(".png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(0)));
  // Width and height follow the 8-byte signature and the chunk's length and type, hence offset 16,
  // both big-endian. The product is 100,010,000, just over the limit. The chunk's CRC no longer
  // matches, yet the size is still the reason expected.
  png.replace(16, 8, std::string("\x00\x00\x27\x10\x00\x00\x27\x11", 8));  // 10000 x 10001
  EXPECT_EQ(refusal(png), "image too large: 10000 x 10001 pixels (limit 100000000)");

  std::string webp = encoded(".webp", cv::Mat(2, 2, CV_8UC3, cv::Scalar(0)));
  // The replacement is an extended header: type, length 10, four bytes of flags and reserved
  // space, then width and height as 24-bit little-endian values stored minus one. 0x00FFFF is
  // 65535, so each side is 65536.
  webp.replace(12, 18, std::string("VP8X\x0a\x00\x00\x00\x00\x00\x00\x00\xff\xff\x00\xff\xff\x00", 18));
  EXPECT_EQ(refusal(webp), "image too large: 65536 x 65536 pixels (limit 100000000)");

  std::string bmp = encoded(".bmp", cv::Mat(2, 2, CV_8UC3, cv::Scalar(0)));
  // Width is at offset 18 and height at 22, both little-endian and signed. A negative height marks
  // rows stored top-down, so the size check must use its absolute value.
  bmp.replace(18, 8, std::string("\x10\x27\x00\x00\x00\x00\xff\xff", 8));  // 10000 wide, -65536 high
  EXPECT_EQ(refusal(bmp), "image too large: 10000 x 65536 pixels (limit 100000000)");

  // A TIFF that writes its height twice: libtiff reads the first, so the
  // limit must see the larger of the two, whichever comes first.
  for (const auto& [first, second] : {std::pair{63235, 3}, std::pair{3, 63235}}) {
    SCOPED_TRACE(first);
    // The width of 20000 makes the two heights fall on either side of the limit: 20000 x 3 is
    // 60,000 pixels, 20000 x 63235 is 1,264,700,000.
    std::string tiff = encoded(".tiff", cv::Mat(3, 20000, CV_8UC1, cv::Scalar(0)));
    // Bytes 4 to 7 hold the offset of the first directory, read here as little-endian. The casts
    // stop a negative char from spreading its sign into the higher bytes.
    const std::size_t ifd = std::uint8_t(tiff[4]) | (std::uint8_t(tiff[5]) << 8) | (std::uint8_t(tiff[6]) << 16) |
                            (std::size_t(std::uint8_t(tiff[7])) << 24);
    const std::size_t count = std::uint8_t(tiff[ifd]) | (std::uint8_t(tiff[ifd + 1]) << 8);
    bool rewritten = false;
    for (std::size_t i = 0; i < count && !rewritten; ++i) {
      // A directory is a two-byte entry count followed by entries of 12 bytes each.
      const std::size_t e = ifd + 2 + i * 12;
      const int tag = std::uint8_t(tiff[e]) | (std::uint8_t(tiff[e + 1]) << 8);
      if (tag != 257) continue;
      // ImageLength as a SHORT of `first`, then the next entry (BitsPerSample)
      // turned into a second ImageLength of `second`.
      auto put = [&](std::size_t at, int value) {
        // Tag 0x0101 is 257, type 3 is SHORT, the count is 1, and the value sits in the entry
        // itself. 63235 is 0xF703, written as 03 F7.
        tiff.replace(at, 12, std::string("\x01\x01\x03\x00\x01\x00\x00\x00", 8) +
                                 std::string{char(value & 0xFF), char(value >> 8), 0, 0});
      };
      put(e, first);
      put(e + 12, second);
      // Ends the loop. Otherwise the next entry, now also tagged 257, would match and the rewrite
      // would run again one entry further on.
      rewritten = true;
    }
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(declared_image_size(tiff, ImageFormat::kTiff)->height, 63235u);
    EXPECT_EQ(refusal(tiff), "image too large: 20000 x 63235 pixels (limit 100000000)");
  }

  // Exactly at the limit is still decodable as far as the header goes.
  std::string at_limit = encoded(".png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(0)));
  // 10000 x 10000 is exactly 100,000,000, so the limit itself is allowed. Only the header check
  // runs, because the pixel data is still that of a 2 x 2 image.
  at_limit.replace(16, 8, std::string("\x00\x00\x27\x10\x00\x00\x27\x10", 8));
  EXPECT_NO_THROW(check_decodable(at_limit));
}

TEST(ImageDecode, UnreadableHeadersDecodeToNothing) {
  const std::string png = encoded(".png", cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)));
  // Eight bytes are the signature alone; twenty end after the width, before the height. With no
  // full size to judge, the result is an empty image and not an exception.
  for (std::size_t keep : {8u, 20u}) EXPECT_TRUE(decode_image(png.substr(0, keep), cv::IMREAD_UNCHANGED).empty());
  // A start marker directly followed by an end marker: recognisable as JPEG, but with no frame
  // header to give a size.
  EXPECT_TRUE(decode_image("\xFF\xD8\xFF\xD9", cv::IMREAD_UNCHANGED).empty());
  EXPECT_TRUE(decode_image("", cv::IMREAD_UNCHANGED).empty());
}

// ---- Orientation and colour profiles ----

using testing::with_png_chunk;
using testing::zlib_stored;

// A big-endian TIFF structure holding one Orientation tag.
std::string exif_orientation_block(int orientation) {
  // "MM" marks big-endian order, '*' is the number 42, and 8 is the offset of the directory that
  // follows at once. Explicit lengths keep the zero bytes.
  std::string t("MM\0*\0\0\0\x08", 8);
  t += std::string("\0\x01", 2);                                          // one entry
  t += std::string("\x01\x12\0\x03\0\0\0\x01", 8) + char(0) + char(orientation) + std::string(2, '\0');
  t += std::string(4, '\0');                                              // no next IFD
  return t;
}

// 32 wide, 16 high, an 8 x 8 red block in the stored top-left corner.
cv::Mat marked(int channels) {
  cv::Mat img(16, 32, channels == 4 ? CV_8UC4 : CV_8UC3, cv::Scalar(200, 200, 200, 255));
  img(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(0, 0, 255, 255));
  return img;
}

// Where the red block's centre lies in a decoded image.
cv::Point red_at(const cv::Mat& img) {
  cv::Mat bgr;
  // Alpha has to go first: the bounds below leave the fourth channel at 0, so opaque pixels with
  // alpha 255 would never match.
  if (img.channels() == 4) cv::cvtColor(img, bgr, cv::COLOR_BGRA2BGR); else bgr = img;
  cv::Mat red;
  cv::inRange(bgr, cv::Scalar(0, 0, 150), cv::Scalar(90, 90, 255), red);
  // With the binary flag each matching pixel counts as 1, so m00 is their number and m10/m00 and
  // m01/m00 are the mean x and y.
  const cv::Moments m = cv::moments(red, true);
  return m.m00 > 0 ? cv::Point(int(m.m10 / m.m00), int(m.m01 / m.m00)) : cv::Point(-1, -1);
}

TEST(ImageDecode, EveryFormatIsTurnedUprightExactlyOnce) {
  // Orientation 6: the stored image turns 90° clockwise, so the stored
  // top-left corner comes to the top right of a 16 x 32 image.
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  for (int channels : {3, 4}) {
    const std::string png = encoded(".png", marked(channels));
    cases.push_back({channels == 4 ? "PNG with alpha" : "PNG", with_png_chunk(png, "eXIf", exif_orientation_block(6))});
    // A TIFF tagged by its own Orientation tag (in the place of PlanarConfiguration).
    std::string tiff = encoded(".tiff", marked(channels));
    const std::size_t ifd = std::uint8_t(tiff[4]) | (std::uint8_t(tiff[5]) << 8);
    const std::size_t count = std::uint8_t(tiff[ifd]) | (std::uint8_t(tiff[ifd + 1]) << 8);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t e = ifd + 2 + i * 12;
      if ((std::uint8_t(tiff[e]) | (std::uint8_t(tiff[e + 1]) << 8)) == 284) {
        // Tag 0x0112 is 274, Orientation, with the SHORT value 6. Overwriting an entry keeps the
        // count and offsets valid, and the pixels stay readable because PlanarConfiguration
        // defaults to the contiguous layout.
        tiff.replace(e, 12, std::string("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12));
      }
    }
    cases.push_back({channels == 4 ? "TIFF with alpha" : "TIFF", tiff});
  }
  std::string jpeg = encoded(".jpg", marked(3));
  // The segment goes right after the two-byte start marker. Its length counts itself, "Exif" with
  // two zeros, and the 26-byte block: 34, so the high byte is 0.
  jpeg.insert(2, std::string("\xFF\xE1", 2) + char(0) + char(2 + 6 + exif_orientation_block(6).size()) +
                     std::string("Exif\0\0", 6) + exif_orientation_block(6));
  cases.push_back({"JPEG", jpeg});
  for (const Case& c : cases) {
    // OpenCV applies EXIF orientation by itself for IMREAD_COLOR but not for IMREAD_UNCHANGED, so
    // both are tried. Turning twice, or not at all, leaves the image 32 x 16 and fails the size
    // checks.
    for (int flags : {int(cv::IMREAD_UNCHANGED), int(cv::IMREAD_COLOR)}) {
      SCOPED_TRACE(std::string(c.name) + (flags == cv::IMREAD_COLOR ? " colour" : " unchanged"));
      const cv::Mat img = decode_upright(c.bytes, flags);
      ASSERT_EQ(img.cols, 16);
      ASSERT_EQ(img.rows, 32);
      const cv::Point at = red_at(img);
      // Stored rows 0 to 7 become columns 15 down to 8, and stored columns 0 to 7 become rows 0 to
      // 7. The centre is (11.5, 3.5), which red_at cuts to (11, 3).
      EXPECT_NEAR(at.x, 12, 1);
      EXPECT_NEAR(at.y, 4, 1);
    }
  }
}

std::string icc_file(const char* name) { return testing::read_file(std::string("/usr/share/color/icc/colord/") + name); }

TEST(ImageDecode, EmbeddedProfilesAreConvertedIntoSrgb) {
  // AdobeRGB (40, 200, 60) is sRGB (0, 201, 37).
  const cv::Mat adobe(8, 8, CV_8UC4, cv::Scalar(60, 200, 40, 255));
  const std::string png = encoded(".png", adobe);
  const std::string adobe_icc = icc_file("AdobeRGB1998.icc");
  ASSERT_FALSE(adobe_icc.empty());
  // The two zeros end the profile name and give compression method 0; the zlib data follows.
  const std::string tagged = with_png_chunk(png, "iCCP", std::string("Adobe RGB (1998)\0\0", 18) + zlib_stored(adobe_icc));
  EXPECT_EQ(embedded_icc_profile(tagged), adobe_icc);
  for (int flags : {int(cv::IMREAD_UNCHANGED), int(cv::IMREAD_COLOR)}) {
    const cv::Mat img = decode_upright(tagged, flags);
    ASSERT_FALSE(img.empty());
    // Steps by the image's own channel count, as IMREAD_COLOR drops alpha. Channels are in BGR
    // order, so px[2] is red.
    const uchar* px = img.ptr<uchar>(4) + 4 * img.channels();
    EXPECT_NEAR(px[2], 0, 3);
    EXPECT_NEAR(px[1], 201, 3);
    EXPECT_NEAR(px[0], 37, 3);
    if (img.channels() == 4) {
      EXPECT_EQ(px[3], 255);  // alpha kept
    }
  }
  // The same colour through a JPEG's APP2 profile.
  std::string jpeg = encoded(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(60, 200, 40)));
  const std::string app2 = std::string("ICC_PROFILE\0\x01\x01", 14) + adobe_icc;
  // A segment's length field has 16 bits and counts itself. The profile must fit in one segment,
  // which the "1 of 1" bytes in its header declare.
  ASSERT_LT(app2.size() + 2, 65536u);
  jpeg.insert(2, std::string("\xFF\xE2", 2) + char((app2.size() + 2) >> 8) + char((app2.size() + 2) & 0xFF) + app2);
  const cv::Mat j = decode_upright(jpeg, cv::IMREAD_COLOR);
  EXPECT_NEAR(j.at<cv::Vec3b>(8, 8)[1], 201, 4);
  EXPECT_NEAR(j.at<cv::Vec3b>(8, 8)[2], 0, 4);
  // An sRGB profile keeps the numbers exactly; so does none.
  const cv::Mat plain = decode_upright(png, cv::IMREAD_UNCHANGED);
  const std::string srgb = with_png_chunk(png, "iCCP", std::string("sRGB\0\0", 6) + zlib_stored(icc_file("sRGB.icc")));
  // NORM_INF is the largest difference of any sample, so 0 means identical pixels.
  EXPECT_EQ(cv::norm(decode_upright(srgb, cv::IMREAD_UNCHANGED), plain, cv::NORM_INF), 0);
  EXPECT_EQ(plain.at<cv::Vec4b>(4, 4), cv::Vec4b(60, 200, 40, 255));
  // A damaged profile is not applied (and the image still decodes).
  const std::string junk = with_png_chunk(png, "iCCP", std::string("x\0\0", 3) + zlib_stored("not a profile"));
  IccOutcome outcome = IccOutcome::kNone;
  // Called directly to see the outcome, which decode_upright does not return here. Starting from
  // kNone shows that the call itself set kUnusable.
  convert_to_srgb(plain, embedded_icc_profile(junk), &outcome);
  EXPECT_EQ(outcome, IccOutcome::kUnusable);
  EXPECT_EQ(cv::norm(decode_upright(junk, cv::IMREAD_UNCHANGED), plain, cv::NORM_INF), 0);
}

TEST(ImageDecode, UnusableImagesAreNamedBeforeAnyCostlyStep) {
  const std::string good = encoded(".png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 0, 255)));
  EXPECT_EQ(unusable_image_reason(good), "");
  EXPECT_EQ(unusable_image_reason(encoded(".jpg", cv::Mat(10, 10, CV_8UC3, cv::Scalar(9, 9, 9)))), "");
  EXPECT_EQ(unusable_image_reason(encoded(".png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0)))),
            "image too small: 1 x 1 pixels (at least 3 x 3)");
  // Alpha 10 is the highest value still counted as not opaque.
  EXPECT_EQ(unusable_image_reason(encoded(".png", cv::Mat(10, 10, CV_8UC4, cv::Scalar(0, 0, 0, 10)))),
            "the image has no opaque pixel (alpha at most 10 everywhere)");
  // Half the file still holds the declared size, so the size checks pass and only decoding the
  // pixels reveals the damage.
  EXPECT_EQ(unusable_image_reason(good.substr(0, good.size() / 2)), "the PNG data cannot be decoded (truncated or damaged)");
  EXPECT_EQ(unusable_image_reason("GIF89a"), "not a PNG/JPEG/WebP/TIFF/BMP image");
  std::string huge = good;
  // The pixel data no longer fits the header either, yet the size is the reason reported.
  huge.replace(16, 8, std::string("\x00\x00\x27\x10\x00\x00\x27\x11", 8));
  EXPECT_EQ(unusable_image_reason(huge), "image too large: 10000 x 10001 pixels (limit 100000000)");
}

}  // namespace
}  // namespace quorvane::image
