/*
 * Covers numbers in text both ways: finding tokens in loose text such as path data, parsing one
 * whole piece, and writing doubles as fixed, trimmed or rounded values. The finder skips whatever
 * is not a number, while the parser refuses the whole piece. Many rounding cases sit on or right
 * beside a tie, because the stored binary value decides and not the decimal written in the source.
 */
#include "quorvane_tool/core/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(NumberTokens, LeftmostLongestWithoutOverlap) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  // Numbers may touch, as in path data: in 1.5.5 the first token stops at the second point, which
  // then starts .5, and in 10-5 the minus starts a new token.
  const std::vector<Case> cases = {
      {"1.5.5", {"1.5", ".5"}},
      {"10-5", {"10", "-5"}},
      {"2.", {"2"}},            // a point needs a digit after it
      {"1e", {"1"}},            // an exponent needs digits
      {"1e+", {"1"}},
      {"1e5x", {"1e5"}},
      {"-.5e-3", {"-.5e-3"}},
      {"+-5", {"-5"}},          // a sign without a number is skipped
      {"e5", {"5"}},
      {"1.e5", {"1", "5"}},
      {"M10,20L30 40Z", {"10", "20", "30", "40"}},
      {"C 0 -5 10 -5 10 0", {"0", "-5", "10", "-5", "10", "0"}},
      {"007.50E02", {"007.50E02"}},
      {"..5", {".5"}},
      {"", {}},
      {"MLZ -", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    std::size_t pos = 0;
    while (auto tok = find_number(c.text, pos)) {
      got.push_back(c.text.substr(tok->begin, tok->end - tok->begin));
      EXPECT_EQ(tok->value, number_token_value(got.back()));
      // Going on from the token's end keeps tokens from overlapping and moves the loop forward.
      pos = tok->end;
    }
    EXPECT_EQ(got, c.tokens);
  }
}

TEST(NumberTokens, ValuesIncludingOutOfRange) {
  EXPECT_EQ(scan_numbers("M 1e-3 +2 -.25 1E2"), (std::vector<double>{0.001, 2.0, -0.25, 100.0}));
  EXPECT_EQ(number_token_value("0.1"), 0.1);
  EXPECT_EQ(number_token_value("1e999"), std::numeric_limits<double>::infinity());
  // Too large a value becomes an infinity with its sign, not an error.
  EXPECT_EQ(number_token_value("-123.4e400"), -std::numeric_limits<double>::infinity());
  double tiny = number_token_value("-0.0001e-400");
  EXPECT_EQ(tiny, 0.0);
  // Negative zero equals 0.0, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(tiny));
  // Zero digits stay zero however large the exponent is.
  EXPECT_EQ(number_token_value("0.00000e999"), 0.0);
  EXPECT_EQ(number_token_value("5e-324"), 5e-324);
}

TEST(ParseDecimal, WholePieceOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Unlike the token finder, this accepts a point with no digit after it: "-5." is -5, while the
  // finder reads "2." as 2 and leaves the point. Blanks are not trimmed, and the words inf and nan
  // are no numbers here.
  const Case cases[] = {
      {"5", 5.0},      {"-5.", -5.0},  {".5", 0.5},      {"+.5", 0.5},   {"5.e2", 500.0},
      {"-1.5E+3", -1500.0}, {".", std::nullopt}, {"1e", std::nullopt}, {"1,5", std::nullopt},
      {"m0", std::nullopt}, {"0l50", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"1_0", std::nullopt}, {"", std::nullopt}, {" 5", std::nullopt}, {"1.2.3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_decimal(c.text), c.value);
  }
}

TEST(FormatFixed, CorrectlyRoundedWithNegativeZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // A negative value that rounds to zero keeps its sign, large values never switch to exponent
  // form, and with 0 decimals there is no point.
  const Case cases[] = {
      {0.0, 6, "0.000000"},
      {-0.0, 6, "-0.000000"},
      {-1e-9, 6, "-0.000000"},
      {5e-7, 6, "0.000000"},      // just below the half: 4.99999...e-07
      {1.0000005, 6, "1.000001"}, // binary value just above the tie
      {1.0000025, 6, "1.000002"}, // binary value just below the tie
      {0.125, 2, "0.12"},         // exact ties go to the even digit
      {0.375, 2, "0.38"},
      {0.03125, 4, "0.0312"},
      {-12.5, 0, "-12"},
      {1e20, 6, "100000000000000000000.000000"},
      {1e-7, 6, "0.000000"},
      {123.456789012, 4, "123.4568"},
      {-10.0, 6, "-10.000000"},
      {std::numeric_limits<double>::quiet_NaN(), 6, "nan"},
      {std::numeric_limits<double>::infinity(), 6, "inf"},
      {-std::numeric_limits<double>::infinity(), 4, "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.text);
  }
  std::string out = "x=";
  // The text already in the string stays.
  append_fixed(out, 2.5, 1);
  EXPECT_EQ(out, "x=2.5");
}

TEST(FormatTrimmed, SixKeepsMinusZeroFourDropsIt) {
  struct Case {
    double value;
    const char* six;
    const char* four;
  };
  // Trailing zeros go, and then a bare point, but zeros of the whole part stay: 100.000000 becomes
  // 100. For -0.00001, six places still show the digit, while four places round to minus zero,
  // whose sign is dropped.
  const Case cases[] = {
      {12.5, "12.5", "12.5"},
      {100.0, "100", "100"},
      {0.0, "0", "0"},
      {-0.0, "-0", "0"},
      {-1e-9, "-0", "0"},
      {-0.00001, "-0.00001", "0"},
      {0.5, "0.5", "0.5"},
      {12.3456789, "12.345679", "12.3457"},
      {0.123456, "0.123456", "0.1235"},
      {0.00015, "0.00015", "0.0001"},  // 0.00015 is just below the tie
      {28.346457, "28.346457", "28.3465"},
      {-1.0, "-1", "-1"},
      {1500.0, "1500", "1500"},
      {std::numeric_limits<double>::infinity(), "inf", "inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.six);
    EXPECT_EQ(format_trimmed6(c.value), c.six);
    EXPECT_EQ(format_trimmed4(c.value), c.four);
  }
  EXPECT_EQ(format_trimmed(2.50, 2), "2.5");
  std::string out = "w=";
  append_trimmed(out, 0.25, 6);
  EXPECT_EQ(out, "w=0.25");
}

TEST(RoundHalfEven, RoundsTheExactValue) {
  struct Case {
    double value;
    int ndigits;
    double expected;
  };
  // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit, 0.12 and
  // 0.38.
  const Case cases[] = {
      {0.5, 0, 0.0},     {1.5, 0, 2.0},     {2.5, 0, 2.0},   {-2.5, 0, -2.0},
      {2.675, 2, 2.67},  // 2.67499999... in binary
      {0.125, 2, 0.12},  {0.375, 2, 0.38},  {0.87306, 4, 0.8731},
      {1.23456, 4, 1.2346}, {8.4666666, 2, 8.47}, {1e300, 2, 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_half_even(c.value, c.ndigits), c.expected);
  }
  // Rounding -0.4 gives minus zero, which an equality test could not tell from zero.
  EXPECT_TRUE(std::signbit(round_half_even(-0.4, 0)));
  EXPECT_TRUE(std::isnan(round_half_even(std::numeric_limits<double>::quiet_NaN(), 4)));
}

}  // namespace
}  // namespace quorvane
