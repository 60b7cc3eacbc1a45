/*
 * Checks how split_by_layer cuts a content stream into pieces, one for each stretch inside or
 * outside an /OC block. Each content string is parsed, split and written back by split_texts, so
 * an expected value shows the exact operators of a piece, including the earlier state repeated in
 * front of its drawing. Two tables run through expect_cases, one with default options and one with
 * kAll; the remaining tests follow the carried state through longer streams and check the has_ocg
 * flag. The tests share constants and helpers but no mutable state, so their order does not
 * matter.
 */
#include "quorvane_tool/pdf/layer_split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/pdf/content_writer.hpp"

namespace quorvane::pdf {
namespace {

using Pieces = std::vector<std::pair<std::string, std::string>>;  // property name ("" unlayered), ops

// Reduces each piece to plain strings so that whole results compare with one ==. The order of
// pieces counts; the spacing of the input does not, because unparse_content puts each operator on
// its own line.
Pieces split_texts(const std::string& content, const LayerSplitOptions& options) {
  Pieces out;
  for (const LayerPiece& p : split_by_layer(parse_content(content), options).pieces) {
    out.emplace_back(p.prop_name, unparse_content(p.ops));
  }
  return out;
}

// Every option on: blank layers kept, flat layer state, any property operand.
constexpr LayerSplitOptions kAll{.keep_blank_layers = true, .flat_layer_prefix = true, .any_property_operand = true};

// An empty `expected` means that the split gives no piece at all, as for "/OC BDC 0 g EMC" with
// every option on.
struct Case {
  const char* what;
  std::string content;
  Pieces expected;
};

// Uses EXPECT_EQ, so a failing case is reported under its `what` text and the later cases still
// run.
void expect_cases(const std::vector<Case>& cases, const LayerSplitOptions& options) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(split_texts(c.content, options), c.expected);
  }
}

// By default a name operand is needed to open a layer, and a block that paints nothing gives no
// piece. Its state still counts: "/OC /A BDC 1 g EMC 0 0 1 1 re f" loses the block, yet the
// unlayered piece starts with "1 g". Each piece must balance its own q and Q, so an open level is
// repeated as q and closed with an added Q.
TEST(LayerSplit, DefaultRules) {
  // State crosses block borders in both directions. In the case with blocks A and B, "0 1 0 rg"
  // from before A is repeated at the head of A, then "1 0 0 rg" set inside A replaces it for the
  // unlayered piece and for B. Without this the later pieces would paint in the wrong colour.
  expect_cases(
      {
          {"a block that leaves a q open is closed", "q /OC /MC0 BDC q 0 0 1 1 re f EMC Q",
           {{"/MC0", "q\nq\n0 0 1 1 re\nf\nQ\nQ\n"}}},
          {"a Q inside the block restores the outer state", "q /OC /MC0 BDC 0 0 1 1 re f Q EMC",
           {{"/MC0", "q\n0 0 1 1 re\nf\nQ\n"}}},
          {"nested marked content does not end the layer",
           "/OC /MC0 BDC /Span BMC 0 0 1 1 re f EMC 2 2 1 1 re f EMC",
           {{"/MC0", "/Span BMC\n0 0 1 1 re\nf\nEMC\n2 2 1 1 re\nf\n"}}},
          {"a nested layer stays inside its outer block",
           "/OC /A BDC 0 0 1 1 re f /OC /B BDC 2 2 1 1 re f EMC 4 4 1 1 re f EMC",
           {{"/A", "0 0 1 1 re\nf\n/OC /B BDC\n2 2 1 1 re\nf\nEMC\n4 4 1 1 re\nf\n"}}},
          {"drawing before, between and after blocks is kept in order",
           "0 1 0 rg 0 0 9 9 re f /OC /A BDC 1 0 0 rg 1 1 1 1 re f EMC 3 3 1 1 re f /OC /B BDC 5 5 1 1 re f EMC",
           {{"", "0 1 0 rg\n0 0 9 9 re\nf\n"},
            {"/A", "0 1 0 rg\n1 0 0 rg\n1 1 1 1 re\nf\n"},
            {"", "1 0 0 rg\n3 3 1 1 re\nf\n"},
            {"/B", "1 0 0 rg\n5 5 1 1 re\nf\n"}}},
          {"transformation and clip set before a block reach it",
           "q 2 0 0 2 10 0 cm 0 0 50 50 re W n 0.5 w /OC /A BDC 0 0 1 1 re S EMC Q",
           {{"/A", "q\n2 0 0 2 10 0 cm\n0 0 50 50 re\nW\nn\n0.5 w\n0 0 1 1 re\nS\nQ\n"}}},
          {"state of closed q levels is not repeated", "q 1 0 0 rg Q /OC /A BDC 0 0 1 1 re f EMC",
           {{"/A", "0 0 1 1 re\nf\n"}}},
          {"a block never closed keeps its drawing", "/OC /A BDC 0 0 1 1 re f", {{"/A", "0 0 1 1 re\nf\n"}}},
          {"stretches that draw nothing are left out",
           "q 1 0 0 1 5 5 cm /OC /A BDC 0 0 1 1 re f EMC Q /Span BMC EMC",
           {{"/A", "q\n1 0 0 1 5 5 cm\n0 0 1 1 re\nf\nQ\n"}}},
          {"a block opened inside text stays text", "BT /F1 12 Tf /OC /A BDC (x) Tj EMC ET",
           {{"/A", "/F1 12 Tf\nBT\n(x) Tj\nET\n"}}},
          {"a layer block that draws nothing is left out", "/OC /A BDC 1 g EMC 0 0 1 1 re f",
           {{"", "1 g\n0 0 1 1 re\nf\n"}}},
          {"an /OC BDC with a dictionary operand is ordinary marked content",
           "/OC << /Type /OCMD >> BDC 0 0 1 1 re f EMC", {{"", "/OC << /Type /OCMD >> BDC\n0 0 1 1 re\nf\nEMC\n"}}},
          {"a q left open inside a block still holds for what follows",
           "q /OC /A BDC q 2 0 0 2 0 0 cm EMC 0 0 1 1 re f Q Q",
           {{"", "q\nq\n2 0 0 2 0 0 cm\n0 0 1 1 re\nf\nQ\nQ\n"}}},
      },
      {});
}

