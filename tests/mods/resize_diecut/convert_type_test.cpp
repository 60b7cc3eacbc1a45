// The module's conversion handler, driven through `convert` with a fake
// step that records how it was called and answers what the test scripts.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/resize_diecut/resize_diecut.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<resize_diecut::register_resize_diecut>;

TEST_F(ConvertHandlers, StickerResizeDiecutReportsEscapedErrorsAsAResultLine) {
  step("resize_diecut", "process_resize_diecut", raise_value_error("잘못된 폭: abc"));
  Outcome o = convert(with_type("sticker_resize_diecut", {{"die_cut_width_mm", "abc"}}));
  EXPECT_EQ(o.code, 1);
  std::vector<std::string> expected = {"[sticker_resize_diecut] start",
                                       "[sticker_resize_diecut] error: 잘못된 폭: abc", "<trace>"};
  EXPECT_EQ(o.err, expected);
  EXPECT_EQ(o.out, "PYMSG{\"ok\": false, \"error\": \"\\uc798\\ubabb\\ub41c \\ud3ed: abc\"}\n");

  FakeStep& s = step("resize_diecut", "process_resize_diecut", answer(1));
  o = convert(with_type("sticker_resize_diecut"));
  EXPECT_EQ(o.code, 1);  // a handled failure: the step printed its own line
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(s.calls.size(), 1u);
}

}  // namespace
}  // namespace quorvane
