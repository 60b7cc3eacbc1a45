// The strict path grammar and its two writers.

#include "quorvane_tool/mods/simplify_path/path_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "tests/mods/simplify_path/printers.hpp"

namespace quorvane::simplify_path {
namespace {

using ::testing::ElementsAre;

// Pins down which path texts the parser accepts, the exact wording of its refusals, and how
// commands are written back as path data or polygon points. Refusals go through error_of, which
// turns the exception into text so that a table can compare it. Whole messages are compared, so a
// change of wording in the parser has to be matched here.
const std::string kUnsupportedTail = ": 절대좌표 M/L/C/Z만 지원 (H/V/S/Q/T/A·상대좌표 m/l/c·지수표기 미지원)";
// Begins with the quote that closes the token, so the expected texts below end right after the
// token itself.
const std::string kOrphanTail = "': 명령당 좌표그룹 1개만 지원 (implicit repetition 미지원)";

// Catches ValueError alone; another exception type escapes and fails the test. The fixed text for
// a successful parse makes an unexpected success show up as a mismatch.
std::string error_of(const std::string& d) {
  try {
    parse_path_data(d);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "(parsed)";
}

TEST(ParsePathData, AcceptedForms) {
  struct Case {
    std::string d;
    Path expected;
  };
  // A sign or a second decimal point starts a new number, so "1.5.5" is 1.5 and 0.5, and "0-5" is
  // 0 and -5. In "+-1" the stray plus is passed over. Text made of separators alone gives an empty
  // path, not an error.
  const std::vector<Case> cases = {
      {"M 0 0 L 10 0 L 10 10 Z", {{'M', {0, 0}}, {'L', {10, 0}}, {'L', {10, 10}}, {'Z', {}}}},
      {"M0-5L.5.5Z", {{'M', {0, -5}}, {'L', {0.5, 0.5}}, {'Z', {}}}},
      {"M 0,0 L 10,0", {{'M', {0, 0}}, {'L', {10, 0}}}},
      {"M 0 0 Z z", {{'M', {0, 0}}, {'Z', {}}, {'z', {}}}},
      {"M 0 0 L -.50 1", {{'M', {0, 0}}, {'L', {-0.5, 1}}}},
      {"M 5. 2 L +-1 3", {{'M', {5, 2}}, {'L', {-1, 3}}}},
      {"M 1.5.5 C 1 2 3 4 5 6", {{'M', {1.5, 0.5}}, {'C', {1, 2, 3, 4, 5, 6}}}},
      {"", {}},
      {" , ,\t\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_path_data(c.d), c.expected) << c.d;
}

TEST(ParsePathData, RefusalsCarryExactTexts) {
  struct Case {
    std::string d;
    std::string message;
  };
  // Exponents are refused through the letter check, since the "e" in "1e3" counts as an unknown
  // command. A command's numbers are counted up to the next letter: the C before Z has 4 of its 6.
  // Four hundred nines exceed the largest double, about 1.8e308.
  const std::vector<Case> cases = {
      {"m 0 0", "unsupported path command(s) ['m']" + kUnsupportedTail},
      {"M 1e3 0", "unsupported path command(s) ['e']" + kUnsupportedTail},
      {"M 0 0 H 10 V 5 h 1", "unsupported path command(s) ['H', 'V', 'h']" + kUnsupportedTail},
      // The letter check comes before any token: a bad letter late refuses the path.
      {"M 0 0 L 10 0 20 0 A 1", "unsupported path command(s) ['A']" + kUnsupportedTail},
      {"M 0 0 L 10 0 20 0", "orphan number token '20" + kOrphanTail},
      {"5 M 0 0", "orphan number token '5" + kOrphanTail},
      {"M 0 0 Z 5", "orphan number token '5" + kOrphanTail},
      {"M 0 0 L 1 2 -.50", "orphan number token '-.50" + kOrphanTail},
      {"M 10", "incomplete params for 'M': got 1, need 2"},
      {"M 0 0 C 1 2 3 4 Z", "incomplete params for 'C': got 4, need 6"},
      {"M 0 0 L", "incomplete params for 'L': got 0, need 2"},
      {"M " + std::string(400, '9') + " 0", "coordinate out of range: '" + std::string(400, '9') + "'"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.d), c.message) << c.d;
}

TEST(ParsePathData, RefusesAPathOfAMillionSegments) {
  std::string d = "M 0 0";
  // The text grows to about 6 million characters, 6 for each segment, so one reservation spares
  // the repeated regrowth.
  d.reserve(8'000'000);
  for (int i = 0; i < 1'000'000; ++i) d += " L 1 " + std::to_string(i % 10);
  // The input holds 1,000,001 commands, ten times the limit that the message names.
  EXPECT_EQ(error_of(d), "path data too long: more than 100000 commands");
}

TEST(CoordinateText, RoundsHalfEvenAndWritesShortest) {
  // Rounding works on the stored binary value. 0.0625 is an exact tie and goes to the even digit,
  // 0.062, while 1.0005 is stored slightly below the tie and drops to 1.0. The sign survives
  // rounding to zero, and large values switch to exponent form.
  const std::vector<std::pair<double, std::string>> cases = {
      {10.0, "10.0"},  {30.12345, "30.123"}, {0.0005, "0.001"}, {1.0005, "1.0"},  {0.0625, "0.062"},
      {-0.0004, "-0.0"}, {1e16, "1e+16"},     {1.5e16, "1.5e+16"}, {0.5, "0.5"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(coordinate_text(v), text) << v;
  // The second argument is the number of decimals; with the 3 used above, this value would round
  // to zero.
  EXPECT_EQ(coordinate_text(0.00001, 6), "1e-05");
}

TEST(CommandsToPathString, WritesLettersAsStored) {
  // Rounding to three decimals applies to the written text, and whole numbers still carry their
  // ".0".
  EXPECT_EQ(commands_to_path_string({{'M', {10, 20}}, {'L', {30.12345, 40}}, {'Z', {}}}), "M 10.0 20.0 L 30.123 40.0 Z");
  EXPECT_EQ(commands_to_path_string({{'M', {-0.0004, 1}}, {'z', {}}}), "M -0.0 1.0 z");
  EXPECT_EQ(commands_to_path_string({}), "");
}

TEST(CommandsToPolygonPoints, OneTextPerSubpathOfThreePoints) {
  // The second subpath has two points, too few for a polygon, so it yields no text at all.
  EXPECT_THAT(commands_to_polygon_points({{'M', {0, 0}},
                                          {'L', {10, 0}},
                                          {'L', {10, 10}},
                                          {'Z', {}},
                                          {'M', {20, 20}},
                                          {'L', {30, 20}},
                                          {'Z', {}}}),
              ElementsAre("0.0,0.0 10.0,0.0 10.0,10.0"));
  // An unclosed subpath counts; a lone first point is dropped.
  EXPECT_THAT(commands_to_polygon_points({{'M', {0, 0}}, {'L', {1, 0}}, {'L', {1, 1}}, {'L', {0, 1}}}),
              ElementsAre("0.0,0.0 1.0,0.0 1.0,1.0 0.0,1.0"));
  // A new M ends the previous subpath even without a Z, which leaves (0,0) alone and dropped.
  EXPECT_THAT(commands_to_polygon_points({{'M', {0, 0}}, {'M', {5, 5}}, {'L', {6, 5}}, {'L', {6, 6}}}),
              ElementsAre("5.0,5.0 6.0,5.0 6.0,6.0"));
  // Nothing is merged: a point reached twice is written twice; C adds nothing.
  EXPECT_THAT(commands_to_polygon_points(
                  {{'M', {0, 0}}, {'C', {1, 1, 2, 2, 3, 3}}, {'L', {4, 0}}, {'L', {4, 4}}, {'L', {0, 0}}, {'z', {}}},
                  1),
              ElementsAre("0.0,0.0 4.0,0.0 4.0,4.0 0.0,0.0"));
}

}  // namespace
}  // namespace quorvane::simplify_path
