// The module's conversion handler, driven through `convert` with a fake
// step that records how it was called and answers what the test scripts.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<sticker_pipeline::register_sticker_pipeline>;

TEST_F(ConvertHandlers, StickerFullPipeline) {
  struct Case {
    Script script;
    int code;
    std::vector<std::string> err;
  };
  const std::vector<Case> cases = {
      {answer(0), 0, {"[sticker_full_pipeline] start"}},
      {answer(1), 1, {"[sticker_full_pipeline] start"}},
      {answer(nullptr), 1, {"[sticker_full_pipeline] start"}},
      {raise_value_error("model"), 1,
       {"[sticker_full_pipeline] start", "[sticker_full_pipeline] error: model", "<trace>"}},
  };
  for (const Case& c : cases) {
    FakeStep& s = step("sticker_pipeline", "process_pipeline", c.script);
    Json args = with_type("sticker_full_pipeline", {{"hotfolder", "/hf"}});
    Outcome o = convert(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].args, Json::array({args}));
  }
}

}  // namespace
}  // namespace quorvane
