// The layer-block rewrite of one content stream, the spot colour space and
// the command line's CMYK text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "quorvane_tool/mods/add_spot_color/command_line.hpp"
#include "quorvane_tool/mods/add_spot_color/spot_colour.hpp"
#include "quorvane_tool/mods/add_spot_color/stream_patch.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::add_spot_color {
namespace {

const std::string kRun = "/SpotColor1 CS\n/SpotColor1 cs\n1.0000 SCN\n1.0000 scn";

std::optional<std::string> patch(const std::string& s, double tint = 1.0) {
  return patch_stream_with_spot(s, "/MC0", "/SpotColor1", tint);
}

TEST(StreamPatch, OneOperatorPerLineComesOutAsLines) {
  const std::string in = "q\n/OC /MC0 BDC\n0 0 1 rg\n10 10 40 40 re\nf\n1 0 0 RG\n5 w\n0 0 m 9 9 l S\nEMC\nQ\n";
  // The colour is set before each path begins (never between a path's
  // construction and its painting), once where nothing came between.
  EXPECT_EQ(patch(in), "q\n/OC /MC0 BDC\n" + kRun + "\n10 10 40 40 re\nf\n5 w\n" + kRun + "\n0 0 m 9 9 l S\nEMC\nQ\n");
  EXPECT_EQ(colour_run("/S", 0.03125), "/S CS\n/S cs\n0.0312 SCN\n0.0312 scn");
  // No block of the name: nothing to do.
  EXPECT_EQ(patch("q 0 0 1 rg 0 0 9 9 re f Q"), std::nullopt);
  EXPECT_EQ(patch("/OC /MC00 BDC 0 0 9 9 re f EMC"), std::nullopt);
  EXPECT_EQ(patch(""), std::nullopt);
}

// PDF allows no colour operator inside a path object (between its first
// construction operator and the operator that paints or ends it): every
// path in a block is painted in the spot colour, set before it begins.
TEST(StreamPatch, ColourIsSetBeforeThePathBegins) {
  const char* cases[] = {
      "/OC /MC0 BDC\n0 0 m\n10 0 l\n10 10 l\nh\nS\nEMC",
      "/OC /MC0 BDC 1 0 0 RG 0 0 m 10 0 l 10 10 l h S 0 0 1 rg 5 5 9 9 re f EMC",
      "/OC /MC0 BDC\nq 0 0 m 5 5 10 10 15 0 c h W n\n0 0 0 1 K\n0 0 m 10 10 l S\nQ\nEMC",
      "q\n/OC /MC0 BDC\n1 0 0 1 5 5 cm\n0 0 m\n0 0 1 rg\n10 0 l\nB*\nEMC\nQ",
  };
  const auto is_colour = [](const std::string& op) {
    return op == "CS" || op == "cs" || op == "SCN" || op == "scn" || op == "SC" || op == "sc" || op == "RG" ||
           op == "rg" || op == "G" || op == "g" || op == "K" || op == "k";
  };
  const auto is_construction = [](const std::string& op) {
    return op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h" || op == "re";
  };
  const auto ends_path = [](const std::string& op) {
    return op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" || op == "b" ||
           op == "b*" || op == "n";
  };
  for (const char* in : cases) {
    SCOPED_TRACE(in);
    const std::optional<std::string> out = patch(in);
    ASSERT_TRUE(out);
    bool in_path = false;
    bool spot_set = false;
    for (const pdf::Instruction& ins : pdf::parse_content(*out)) {
      if (is_construction(ins.op) || ins.op == "W" || ins.op == "W*") {
        in_path = true;
      } else if (ends_path(ins.op)) {
        // Painted in the spot colour, set before the path.
        if (ins.op != "n") {
          EXPECT_TRUE(spot_set) << *out;
        }
        in_path = false;
      } else if (is_colour(ins.op)) {
        EXPECT_FALSE(in_path) << "colour operator " << ins.op << " inside a path:\n" << *out;
        // Only the run's operators are left inside the block.
        EXPECT_TRUE(ins.op == "CS" || ins.op == "cs" || ins.op == "SCN" || ins.op == "scn") << *out;
        if (ins.op == "scn") spot_set = true;
      }
    }
  }
}

// Content that is not written one operator per line: every block is still
// recoloured and nothing around the colour operators is lost.
TEST(StreamPatch, TokensNotLines) {
  struct Case {
    const char* name;
    std::string in;
  } cases[] = {
      {"single line", "q /OC /MC0 BDC 0 0 1 rg 10 10 40 40 re f EMC Q"},
      {"CR only", "q\r/OC /MC0 BDC\r0 0 1 rg\r10 10 40 40 re\rf\rEMC\rQ"},
      {"colour and path on one line", "/OC /MC0 BDC\n0 0 1 rg 10 10 40 40 re f\nEMC"},
      {"nested marked content", "/OC /MC0 BDC\n/Span BMC\nEMC\n0 0 1 rg\n10 10 40 40 re f\nEMC"},
      {"EMC on the opening line", "/OC /MC0 BDC 0 0 9 9 re f EMC\n0 0 1 rg\n10 10 40 40 re f"},
      {"strings and inline image", "/OC /MC0 BDC\nBT /F1 9 Tf (EMC 1 0 0 rg S) Tj ET\nBI /W 1 /H 1 /CS /G /BPC 8 ID \x01 rg\nEI\n10 10 40 40 re f\nEMC"},
      {"gs kept", "/OC /MC0 BDC\n/GS0 gs\n0.5 g\n10 10 40 40 re f\nEMC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> out = patch(c.in);
    ASSERT_TRUE(out);
    const std::vector<pdf::Instruction> before = pdf::parse_content(c.in);
    const std::vector<pdf::Instruction> after = pdf::parse_content(*out);
    // Inside the block: no colour operator but the run's; everything else
    // in the same order as before.
    std::vector<std::string> kept_before, kept_after;
    int depth_b = 0;
    for (const auto& ins : before) {
      const bool colour = ins.op == "rg" || ins.op == "RG" || ins.op == "g" || ins.op == "G" || ins.op == "k" || ins.op == "K";
      if (ins.op == "BDC" || ins.op == "BMC") ++depth_b;
      if (!(colour && depth_b > 0)) kept_before.push_back(ins.op);
      if (ins.op == "EMC") --depth_b;
    }
    for (const auto& ins : after) {
      if (ins.op == "CS" || ins.op == "cs" || ins.op == "SCN" || ins.op == "scn") continue;
      kept_after.push_back(ins.op);
    }
    EXPECT_EQ(kept_after, kept_before);
    // Every painting operator inside the block follows a run.
    int depth = 0;
    bool coloured = false;
    for (const auto& ins : after) {
      if (ins.op == "BDC" || ins.op == "BMC") ++depth;
      if (ins.op == "EMC") --depth;
      if (ins.op == "scn") coloured = true;
      if (depth > 0 && (ins.op == "f" || ins.op == "S")) {
        EXPECT_TRUE(coloured) << *out;
        coloured = false;
      }
      if (depth == 0 && (ins.op == "f" || ins.op == "S")) {
        EXPECT_FALSE(coloured) << *out;
      }
    }
  }
  // Outside the block, bytes pass unchanged: the EMC on the opening line
  // ended it, so the blue fill after it keeps its colour.
  const std::string tail = "\n0 0 1 rg\n10 10 40 40 re f";
  EXPECT_TRUE(patch("/OC /MC0 BDC 0 0 9 9 re f EMC" + tail)->ends_with(tail));
  // Inline image data passes byte for byte.
  const std::string image = "BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 rg\nEI";
  EXPECT_NE(patch("/OC /MC0 BDC\n" + image + "\nEMC")->find(image), std::string::npos);
}

TEST(SpotColour, SeparationAndFreeResourceNames) {
  std::shared_ptr<QPDF> doc = pdf::new_document();
  QPDFObjectHandle cs = create_spot_colorspace(*doc, "Cut Contour", {0, 1, 0, 0});
  ASSERT_TRUE(cs.isIndirect());
  EXPECT_EQ(cs.getArrayItem(0).getName(), "/Separation");
  EXPECT_EQ(cs.getArrayItem(1).getName(), "/Cut Contour");
  QPDFObjectHandle fn = cs.getArrayItem(3);
  EXPECT_TRUE(fn.isIndirect());
  EXPECT_EQ(fn.getKey("/C1").unparse(), "[ 0 1 0 0 ]");
  EXPECT_EQ(fn.getKey("/N").unparse(), "1.0");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(create_spot_colorspace(*doc, "X", {0, 1, 0}), std::exception);
  EXPECT_THROW(create_spot_colorspace(*doc, "X", {0, 1, 0, 0, 0}), std::exception);
  EXPECT_THROW(create_spot_colorspace(*doc, "X", {0, nan, 0, 0}), std::exception);

  // A /SpotColor1 the page already uses for something else keeps it.
  QPDFObjectHandle other = doc->makeIndirectObject(QPDFObjectHandle::parse("[/Separation /Other /DeviceCMYK 0]"));
  QPDFObjectHandle shared = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
  shared.replaceKey("/SpotColor1", other);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/ColorSpace", shared);
  EXPECT_EQ(ensure_colorspace(resources, cs), "/SpotColor2");
  EXPECT_EQ(ensure_colorspace(resources, cs), "/SpotColor2");
  EXPECT_FALSE(shared.hasKey("/SpotColor2"));  // the shared dictionary is not changed
  EXPECT_TRUE(resources.getKey("/ColorSpace").getKey("/SpotColor1").isSameObjectAs(other));
  QPDFObjectHandle bare = QPDFObjectHandle::newDictionary();
  EXPECT_EQ(ensure_colorspace(bare, cs), "/SpotColor1");

  EXPECT_EQ(to_text(QPDFObjectHandle::newUnicodeString("칼선")), "칼선");
  EXPECT_EQ(to_text(QPDFObjectHandle::newName("/OCG")), "/OCG");
  EXPECT_EQ(to_text(QPDFObjectHandle::newInteger(3)), std::nullopt);
}

TEST(CommandLineCmyk, FourFractions) {
  EXPECT_EQ(parse_cmyk("0,1,0,0"), (std::vector<double>{0, 1, 0, 0}));
  EXPECT_EQ(parse_cmyk(" 0 , 1 ,0, 1e-1 "), (std::vector<double>{0, 1, 0, 0.1}));
  EXPECT_EQ(parse_cmyk("1,1,1,1"), (std::vector<double>{1, 1, 1, 1}));
  for (const char* four_pieces : {"0,1,0", "0,1,0,0,0", ""}) {
    EXPECT_THAT([&] { parse_cmyk(four_pieces); },
                ::testing::ThrowsMessage<ArgumentError>(::testing::HasSubstr("'C,M,Y,K'")))
        << four_pieces;
  }
  for (const char* range : {"0,100,0,0", "-0.1,0,0,0", "nan,0,0,0", "inf,0,0,0"}) {
    EXPECT_THAT([&] { parse_cmyk(range); },
                ::testing::ThrowsMessage<ArgumentError>(::testing::HasSubstr("0~1")))
        << range;
  }
  EXPECT_THROW(parse_cmyk("0,1,,0"), ValueError);
  EXPECT_THROW(parse_cmyk("2,x,0,0"), ValueError);
}

}  // namespace
}  // namespace quorvane::add_spot_color
