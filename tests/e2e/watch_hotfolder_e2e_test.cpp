// The watch request through the daemon, as the host drives it: files dropped
// into a temporary inbox become jobs and event lines, the console interrupt
// ends the watch, and the same daemon answers the next request.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<Json> events(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<Json> out;
  for (const std::string& l : lines) {
    if (!l.starts_with("{\"type\": \"hotfolder\"")) continue;
    Json j = Json::parse(l);
    if (j["event"] == name) out.push_back(j);
  }
  return out;
}

std::size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return lines.size();
}

void watch_until(int sig, bool wait_for_summary) {
  TempDir dir;
  const fs::path inbox = dir.path() / "in";
  const fs::path work = dir.path() / "work";
  dir.write("in/before.pdf", "%PDF-1.4 lying there before the start");

  RunningTool d;
  d.send(R"({"req_id": "w1", "cmd": "convert", "args": {"type": "watch_hotfolder", )"
         R"("hotfolder_path": ")" + inbox.string() + R"(", "work_path": ")" + work.string() +
         R"(", "allowed_exts": ["pdf", "png"]}})");
  ASSERT_TRUE(d.wait_err("[Watcher] Started on " + inbox.string() +
                         "  (workers=4, allowed_exts=['.pdf', '.png'])\n"))
      << d.err();
  ASSERT_TRUE(d.wait_err("[Watcher] Initial sweep: 1 file(s) found\n")) << d.err();

  // Dropped in the way a copy tool does: written beside, then renamed in.
  { std::ofstream(dir.path() / "drop.tmp") << "png bytes"; }
  fs::rename(dir.path() / "drop.tmp", inbox / "drop.png");
  ASSERT_TRUE(d.wait_out([](const auto& l) { return events(l, "enqueued").size() == 2; }))
      << d.err();
  if (wait_for_summary) {
    ASSERT_TRUE(d.wait_out([](const auto& l) { return !events(l, "summary").empty(); }, 12s));
    Json s = events(d.out_lines(), "summary")[0]["payload"]["summary"];
    EXPECT_EQ(s["files_enqueued"], 2);
    EXPECT_EQ(s["inbox_files"], 0);
  }

  d.signal(sig);
  const std::string closing = R"(PYMSG{"req_id": "w1", "_done": true, "exit_code": 0})";
  ASSERT_TRUE(d.wait_out([&](const auto& l) { return index_of(l, closing) < l.size(); }))
      << d.err();
  d.send(R"({"req_id": "r2", "cmd": "foo"})");
  const std::string next = R"(PYMSG{"req_id": "r2", "_done": true, "exit_code": 1})";
  ASSERT_TRUE(d.wait_out([&](const auto& l) { return index_of(l, next) < l.size(); }));
  d.close_input();
  EXPECT_EQ(d.finish(), 0);

  const std::vector<std::string> out = d.out_lines();
  EXPECT_EQ(out.front(), R"(PYMSG{"_daemon": "ready"})");
  // The final summary comes before the watch request's closing line, and
  // event lines pass the daemon's wrapper without a req_id.
  const std::size_t at_close = index_of(out, closing);
  ASSERT_LT(at_close, out.size());
  Json final = Json::parse(out[at_close - 1]);
  EXPECT_EQ(final["event"], "final_summary");
  EXPECT_EQ(final["payload"]["summary"]["files_enqueued"], 2);
  EXPECT_EQ(final["payload"]["summary"]["inbox_files"], 0);
  EXPECT_EQ(index_of(out, next), at_close + 1);
  std::vector<std::string> names;
  for (const Json& e : events(out, "enqueued")) {
    EXPECT_FALSE(e.contains("req_id"));
    names.push_back(e["payload"]["original_name"]);
    EXPECT_TRUE(fs::exists(fs::path(e["payload"]["ticket"].get<std::string>())));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"before.pdf", "drop.png"}));

  const std::string err = d.err();
  std::size_t pos = 0;
  for (const char* line :
       {"[Watcher] Stopping...\n", "[Watcher] Stopped.\n", "[convert:watch_hotfolder] 완료!\n",
        "[daemon] <<< req_id=w1 exit_code=0\n", "[daemon] >>> req_id=r2 cmd=foo\n"}) {
    SCOPED_TRACE(line);
    std::size_t found = err.find(line, pos);
    ASSERT_NE(found, std::string::npos) << err;
    pos = found;
  }
  EXPECT_EQ(err.find("KeyboardInterrupt"), std::string::npos);
}

TEST(WatchHotfolder, InterruptEndsTheWatchAndTheDaemonGoesOn) { watch_until(SIGINT, true); }

TEST(WatchHotfolder, TerminationSignalEndsTheWatchToo) { watch_until(SIGTERM, false); }

// The host ends its worker by closing the input, also while a watch runs:
// the watch ends as on an interrupt (final summary, closing line), a request
// sent before the close is still served, and the daemon exits.
TEST(WatchHotfolder, EndOfInputEndsTheWatchAndTheDaemon) {
  TempDir dir;
  const fs::path inbox = dir.path() / "in";
  RunningTool d;
  d.send(R"({"req_id": "w", "cmd": "convert", "args": {"type": "watch_hotfolder", "hotfolder_path": ")" +
         inbox.string() + R"("}})");
  ASSERT_TRUE(d.wait_err("[Watcher] Initial sweep: 0 file(s) found\n")) << d.err();
  dir.write("in/late.pdf", "%PDF-1.4 dropped while watching");
  ASSERT_TRUE(d.wait_out([](const auto& l) { return events(l, "enqueued").size() == 1; })) << d.err();
  d.send(R"({"req_id": "after", "cmd": "foo"})");
  d.close_input();
  ASSERT_NE(d.wait_exit(60s), -1) << d.err();
  EXPECT_EQ(d.finish(), 0);
  const std::vector<std::string> out = d.out_lines();
  const std::string closing = R"(PYMSG{"req_id": "w", "_done": true, "exit_code": 0})";
  const std::size_t at_close = index_of(out, closing);
  ASSERT_LT(at_close, out.size()) << d.err();
  EXPECT_EQ(Json::parse(out[at_close - 1])["event"], "final_summary");
  EXPECT_EQ(index_of(out, R"(PYMSG{"req_id": "after", "_done": true, "exit_code": 1})"), at_close + 1);
  const std::string err = d.err();
  EXPECT_NE(err.find("[Watcher] Input closed: stopping the watch\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[daemon] stdin closed, exiting\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace quorvane::testing