// Here blank blocks become pieces too: of two /A blocks with "1 g" and "0 g", the second piece
// reads "1 g", "0 g", the carried state followed by its own operator. A dictionary operand also
// opens a layer, and its text becomes the property name.
TEST(LayerSplit, AllOptions) {
  expect_cases(
      {
          {"nothing layered", "0 0 10 10 re f", {{"", "0 0 10 10 re\nf\n"}}},
          {"a q opened in the block is closed", "/OC /L0 BDC q 1 0 0 1 5 5 cm 0 0 10 10 re f EMC",
           {{"/L0", "q\n1 0 0 1 5 5 cm\n0 0 10 10 re\nf\nQ\n"}}},
          {"a restore of the outer state with nothing drawn after it is dropped",
           "q /OC /L0 BDC 1 0 0 rg Q EMC Q", {{"/L0", "1 0 0 rg\n"}}},
          {"blocks that draw nothing are kept; repeated names give one piece each",
           "/OC /A BDC 1 g EMC /OC /A BDC 0 g EMC", {{"/A", "1 g\n"}, {"/A", "1 g\n0 g\n"}}},
          {"an /OC BDC without a property is ordinary marked content", "/OC BDC 0 g EMC", {}},
          {"nested marked content stays", "/OC /L0 BDC /Artifact BMC 0 0 1 1 re f EMC 0 0 2 2 re f EMC",
           {{"/L0", "/Artifact BMC\n0 0 1 1 re\nf\nEMC\n0 0 2 2 re\nf\n"}}},
          {"a block never closed keeps its drawing", "/OC /L0 BDC q 0 0 1 1 re f", {{"/L0", "q\n0 0 1 1 re\nf\nQ\n"}}},
          {"a dictionary operand opens a layer", "/OC << /Type /OCMD >> BDC 0 0 1 1 re f EMC",
           {{"<< /Type /OCMD >>", "0 0 1 1 re\nf\n"}}},
          // What the block draws after restoring the outer state is drawn in
          // that state, not in the transformation it restored.
          {"a block that draws after restoring the outer state keeps its levels",
           "q 2 0 0 2 0 0 cm /OC /L BDC 0 0 1 1 re f Q 5 5 1 1 re f EMC",
           {{"/L", "q\n2 0 0 2 0 0 cm\n0 0 1 1 re\nf\nQ\n5 5 1 1 re\nf\n"}}},
          {"a block opened inside text stays text", "BT /F1 12 Tf /OC /A BDC (x) Tj EMC ET",
           {{"/A", "/F1 12 Tf\nBT\n(x) Tj\nET\n"}}},
      },
      kAll);
}

