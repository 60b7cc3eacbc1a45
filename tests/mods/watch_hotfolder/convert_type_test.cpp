// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/watch_hotfolder/entry.hpp"
#include "quorvane_tool/mods/watch_hotfolder/registration.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using watch_hotfolder::FolderArgs;

class ConvertHandlers : public ConvertFixtureOf<watch_hotfolder::register_watch_hotfolder> {
 protected:
  // The module's handler over a stand-in step that answers nothing.
  auto watches() {
    return stand_in("watch_hotfolder", "watch_hotfolder", watch_hotfolder::watch_hotfolder_handler,
                    [](const FolderArgs&) { return Json(); });
  }
};

using Exts = std::optional<std::vector<std::string>>;

// An absent and an empty `work_path` must both reach the step as an empty text, and a missing
// `max_workers` as 4. The extensions arrive exactly as given, or as no value when the request
// names none.
TEST_F(ConvertHandlers, WatchHotfolderPassesWorkPathAsRead) {
  struct Case {
    const char* name;
    Json extra;
    std::string work;
    Exts exts;
    int max_workers;
  };
  const std::vector<Case> cases = {
      {"absent", Json::object(), "", std::nullopt, 4},
      {"empty", Json{{"work_path", ""}}, "", std::nullopt, 4},
      {"set", Json{{"work_path", "/w"}, {"allowed_exts", {".pdf", ".png"}}}, "/w",
       Exts{{".pdf", ".png"}}, 4},
      {"max_workers", Json{{"max_workers", 2}}, "", std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = watches();
    Json args = c.extra;
    args["hotfolder_path"] = "/inbox";
    Outcome o = convert(with_type("watch_hotfolder", args));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, std::vector<std::string>{"[convert:watch_hotfolder] 완료!"});
    ASSERT_EQ(s->calls.size(), 1u);
    EXPECT_EQ(s->calls[0].inbox, "/inbox");
    EXPECT_EQ(s->calls[0].work, c.work);
    EXPECT_EQ(s->calls[0].allowed_exts, c.exts);
    EXPECT_EQ(s->calls[0].max_workers, c.max_workers);
  }
  // The number 5 fails while the settings are being read, so the handler must end with code 1
  // before the step runs. The inbox here is valid, which leaves `work_path` as the sole reason for
  // the refusal.
  auto s = watches();
  Outcome o = convert(with_type("watch_hotfolder", {{"work_path", 5}, {"hotfolder_path", "/i"}}));
  EXPECT_EQ(o.code, 1);  // a set work_path that is no text
  EXPECT_TRUE(s->calls.empty());
}

// Ties the table of request settings to the entry's own defaults, so that changing a default in
// one place and not in the other fails here.
TEST(WatchHotfolderRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(watch_hotfolder::request_settings());
}

}  // namespace
}  // namespace quorvane
