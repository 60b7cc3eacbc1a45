/*
 * Checks the content tokenizer and its number reader against tables of short inputs, then against
 * one very long line. describe turns a token list into one flat string, so each case is a plain
 * text comparison and a failure shows the whole list. The same inputs also go through
 * count_content_tokens, which has to agree with the length of the list from tokenize_content.
 * Numbers are tested apart, on single words handed straight to read_pdf_number.
 */
#include "quorvane_tool/pdf/content_scanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quorvane_tool/core/json_writer.hpp"

namespace quorvane::pdf {
namespace {

// Tokens in a compact form: numbers as "#value", names as "/text", strings
// as "(s)", operators as themselves, separated by blanks.
std::string describe(std::string_view text) {
  std::string out;
  for (const Token& t : tokenize_content(text)) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      // format_float writes a whole number with ".0", so the number 10 shows as "#10.0" and
      // differs from a word such as 10m.
      case TokenKind::num: out += "#" + format_float(t.num); break;
      case TokenKind::name: out += "/" + std::string(t.text); break;
      // The bytes of a string are not shown, so the cases prove where a string begins and ends,
      // not what it holds.
      case TokenKind::str: out += "(s)"; break;
      case TokenKind::op: out += std::string(t.text); break;
    }
  }
  return out;
}

struct Case {
  std::string name;
  std::string text;
  std::string tokens;
};

TEST(ContentTokenizer, CutsTokensWhereThePdfSyntaxDoes) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside the input; a plain char pointer would end there. An inline
  // image leaves no token, and its EI counts only with a blank before it and a blank or delimiter
  // after: in "ID xxEIyy EIz EI Q" the first two are passed over and Q is the next token.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"blanks and comments only", " \t\r\n% a comment\n%another", ""},
      {"NUL and form feed separate", "1\0"s "2\f" "m", "#1.0 #2.0 m"},
      {"comment runs over a form feed", "% x\f 5 m\n7 l", "#7.0 l"},
      {"comment ends at CR", "%c\r3", "#3.0"},
      {"cm operands", "1 0 0 1 10 20 cm", "#1.0 #0.0 #0.0 #1.0 #10.0 #20.0 cm"},
      {"names end at delimiters", "/A/B", "/A /B"},
      {"slash then blank is an empty name", "/ Do", "/ Do"},
      {"name escapes stay as written", "/A#20B", "/A#20B"},
      {"brackets and dictionaries", "[ ] { } << >>", "[ ] { } << >>"},
      {"no blanks around delimiters", "[1 2]<</A 1>>", "[ #1.0 #2.0 ] << /A #1.0 >>"},
      {"single > is dropped", "1 > 2", "#1.0 #2.0"},
      {"three > give one >>", ">>>", ">>"},
      {"literal string with nesting and escapes", "(a (b) \\) 0 0 m) 5 l", "(s) #5.0 l"},
      {"operators inside a string vanish", "(1 0 0 1 5 5 cm q Q) Tj", "(s) Tj"},
      {"unclosed literal string", "1 (abc 2 m", "#1.0 (s)"},
      {"empty hex string", "<> Tj", "(s) Tj"},
      {"hex string swallows everything to >", "<41 (%) 42> l", "(s) l"},
      {"unclosed hex string ends the list", "1 <414243 m", "#1.0 (s)"},
      {"< at the very end", "1 <", "#1.0 (s)"},
      {"inline image with EI inside its data", "q BI /W 1 ID xxEIyy EIz EI Q", "q Q"},
      {"inline image ends at a framed EI before a delimiter", "BI /W 2 ID \x01\x02 EI/Fm0 Do", "/Fm0 Do"},
      {"name /ID counts as ID", "BI /ID 1 EI 5 m", "#5.0 m"},
      {"BI without ID ends the list", "1 2 m BI /W 1 3 4 l", "#1.0 #2.0 m"},
      {"inline image without framed EI eats the rest", "1 m BI ID dataEI", "#1.0 m"},
      {"stray ) between operators", "q ) Q", "q Q"},
      {"number written against an operator", "10m 5 5l", "10m #5.0 5l"},
      {"BI inside a word is no inline image", "BIX 1 ID 2 EI", "BIX #1.0 ID #2.0 EI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(c.text), c.tokens);
    EXPECT_EQ(count_content_tokens(c.text), tokenize_content(c.text).size());
  }
}

TEST(ContentTokenizer, NumberTest) {
  struct NumberCase {
    std::string word;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // An underscore must stand between two digits, too large a value becomes infinity and 1e-999
  // becomes 0. The \x0b is a literal of its own because the escape would otherwise take the 7 as
  // another hex digit.
  const std::vector<NumberCase> cases = {
      {"12", 12.0},          {"-3.5", -3.5},        {".5", 0.5},        {"5.", 5.0},      {"+2", 2.0},
      {"1e-3", 0.001},       {"1E+3", 1000.0},      {"1_000", 1000.0},  {"1_0.2_5", 10.25}, {"1e1_0", 1e10},
      {"inf", inf},          {"-Infinity", -inf},   {"1e999", inf},     {"-1e999", -inf}, {"1e-999", 0.0},
      {"1e-310", 1e-310},    {"\x0b" "7\xa0", 7.0}, {"0.1e1", 1.0},
      {"1.2.3", std::nullopt}, {"--1", std::nullopt}, {"-", std::nullopt},  {".", std::nullopt},
      {"1e", std::nullopt},    {"0x10", std::nullopt}, {"10m", std::nullopt}, {"1__0", std::nullopt},
      {"_1", std::nullopt},    {"1_", std::nullopt},   {"1_.5", std::nullopt}, {"1._5", std::nullopt},
      {"infx", std::nullopt},  {"e5", std::nullopt},   {" 5", std::nullopt},  {"5\x85x", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.word);
    auto v = read_pdf_number(c.word);
    // Has to stop the test on a mismatch, since both optionals are dereferenced next.
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      EXPECT_EQ(*v, *c.value);
    }
  }
  // NaN is unequal to itself, so the comparison used for the table can't hold for it.
  auto nan = read_pdf_number("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  // -0.0 == 0.0 is true, so only signbit shows a lost sign.
  auto negative_zero = read_pdf_number("-0");
  ASSERT_TRUE(negative_zero);
  EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(ContentTokenizer, LongSingleLineStaysLinear) {
  // Tens of megabytes on one line: the scanner must not rescan. 8 MB here
  // keeps the test fast; a quadratic scan would take minutes.
  std::string text;
  text.reserve(8 << 20);
  while (text.size() < (8u << 20)) text += "12.5 -3 l (str) /N ";
  std::size_t n = count_content_tokens(text);
  // The text stops at the first length of at least 8388608: 441506 pieces of 19 bytes with 5
  // tokens each, so n is 2207530.
  EXPECT_EQ(n, text.size() / 19 * 5);
}

}  // namespace
}  // namespace quorvane::pdf
