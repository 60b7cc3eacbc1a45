/*
 * Pins down how single values of a JSON request are read: looked up by key, tested for truth, or
 * turned into switches, text, numbers, integers and paths. The tests feed small JSON values
 * through a reader and compare the result, or the exact message of the error. Accepted forms and
 * wording follow Python, so null shows as None and quoted text takes single quotes. The tests
 * share no state and need no order.
 */
#include "quorvane_tool/core/args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {
namespace {

TEST(Args, AbsentKeyGivesDefaultPresentNullGivesNull) {
  Json args = Json::parse(R"({"a": null, "b": 0})");
  EXPECT_TRUE(get_arg(args, "a", "dflt").is_null());
  EXPECT_EQ(get_arg(args, "b", 5), 0);
  EXPECT_EQ(get_arg(args, "c", "dflt"), "dflt");
  // An array has no keys, so the lookup is refused instead of being read as an absent key.
  EXPECT_THROW(get_arg(Json::array(), "a"), TypeError);
}

TEST(Args, RequiredKeyMessageIsQuotedName) {
  Json args = Json::object();
  try {
    require_arg(args, "job_id");
    FAIL();
  } catch (const KeyError& e) {
    // The message is only the quoted key, so a caller can put its own prefix before it.
    EXPECT_STREQ(e.what(), "'job_id'");
    EXPECT_EQ(e.type_name(), "KeyError");
  }
}

TEST(Args, Truth) {
  const char* falsy[] = {"null", "false", "0", "0.0", "\"\"", "[]", "{}"};
  // Text is true as soon as it is not empty, whatever it spells, and containers go by size: [0]
  // holds one element and is true.
  const char* truthy[] = {"true", "1", "-0.5", "\"false\"", "\"0\"", "[0]", "{\"a\": null}"};
  for (const char* t : falsy) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(is_truthy(Json::parse(t)));
  }
  for (const char* t : truthy) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(is_truthy(Json::parse(t)));
  }
}

// A request's switch: one reading for every key, whatever form the host or
// `-j key=value` gives it.
TEST(Args, Switch) {
  // Text is trimmed and compared without regard to case, so " TRUE " switches on. Unlike under
  // is_truthy, the text "false" is off.
  const char* on[] = {"true", "1", "1.0", "\"true\"", "\" TRUE \"", "\"True\"", "\"1\""};
  const char* off[] = {"false", "0", "0.0", "\"false\"", "\"FALSE\"", "\" false\"", "\"0\""};
  for (const char* t : on) EXPECT_TRUE(read_switch(Json::parse(t), "k")) << t;
  for (const char* t : off) EXPECT_FALSE(read_switch(Json::parse(t), "k")) << t;
  // Null counts as no answer and yields the third argument, which is false when left out.
  EXPECT_FALSE(read_switch(Json(), "k"));
  EXPECT_TRUE(read_switch(Json(), "k", true));
  const std::pair<const char*, const char*> refused[] = {
      {"\"yes\"", "'yes'"}, {"\"\"", "''"}, {"2", "2"}, {"0.5", "0.5"}, {"[]", "[]"}, {"{}", "{}"}, {"\"on\"", "'on'"}};
  // The message shows the value in its literal form: text keeps quotes, so "yes" appears as 'yes',
  // while the number 2 stands bare.
  for (const auto& [text, shown] : refused) {
    try {
      read_switch(Json::parse(text), "offset_adaptive");
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("offset_adaptive must be true or false, not ") + shown);
    }
  }
}

