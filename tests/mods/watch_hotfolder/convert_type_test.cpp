// The module's conversion handler, driven through `convert` with a fake
// step that records how it was called and answers what the test scripts.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<watch_hotfolder::register_watch_hotfolder>;

TEST_F(ConvertHandlers, WatchHotfolderPassesWorkPathAsRead) {
  struct Case {
    const char* name;
    Json extra;
    Json kwargs;
  };
  const std::vector<Case> cases = {
      {"absent", Json::object(), Json{{"work_path", nullptr}, {"allowed_exts", nullptr}}},
      {"empty", Json{{"work_path", ""}}, Json{{"work_path", ""}, {"allowed_exts", nullptr}}},
      {"set", Json{{"work_path", "/w"}, {"allowed_exts", {".pdf", ".png"}}},
       Json{{"work_path", "/w"}, {"allowed_exts", {".pdf", ".png"}}}},
      {"max_workers", Json{{"max_workers", 2}},
       Json{{"work_path", nullptr}, {"allowed_exts", nullptr}, {"max_workers", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("watch_hotfolder", "process_folder", answer(nullptr));
    Json args = c.extra;
    args["hotfolder_path"] = "/inbox";
    Outcome o = convert(with_type("watch_hotfolder", args));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, std::vector<std::string>{"[convert:watch_hotfolder] 완료!"});
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].args, Json::array({"/inbox"}));
    EXPECT_EQ(s.calls[0].kwargs, c.kwargs);
  }
  FakeStep& s = step("watch_hotfolder", "process_folder");
  Outcome o = convert(with_type("watch_hotfolder", {{"work_path", 5}, {"hotfolder_path", "/i"}}));
  EXPECT_EQ(o.code, 1);  // a set work_path that is no text
  EXPECT_TRUE(s.calls.empty());
}

}  // namespace
}  // namespace quorvane
