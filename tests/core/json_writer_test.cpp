/*
 * Pins the exact text the JSON writer produces for floats, separators, non-finite numbers, string
 * escapes and indentation, comparing whole strings so that a single changed byte fails.
 */
#include "quorvane_tool/core/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {
namespace {

TEST(FormatFloat, ShortestRoundTripText) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits hold from 0.0001 up to just under 1e16; outside that the exponent form takes
  // over, with a sign and at least two digits. Whole values keep ".0" so they read back as floats.
  const Case cases[] = {
      {1.0, "1.0"},        {0.25, "0.25"},          {1e-05, "1e-05"},
      {1e16, "1e+16"},     {1.5e16, "1.5e+16"},     {123456789012345.0, "123456789012345.0"},
      {0.0001, "0.0001"},  {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0.0"},
      {2.834645669291339, "2.834645669291339"},     {1e100, "1e+100"},
      {-2.5e-07, "-2.5e-07"}, {1234.5, "1234.5"},   {5e-324, "5e-324"},
      {9999999999999998.0, "9999999999999998.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_float(c.value), c.text);
  }
}

TEST(ToJson, SingleLineSeparatorsAndOrder) {
  // The input is already in the writer's form, so it must come back unchanged: "b" stays before
  // "a", and 2.0 does not become 2.
  Json v = Json::parse(R"({"b": 1, "a": [1, 2.0, "x"], "c": {}, "d": [], "e": null, "f": true})");
  EXPECT_EQ(to_json(v), R"({"b": 1, "a": [1, 2.0, "x"], "c": {}, "d": [], "e": null, "f": true})");
}

TEST(ToJson, NonFiniteNumbers) {
  Json v = Json::array({std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()});
  // The library's own dump would write null for these.
  EXPECT_EQ(to_json(v), "[NaN, Infinity, -Infinity]");
}

TEST(ToJson, StringEscapes) {
  struct Case {
    std::string in;
    bool ascii;
    const char* out;
  };
  // U+1F600 needs a surrogate pair in ASCII mode, DEL is escaped in that mode alone, and the
  // invalid byte FF becomes U+FFFD instead of raising.
  const Case cases[] = {
      {"칼선", true, R"("\uce7c\uc120")"},
      {"칼선", false, "\"칼선\""},
      {"\xF0\x9F\x98\x80", true, R"("\ud83d\ude00")"},
      {"a\"b\\c\n\r\t\b\f", true, R"("a\"b\\c\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), false, R"("\u0001\u001f")"},
      {"\x7f", true, R"("\u007f")"},
      {"\x7f", false, "\"\x7f\""},
      {"caf\xC3\xA9", true, R"("caf\u00e9")"},
      {"bad\xFF", false, "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(to_json(Json(c.in), {.ensure_ascii = c.ascii}), c.out);
  }
}

TEST(ToJson, IndentedForm) {
  Json v = Json::parse(R"({"a": 1, "b": [1, {"c": "칼"}], "e": {}, "f": []})");
  // Empty containers stay closed up even when indenting.
  EXPECT_EQ(to_json(v, {.ensure_ascii = false, .indent = 2}),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    {\n      \"c\": \"칼\"\n    }\n  ],\n"
            "  \"e\": {},\n  \"f\": []\n}");
  EXPECT_EQ(to_json(Json::parse(R"({"x": [0.5]})"), {.indent = 4}),
            "{\n    \"x\": [\n        0.5\n    ]\n}");
}

}  // namespace
}  // namespace quorvane