// Follows one stream through five pieces. Layer pieces get the outer cm and clip flat, without q
// and Q, while the unlayered pieces under the same options keep their levels.
TEST(LayerSplit, OuterStateAndDrawingBetweenBlocks) {
  // A background, a transformation and a clip set before the first block,
  // text between the blocks, a mark after the last one; flat layer state.
  const Pieces pieces = split_texts(
      "1 0 0 rg 0 0 100 50 re f q 2 0 0 2 0 0 cm 0 0 40 20 re W n "
      "/OC /Design BDC 0 0 1 rg 0 0 10 10 re f EMC "
      "BT /F1 5 Tf (x) Tj ET /OC /Cut BDC 0 0 5 5 re S EMC Q 9 9 1 1 re f",
      kAll);
  // The font set inside BT in the third piece outlives ET, so /Cut repeats "/F1 5 Tf" without a
  // text object. The last mark is painted after the outer Q: its piece repeats the whole level and
  // closes it before "9 9 1 1 re", which leaves the mark unscaled and unclipped, with just "1 0 0
  // rg" in force.
  const Pieces expected = {
      {"", "1 0 0 rg\n0 0 100 50 re\nf\nq\n2 0 0 2 0 0 cm\n0 0 40 20 re\nW\nn\nQ\n"},
      {"/Design", "1 0 0 rg\n2 0 0 2 0 0 cm\n0 0 40 20 re\nW\nn\n0 0 1 rg\n0 0 10 10 re\nf\n"},
      {"", "1 0 0 rg\nq\n2 0 0 2 0 0 cm\n0 0 40 20 re\nW\nn\n0 0 1 rg\nBT\n/F1 5 Tf\n(x) Tj\nET\nQ\n"},
      {"/Cut", "1 0 0 rg\n2 0 0 2 0 0 cm\n0 0 40 20 re\nW\nn\n0 0 1 rg\n/F1 5 Tf\n0 0 5 5 re\nS\n"},
      {"", "1 0 0 rg\nq\n2 0 0 2 0 0 cm\n0 0 40 20 re\nW\nn\n0 0 1 rg\n/F1 5 Tf\nQ\n9 9 1 1 re\nf\n"},
  };
  EXPECT_EQ(pieces, expected);
}

TEST(LayerSplit, RepeatedStateKeepsTheLastSettingInOrder) {
  // A later setting replaces the one it overrides, in place of growing the
  // state; a gs that may set the line width stays after the w before it.
  const Pieces pieces = split_texts(
      "1 0 0 rg 0 1 0 rg 0.5 w 2 w 1 w /GS0 gs /CS0 cs 0.2 scn 0.7 scn 0 G /CS1 CS 1 SCN "
      "/OC /A BDC 0 0 1 1 re B EMC",
      {});
  // Three w operators shrink to "1 w", still ahead of the gs. Both rg settings vanish because cs
  // sets a new fill colour space, and "0 G" goes the same way through CS. The cs must stay before
  // "0.7 scn", whose operand is read in that colour space.
  const Pieces expected = {{"/A", "1 w\n/GS0 gs\n/CS0 cs\n0.7 scn\n/CS1 CS\n1 SCN\n0 0 1 1 re\nB\n"}};
  EXPECT_EQ(pieces, expected);
}

TEST(LayerSplit, LayeredOnlyWithABlock) {
  struct Flag {
    const char* content;
    bool by_default;
    bool with_all;
  };
  // The dictionary operand in the last row counts as a layer only when any_property_operand is on.
  const Flag flags[] = {
      {"0 0 1 1 re f /Span BMC EMC", false, false},
      {"/OC /A BDC 0 0 1 1 re f EMC", true, true},
      {"/OC /A BDC 0 g EMC 0 0 1 1 re f", false, true},  // the only block draws nothing
      {"/OC << >> BDC 0 0 1 1 re f EMC", false, true},
  };
  for (const Flag& f : flags) {
    SCOPED_TRACE(f.content);
    // Leaves out the options argument, so the default argument is tested as well.
    EXPECT_EQ(split_by_layer(parse_content(f.content)).has_ocg, f.by_default);
    EXPECT_EQ(split_by_layer(parse_content(f.content), kAll).has_ocg, f.with_all);
  }
}

}  // namespace
}  // namespace quorvane::pdf
