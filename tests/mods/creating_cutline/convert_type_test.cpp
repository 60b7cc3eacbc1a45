// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/creating_cutline/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using creating_cutline::CutlineRequest;

using CutlineScript = std::function<int(const CutlineRequest&)>;

// The value is captured by copy, because the script runs long after this function has returned.
CutlineScript answer_with(int value) {
  return [value](const CutlineRequest&) { return value; };
}

class ConvertHandlers : public ConvertFixtureOf<creating_cutline::register_creating_cutline> {
 protected:
  // The module's handler over a stand-in step answering `script`.
  auto cutlines(CutlineScript script = answer_with(0)) {
    // The returned handle exposes the recorded requests as calls, which the tests read after
    // convert has finished.
    return stand_in("creating_cutline", "creating_cutting_line",
                    creating_cutline::creating_cutting_line_handler, std::move(script));
  }
};

TEST_F(ConvertHandlers, CreatingCuttingLine) {
  struct Case {
    const char* name;
    Json args;
    Json code;
    std::vector<std::string> err;
    bool called;
  };
  // A hotfolder only has to be present, so an explicit null passes and is logged as None, while
  // jobs is refused when it is empty or 0. Refused requests log the error alone, without the start
  // line, so validation comes before any other output.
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
    auto s = cutlines(answer_with(0));
    Json args = with_type("creating_cutting_line", c.args);
    Outcome o = convert(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    // This has to be an assertion, since calls[0] is read right after it.
    ASSERT_EQ(s->calls.size(), c.called ? 1u : 0u);
    if (c.called) {  // each value unconverted
      const CutlineRequest& r = s->calls[0];
      EXPECT_EQ(r.hotfolder, args["hotfolder"]);
      EXPECT_EQ(r.jobs, args["jobs"]);
      EXPECT_EQ(r.option, args.value("option", Json::object()));
      // Settings that the request does not mention reach the step as JSON null, not as a default
      // value.
      EXPECT_EQ(r.num_workers, nullptr);
      EXPECT_EQ(r.icc_file_path, nullptr);
      EXPECT_EQ(r.srgb_path, nullptr);
    }
  }
  auto s = cutlines();
  Outcome o = convert(with_type("creating_cutting_line", {{"hotfolder", "/hf"}, {"jobs", 3}}));
  EXPECT_EQ(o.code, 1);
  // The number 3 passes the check that rejects 0 but is not a list of jobs, so the request fails
  // later on. The rfind call anchored at position 0 is a prefix test on the line before the last,
  // and the rest of the message is left open.
  EXPECT_EQ(o.err[o.err.size() - 2].rfind("[creating_cutting_line] error: ", 0), 0u);
  EXPECT_TRUE(s->calls.empty());
}

TEST(CreatingCuttingLineRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  // The whole settings list is handed over, so the check is not tied to particular setting names.
  testing::expect_entry_column_is_the_entrys_defaults(creating_cutline::request_settings());
}

}  // namespace
}  // namespace quorvane
