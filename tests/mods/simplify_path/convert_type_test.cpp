// The module's conversion handler, driven through `convert` with a fake
// step that records how it was called and answers what the test scripts.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/simplify_path/simplify_path.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<simplify::register_simplify_path>;

TEST_F(ConvertHandlers, SimplifyPath) {
  FakeStep& s = step("simplify_path", "process_hotfolder", answer(nullptr));
  Outcome o = convert(with_type("simplify_path"));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err,
            std::vector<std::string>{"[convert:simplify_path] offset: fixed=0.0, adaptive=False, k=0.0"});
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0].args, Json::array({""}));
  Json kwargs = {{"bezier_samples", 20.0}, {"line_epsilon", 0.1}, {"offset_px", 0.0},
                 {"offset_k", 0.0},        {"offset_adaptive", false}};
  EXPECT_EQ(s.calls[0].kwargs, kwargs);
  EXPECT_TRUE(s.calls[0].kwargs["bezier_samples"].is_number_float());

  o = convert(with_type("simplify_path", {{"hotfolder", "/hf"}, {"offset_px", 2}, {"offset_k", "0.5"},
                                          {"offset_adaptive", "false"}}));
  EXPECT_EQ(o.err,
            std::vector<std::string>{"[convert:simplify_path] offset: fixed=2.0, adaptive=True, k=0.5"});

  o = convert(with_type("simplify_path", {{"bezier_samples", "abc"}}));
  EXPECT_EQ(o.code, 1);
  ASSERT_EQ(o.err.size(), 2u);
  EXPECT_EQ(o.err[0].rfind("[convert:simplify_path] 오류: ", 0), 0u) << o.err[0];
  EXPECT_EQ(s.calls.size(), 2u);

  step("simplify_path", "process_hotfolder", answer(1));  // the step says it could not run
  EXPECT_EQ(convert(with_type("simplify_path")).code, 1);
}

TEST(SimplifyRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  const simplify::HotfolderSettings entry;
  for (const simplify::RequestSetting& s : simplify::request_settings()) {
    SCOPED_TRACE(std::string(s.member.name));
    EXPECT_EQ(s.member.json(entry), s.entry_default);
  }
}

}  // namespace
}  // namespace quorvane
