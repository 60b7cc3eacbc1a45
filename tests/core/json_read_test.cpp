/*
 * Holds the JSON reader to its nesting limit and to the library's verdict on other faults, through
 * its throwing, discarding and error-text forms.
 */
#include "quorvane_tool/core/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

// `depth` levels, arrays and objects by turns, the outermost an object.
std::string mixed(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      open += "{\"k\": ";
      // Each closer goes in front of the earlier ones, so brackets close in reverse order: depth 2
      // gives {"k": [1, 0]}.
      close = "}" + close;
    } else {
      open += "[1, ";
      close = "]" + close;
    }
  }
  return open + "0" + close;
}

TEST(JsonRead, NestingUpToTheLimitReadsAndOneMoreLevelIsRefused) {
  EXPECT_EQ(parse_json("[[1], {\"a\": []}]"), Json::parse("[[1], {\"a\": []}]"));
  Json deepest = parse_json(mixed(kMaxJsonDepth));
  EXPECT_EQ(deepest.dump(), Json::parse(mixed(kMaxJsonDepth)).dump());
  EXPECT_THROW(parse_json(mixed(kMaxJsonDepth + 1)), JsonDepthError);
  EXPECT_TRUE(parse_json_or_discarded(mixed(kMaxJsonDepth + 1)).is_discarded());
  EXPECT_FALSE(parse_json_or_discarded(mixed(kMaxJsonDepth)).is_discarded());
  const std::string far = std::string(50000, '[') + std::string(50000, ']');
  // The text names the limit, not the 50000 levels found.
  EXPECT_EQ(json_error_text(far), "JSON nested deeper than 256 levels");
}

TEST(JsonRead, OtherFaultsKeepTheLibrarysWords) {
  EXPECT_THROW(parse_json("{\"a\": 1e309}"), Json::out_of_range);
  EXPECT_THROW(parse_json("{\"a\": "), Json::parse_error);
  EXPECT_TRUE(parse_json_or_discarded("[1e309]").is_discarded());
  // This is the bare message, without the bracketed id that the library's exceptions put in front
  // of it.
  EXPECT_EQ(json_error_text("[1e309]"), "number overflow parsing '1e309'");
  // Empty text means the input parsed.
  EXPECT_EQ(json_error_text("{}"), "");
  // Deep text inside a string is no nesting.
  EXPECT_EQ(parse_json("\"" + std::string(1000, '[') + "\""), std::string(1000, '['));
}

}  // namespace
}  // namespace quorvane
