// The page-size limits every page-making step checks.
#include "quorvane_tool/core/page_size.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {
namespace {

// Both limits belong to the range, and one side outside it is enough to refuse the page.
TEST(PageSize, EachSideFromThreeToFourteenThousandFourHundredPoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double w, h;
    bool ok;
  };
  // NaN compares false with everything, so a test for "too small or too large" would let it pass;
  // its rows make sure it is refused on either side.
  const Case cases[] = {
      {3, 3, true},          {14400, 14400, true}, {3, 14400, true},      {595.28, 841.89, true},
      {2.999, 100, false},   {100, 2.999, false},  {14400.001, 100, false}, {100, 14400.001, false},
      {0, 0, false},         {-100, 100, false},   {nan, 100, false},     {100, nan, false},
      {inf, 100, false},     {100, -inf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(page_size_in_limits(c.w, c.h), c.ok);
    if (c.ok) {
      EXPECT_NO_THROW(check_page_size(c.w, c.h));
    } else {
      // Caught by hand because the wording counts as well as the type, and the same sentence
      // serves too small, too large and non-finite sides.
      try {
        check_page_size(c.w, c.h);
        ADD_FAILURE() << "accepted";
      } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Page size must be between 3 and 14400 PDF units");
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
