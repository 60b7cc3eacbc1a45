// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/pre_nesting_svg.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<pre_nesting_svg::register_pre_nesting_svg>;

// One accepted request is followed field by field into the step's RunParams, then a table of
// requests that end in code 1 is run. The lines in err and the recorded calls together show how
// far each request got.
TEST_F(ConvertHandlers, PreNestingSvg) {
  auto nesting = [this](std::optional<int> answer) {
    return stand_in("pre_nesting_svg", "pre_nesting_svg", pre_nesting_svg::pre_nesting_svg_handler,
                    [answer](const pre_nesting_svg::RunParams&) { return answer; });
  };
  auto s = nesting(0);
  // The width comes as a number and the height as text, yet both must reach the step as doubles,
  // 600.0 and 400.5. The quantity list stays raw text. No area_limit_ratio is sent, so the 6.5
  // seen below is filled in on the way.
  Outcome o = convert(with_type("pre_nesting_svg", {{"uuid", "u1"},
                                                    {"hotfolder", "/hf"},
                                                    {"svg_width", 600},
                                                    {"svg_height", "400.5"},
                                                    {"item_quantity", "[2, 1]"}}));
  EXPECT_EQ(o.code, 0);
  std::vector<std::string> expected = {"[convert 100 :pre_nesting_svg] start prenesting",
                                       "[convert:pre_nesting_svg] start prenesting",
                                       "  UUID: u1",
                                       "  area_limit_ratio: 6.5",
                                       "  hotfolder: /hf",
                                       "  size: 600.0x400.5"};
  EXPECT_EQ(o.err, expected);
  // Stops the test here if the step was not called exactly once, since calls[0] is read next.
  ASSERT_EQ(s->calls.size(), 1u);
  const pre_nesting_svg::RunParams& p = s->calls[0];
  EXPECT_EQ(p.get_uuid, "u1");
  EXPECT_EQ(p.hotfolder_path, "/hf");
  EXPECT_EQ(p.svg_width, 600.0);
  EXPECT_EQ(p.svg_height, 400.5);
  EXPECT_EQ(p.area_limit_ratio, 6.5);
  EXPECT_EQ(p.item_quantity, "[2, 1]");

  struct Case {
    const char* name;
    Json args;
    std::optional<int> answer;
    Json code;
    std::vector<std::string> err;  // empty: checked as a dispatcher error
  };
  const std::vector<Case> cases = {
      {"no uuid, no hotfolder", Json::object(), 0, 1,
       {"[convert 100 :pre_nesting_svg] start prenesting",
        "[convert:pre_nesting_svg] 에러: 'uuid' need a parameter."}},
      {"no hotfolder", Json{{"uuid", "u"}}, 0, 1,
       {"[convert 100 :pre_nesting_svg] start prenesting",
        "[convert:pre_nesting_svg] error: 'hotfolder' need a parameter."}},
      {"uuid is a path", Json{{"uuid", "../../x"}, {"hotfolder", "/hf"}}, 0, 1, {}},
      {"no polygon found", Json{{"uuid", "u"}, {"hotfolder", "/hf"}}, std::nullopt, 1, {}},
      {"width no number", Json{{"uuid", "u"}, {"hotfolder", "/hf"}, {"svg_width", "wide"}},
       0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = nesting(c.answer);
    Outcome r = convert(with_type("pre_nesting_svg", c.args));
    EXPECT_EQ(r.code, c.code);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(f->calls.empty());
    } else if (std::string(c.name) != "no polygon found") {
      // A prefix test on the second to last line: rfind from position 0 gives 0 when the line
      // starts with that text. The "no polygon found" row is kept out because it needs the step's
      // own answer, so an empty call list cannot be asked of it.
      EXPECT_EQ(r.err[r.err.size() - 2].rfind("[convert] error: ", 0), 0u);
      EXPECT_TRUE(f->calls.empty());
    }
  }
}

TEST(PreNestingRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(pre_nesting_svg::request_settings());
}

}  // namespace
}  // namespace quorvane
