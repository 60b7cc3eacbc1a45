// The check that a written file holds only numbers every JSON reader takes.
#include "quorvane_tool/core/finite_numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {
namespace {

// Paths join object keys with dots and put zero-based array indexes in brackets; a bare bad number
// is "(top)". Thus polygons[0][1][1] is the -inf in the second pair of the first polygon.
TEST(FiniteNumbers, FindsTheFirstNonFiniteNumberByItsPath) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json value;
    // Empty when every number is finite; 1e200 is large but passes.
    std::optional<std::string> at;
  } cases[] = {
      {Json{{"a", 1.5}, {"b", {1, 2.0, "x", nullptr, true}}}, std::nullopt},
      {Json(NAN), std::string("(top)")},
      {Json{{"canvas", {{"width", 1e200}, {"area", inf}}}}, std::string("canvas.area")},
      {Json{{"polygons", Json::array({Json::array({Json::array({0.0, 1.0}), Json::array({2.0, -inf})})})}},
       std::string("polygons[0][1][1]")},
      {Json{{"first", Json::array({1.0, NAN})}, {"second", inf}}, std::string("first[1]")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_non_finite(c.value), c.at) << c.value.dump();
  }
  // The checks from here on pick rows by index, so reordering the table changes what they test.
  EXPECT_NO_THROW(require_finite_numbers(cases[0].value, "result"));
  try {
    require_finite_numbers(cases[2].value, "result file");
    // Reached only if nothing was thrown.
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "result file holds a value that is not a finite number (canvas.area)");
  }
}

}  // namespace
}  // namespace quorvane