TEST(Args, TextForm) {
  struct Case {
    const char* json;
    const char* text;
  };
  // Text on its own is shown bare, but inside a list or object it is quoted. An apostrophe in it
  // switches the quotes to double ones, and a newline becomes a backslash and an n.
  const Case cases[] = {
      {R"("a.pdf")", "a.pdf"},
      {"null", "None"},
      {"true", "True"},
      {"false", "False"},
      {"12", "12"},
      {"-3", "-3"},
      {"1.0", "1.0"},
      {"0.01", "0.01"},
      {"1e-05", "1e-05"},
      {"6.5", "6.5"},
      {R"(["a", 1, null, true])", "['a', 1, None, True]"},
      {R"({"input": "test.pdf", "foo": "bar"})", "{'input': 'test.pdf', 'foo': 'bar'}"},
      {R"({"k": {"n": [1.5]}})", "{'k': {'n': [1.5]}}"},
      {R"(["it's"])", R"(["it's"])"},
      {R"(["a\nb"])", R"(['a\nb'])"},
      {R"({"칼선": "값"})", "{'칼선': '값'}"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(text_form(Json::parse(c.json)), c.text);
  }
}

TEST(Args, NumberConversion) {
  struct Case {
    const char* json;
    double value;
  };
  const Case ok[] = {
      {"3", 3.0},          {"2.5", 2.5},           {"true", 1.0},        {"false", 0.0},
      {R"(" 6.5 ")", 6.5}, {R"("1e-3")", 0.001},   {R"("-2")", -2.0},    {R"("+.5")", 0.5},
      {R"("5.")", 5.0},    {R"("1_000")", 1000.0}, {R"("\t7\n")", 7.0},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.json);
    EXPECT_DOUBLE_EQ(to_number(Json::parse(c.json)), c.value);
  }
  EXPECT_TRUE(std::isinf(to_number(Json("inf"))));
  EXPECT_TRUE(std::isinf(to_number(Json("-Infinity"))));
  EXPECT_TRUE(std::isnan(to_number(Json("nan"))));

  // An underscore is accepted only between digits: "1_000" above reads as 1000, but "_1" fails.
  const char* bad[] = {R"("abc")", R"("")", R"("1.2.3")", R"("1e")", R"("_1")", R"("0x10")",
                       "null", "[]", "{}"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_THROW(to_number(Json::parse(b)), Error);
  }
  try {
    to_number(Json("abc"));
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: 'abc'");
  }
}

TEST(Args, IntegerConversion) {
  struct Case {
    const char* json;
    std::int64_t value;
  };
  // Numbers are cut toward zero, so -7.9 gives -7 and not -8.
  const Case ok[] = {
      {"7", 7},        {"7.9", 7},   {"-7.9", -7},   {"true", 1},     {"false", 0},
      {R"("12")", 12}, {R"(" -4 ")", -4}, {R"("+3")", 3}, {R"("1_0")", 10},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(to_int(Json::parse(c.json)), c.value);
  }
  // Text must already spell a whole number: "3.5" is refused, although a fractional JSON number
  // would be cut.
  const char* bad[] = {R"("3.5")", R"("x")", R"("")", "null", "[1]", R"("1__0")"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_THROW(to_int(Json::parse(b)), Error);
  }
  EXPECT_THROW(to_int(Json(std::nan(""))), ValueError);
  try {
    to_int(Json("3.5"));
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: '3.5'");
  }
}

TEST(Args, NumberWithinARange) {
  EXPECT_EQ(to_number_in(Json(0.0), "tint", 0.0, 1.0), 0.0);
  EXPECT_EQ(to_number_in(Json("1"), "tint", 0.0, 1.0), 1.0);
  // The message shows the converted number, so the integer -5 appears as -5.0. NaN compares false
  // with both bounds, so a plain "below or above" test would let it through.
  const std::pair<Json, const char*> refused[] = {
      {Json(-5), "tint must be between 0.0 and 1.0, not -5.0"},
      {Json(1e300), "tint must be between 0.0 and 1.0, not 1e+300"},
      {Json("nan"), "tint must be between 0.0 and 1.0, not nan"},
      {Json("-inf"), "tint must be between 0.0 and 1.0, not -inf"},
  };
  for (const auto& [value, message] : refused) {
    SCOPED_TRACE(message);
    try {
      to_number_in(value, "tint", 0.0, 1.0);
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(Args, PathConversionTakesOnlyText) {
  EXPECT_EQ(to_path(Json("a/b.pdf")), std::filesystem::path("a/b.pdf"));
  EXPECT_THROW(to_path(Json(nullptr)), TypeError);
  EXPECT_THROW(to_path(Json(3)), TypeError);
}

}  // namespace
}  // namespace quorvane
