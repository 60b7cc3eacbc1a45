// The placement match of a layered sticker PDF, the pixel mapping and the
// page content of a resized sticker.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quorvane_tool/mods/resize_diecut/image_placement.hpp"
#include "quorvane_tool/mods/resize_diecut/resized_pdf.hpp"

namespace quorvane::resize_diecut {
namespace {

TEST(ImagePlacement, FindsTheSixNumbersBeforeTheImage) {
  struct Case {
    const char* content;
    std::optional<std::array<const char*, 6>> expected;
  } cases[] = {
      {"100.0000 0 0 200.0000 10.0000 20.0000 cm\n/ImgData Do", {{"100.0000", "0", "0", "200.0000", "10.0000", "20.0000"}}},
      {"q\n/OC /oc0 BDC\n1 2 m\n3 4 l\nh W n\n5 0 0 6 7 8 cm\n/ImgData Do\nEMC", {{"5", "0", "0", "6", "7", "8"}}},
      // A graphics-state name between cm and the image stops that match.
      {"1 0 0 1 0 0 cm /GS0 gs /ImgData Do", std::nullopt},
      // An exponent is no part of the token class: the match starts after it.
      {"1e2 0 0 1 0 0 cm /ImgData Do", {{"2", "0", "0", "1", "0", "0"}}},
      // Of two cm lines right before the image, the first one.
      {"1 0 0 1 5 5 cm\n2 0 0 2 0 0 cm\n/ImgData Do", {{"1", "0", "0", "1", "5", "5"}}},
      {"1 0 0 1 5 5 cmx /ImgData Do", std::nullopt},
      {"-.5 0 0 5. 1 1 cm\n/ImgData  Do", {{"-.5", "0", "0", "5.", "1", "1"}}},
      {"1 0 0 1 0 0 cm /Other Do", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto got = find_image_placement(c.content);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    for (int i = 0; i < 6; ++i) EXPECT_EQ((*got)[i], (*c.expected)[i]);
  }
}

TEST(ResizedPage, PixelMappingAndContentLines) {
  ResizedSticker s;
  s.cm = {200, 0, 0, 100, 10, 20};
  s.mapping = PixelMapping{1, 1, 400, 200, 200, 100, 10, 20, 5, 7};
  const pdf::Point a = s.mapping.map(0, 0);
  const pdf::Point b = s.mapping.map(400, 200);
  EXPECT_DOUBLE_EQ(a.x, 15);
  EXPECT_DOUBLE_EQ(a.y, 127);
  EXPECT_DOUBLE_EQ(b.x, 215);
  EXPECT_DOUBLE_EQ(b.y, 27);
  EXPECT_EQ(page_content(s, false),
            "q\n/OC /oc0 BDC\n200.000000 0.000000 0.000000 100.000000 15.000000 27.000000 cm\n/ImgData Do\nEMC\nQ\n"
            "q\n/OC /oc2 BDC\n/Cut Do\nEMC\nQ");
  s.mapping = PixelMapping{1, 1, 1000, 500, 200, 100, 10, 20, 5, 7};
  s.mask_coords = {{100, 50}, {-0.00001, 0}};
  const std::string with_clip = page_content(s, true);
  EXPECT_EQ(with_clip.substr(0, 59), "q\n/OC /oc0 BDC\n35.0000 117.0000 m\n15.0000 127.0000 l\nh W n\n");
  EXPECT_NE(with_clip.find("q\n/OC /oc1 BDC\n/KissCut Do\nEMC\nQ\nq\n/OC /oc2 BDC\n/Cut Do\nEMC\nQ"), std::string::npos);
  EXPECT_EQ(with_clip.back(), 'Q');
}

}  // namespace
}  // namespace quorvane::resize_diecut
