/*
 * Checks how the text of the --json argument becomes an argument object. The text may be key=value
 * pairs, JSON, a literal in Python style, a looser form with bare words, or an @ reference to a
 * file holding any such text. Results are compared through text_form, so a number and the same
 * digits as text count as different. Bad input must raise an error type or message the caller can
 * show, even when it is nested very deeply.
 */
#include "quorvane_tool/argdict.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane {
namespace {

// Argument text in, text form of the argument object out (types show:
// 'a' is text, 1 an integer, True a boolean).
TEST(ParseArgdict, Forms) {
  struct Case {
    const char* raw;
    const char* form;
  };
  // Pairs keep their values as text, so a=1 gives '1' where JSON gives 1. Empty pieces are
  // skipped, a repeated key takes its last value, and only the first = splits. Quoting matters
  // too: True is a boolean beside a quoted key but text in the bare form, where lowercase true is
  // the boolean. Tuples become lists and neighbouring strings are joined.
  const Case cases[] = {
      {"", "{}"},
      {"   ", "{}"},
      {"{}", "{}"},
      {"input=test.pdf,foo=bar", "{'input': 'test.pdf', 'foo': 'bar'}"},
      {"input=test.pdf&foo=bar", "{'input': 'test.pdf', 'foo': 'bar'}"},
      {"a=1", "{'a': '1'}"},
      {R"({"a": 1})", "{'a': 1}"},
      {"{'input': 'a.pdf', 'dpi': 300}", "{'input': 'a.pdf', 'dpi': 300}"},
      {R"({"flag": True})", "{'flag': True}"},
      {"{flag: True}", "{'flag': 'True'}"},
      {"{input: a.pdf, dpi: 300}", "{'input': 'a.pdf', 'dpi': 300}"},
      {"{a: -1.5e3, b: true, c: null, d-e: x}", "{'a': -1500.0, 'b': True, 'c': None, 'd-e': 'x'}"},
      {"5", "5"},
      {"[1, 2]", "[1, 2]"},
      {"\"text\"", "text"},
      {"null", "None"},
      {"a=1,,b=2", "{'a': '1', 'b': '2'}"},
      {"a = 1 , a=2", "{'a': '2'}"},
      {"k=v=w", "{'k': 'v=w'}"},
      {"{'a': f(1)}", "{'a': 'f(1)'}"},
      {"{'t': (1, 2), 'u': (3,), 'n': None, 's': 'x' 'y'}", "{'t': [1, 2], 'u': [3], 'n': None, 's': 'xy'}"},
      {"{'esc': 'a\\tb', \"q\": \"it's\"}", "{'esc': 'a\\tb', 'q': \"it's\"}"},
      {"{'x': -3, 'y': +2.5, 'z': 0x10,}", "{'x': -3, 'y': 2.5, 'z': 16}"},
      {"{'k': '칼선'}", "{'k': '칼선'}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(text_form(parse_argdict(c.raw)), c.form);
  }
}

TEST(ParseArgdict, Failures) {
  struct Case {
    const char* raw;
    const char* message;
  };
  // The message names the faulty piece only once the text reads as pairs; a lone x has no = and
  // gets the general message.
  const Case cases[] = {
      {"a=1,b", "Invalid kv pair: b"},
      {"x", "Unable to parse --json arguments."},
      {"{broken", "Unable to parse --json arguments."},
      {"{a: [x}", "Unable to parse --json arguments."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    try {
      parse_argdict(c.raw);
      // Reached only when parsing succeeds, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ParseArgdict, ArgumentFile) {
  testing::TempDir dir;
  auto plain = dir.write("args.json", "  {\"input\": \"a.pdf\"}\n");
  auto spaced = dir.write("with space.txt", "dpi=300");
  auto blank = dir.write("blank.json", "  \n");
  auto bom = dir.write("bom.json", "\xEF\xBB\xBF{\"a\": 1}");
  // The byte 0xFF cannot occur in UTF-8, so this file is not valid text.
  auto bad = dir.write("bad.json", "{\"a\": \"\xFF\"}");

  EXPECT_EQ(text_form(parse_argdict("@" + plain.string())), "{'input': 'a.pdf'}");
  // The path holds a space, so it is quoted; the next case also allows blanks around the quotes.
  EXPECT_EQ(text_form(parse_argdict("@\"" + spaced.string() + "\"")), "{'dpi': '300'}");
  EXPECT_EQ(text_form(parse_argdict("@ '" + spaced.string() + "' ")), "{'dpi': '300'}");
  // A blank file is an error, although a blank argument counts as an empty object.
  EXPECT_THROW(parse_argdict("@" + blank.string()), ValueError);
  EXPECT_THROW(parse_argdict("@" + bom.string()), ValueError);
  EXPECT_THROW(parse_argdict("@" + bad.string()), ValueError);
  try {
    parse_argdict("@" + (dir.path() / "missing.json").string());
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
}

TEST(ParseArgdict, DeeplyNestedLiteralDoesNotOverflow) {
  // A parser that recursed once per bracket without a limit could exhaust the stack here, ending
  // the test program instead of raising an error.
  std::string deep(100000, '[');
  EXPECT_THROW(parse_argdict("{'a': " + deep + "}"), ValueError);
}

}  // namespace
}  // namespace quorvane
