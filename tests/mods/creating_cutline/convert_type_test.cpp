// The module's conversion handler, driven through `convert` with a fake
// step that records how it was called and answers what the test scripts.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/creating_cutline/creating_cutline.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<creating_cutline::register_creating_cutline>;

TEST_F(ConvertHandlers, CreatingCuttingLine) {
  struct Case {
    const char* name;
    Json args;
    Json code;
    std::vector<std::string> err;
    bool called;
  };
  const std::vector<Case> cases = {
      {"good", Json{{"hotfolder", "/hf"}, {"jobs", {{{"job_id", "a"}}, {{"job_id", "b"}}}}}, 0,
       {"[creating_cutting_line] start", "  hotfolder: /hf", "  jobs count: 2", "  option: {}"},
       true},
      {"null hotfolder passes as None",
       Json{{"hotfolder", nullptr}, {"jobs", {1}}, {"option", {{"dpi", 300}, {"name", "칼선"}}}}, 0,
       {"[creating_cutting_line] start", "  hotfolder: None", "  jobs count: 1",
        "  option: {'dpi': 300, 'name': '칼선'}"},
       true},
      {"no hotfolder", Json{{"jobs", {1}}}, 1,
       {"[creating_cutting_line] error: 'hotfolder' parameter required"}, false},
      {"empty jobs", Json{{"hotfolder", "/hf"}, {"jobs", Json::array()}}, 1,
       {"[creating_cutting_line] error: 'jobs' parameter required"}, false},
      {"jobs zero", Json{{"hotfolder", "/hf"}, {"jobs", 0}}, 1,
       {"[creating_cutting_line] error: 'jobs' parameter required"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("creating_cutline", "process_cutline", answer(0));
    Json args = with_type("creating_cutting_line", c.args);
    Outcome o = convert(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    ASSERT_EQ(s.calls.size(), c.called ? 1u : 0u);
    if (c.called) {
      EXPECT_EQ(s.calls[0].args, Json::array({args}));  // unconverted
    }
  }
  FakeStep& s = step("creating_cutline", "process_cutline");
  Outcome o = convert(with_type("creating_cutting_line", {{"hotfolder", "/hf"}, {"jobs", 3}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err[o.err.size() - 2].rfind("[creating_cutting_line] error: ", 0), 0u);
  EXPECT_TRUE(s.calls.empty());
}

}  // namespace
}  // namespace quorvane
