// The module's conversion handler, driven through `convert` with a fake
// step that records how it was called and answers what the test scripts.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<calculate_offset_pos::register_calculate_offset_pos>;

TEST_F(ConvertHandlers, CalculateOffsetPos) {
  struct Case {
    const char* name;
    Json args;
    Script script;
    Json code;
    std::vector<std::string> err;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"empty args, done", Json::object(), answer(0), 0, {}, 1},
      {"no items (no value)", Json::object(), answer(nullptr), 1, {}, 1},
      {"step raises", Json{{"process_id", "n1"}}, raise_value_error("bad svg"), 1,
       {"[calculate_offset_pos] 오류: bad svg", "<trace>"}, 1},
      {"id with a slash", Json{{"process_id", "../n1"}}, answer(0), 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("calculate_offset_pos", "process_offset", c.script);
    Outcome o = convert(with_type("calculate_offset_pos", c.args));
    EXPECT_EQ(o.code, c.code);
    if (c.calls == 0) {
      ASSERT_EQ(o.err.size(), 2u);
      EXPECT_EQ(o.err[0].rfind("[calculate_offset_pos] 오류: ", 0), 0u) << o.err[0];
    } else {
      EXPECT_EQ(o.err, c.err);
    }
    ASSERT_EQ(s.calls.size(), c.calls);
    if (c.calls) {
      std::string pid = text_form(c.args.value("process_id", Json("")));
      EXPECT_EQ(s.calls[0].args, Json::array({""}));
      EXPECT_EQ(s.calls[0].kwargs, Json({{"nesting_uuid", pid}}));
    }
  }
}

}  // namespace
}  // namespace quorvane
