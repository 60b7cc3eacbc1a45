// Many files dropped in bursts while the watch runs: each one is taken in or
// quarantined exactly once, and the summaries come back to an empty inbox.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "tests/mods/watch_hotfolder/watch_test_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::watch_hotfolder::test {
namespace {

using quorvane::testing::TempDir;

TEST(WatchSoak, TwoThousandFilesInBurstsNoneLostNoneTakenTwice) {
  TempDir dir;
  LogLines log;
  Events events;
  fs::path inbox = dir.path() / "inbox";
  fs::path work = dir.path() / "work";
  WatcherSettings s = fast_settings(log);
  s.summary_interval = 0.05;  // rescans every 0.1 s catch whatever a notice missed
  HotFolderWatcher w(inbox, work, 4, std::vector<std::string>{".png", ".pdf"}, s);
  w.start();

  constexpr int kBursts = 40, kPerBurst = 50;
  std::map<std::string, bool> expected;  // name -> taken in (else quarantined)
  for (int b = 0; b < kBursts; ++b) {
    for (int i = 0; i < kPerBurst; ++i) {
      const int n = b * kPerBurst + i;
      const std::string id = std::to_string(n);
      if (n % 10 == 9) {
        // A type this hot folder does not accept: to the bins.
        const std::string name = "photo" + id + ".jpg";
        std::ofstream(inbox / name) << "jpg " << id;
        expected[name] = false;
      } else if (n % 3 == 0) {
        // Written under a temporary name, then renamed, as downloads are.
        const std::string name = "doc" + id + ".pdf";
        std::ofstream(inbox / (name + ".part")) << "%PDF-1.4 " << id;
        fs::rename(inbox / (name + ".part"), inbox / name);
        expected[name] = true;
      } else {
        // Written in place, in two pieces.
        const std::string name = "img" + id + ".png";
        std::ofstream out(inbox / name);
        out << "png ";
        out.flush();
        out << id;
        expected[name] = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  auto summary_done = [&] {
    auto sums = events.named("summary");
    return !sums.empty() && sums.back()["payload"]["summary"]["inbox_files"] == 0 &&
           sums.back()["payload"]["summary"]["files_enqueued"].get<int>() +
                   sums.back()["payload"]["summary"]["moved_to_bins"].get<int>() ==
               kBursts * kPerBurst;
  };
  ASSERT_TRUE(wait_until(summary_done, std::chrono::seconds(60)));
  w.stop();

  std::map<std::string, int> enqueued, unsupported;
  for (const Json& e : events.named("enqueued")) ++enqueued[e["payload"]["original_name"]];
  for (const Json& e : events.named("unsupported_type")) ++unsupported[e["payload"]["file"]];
  std::map<std::string, int> tickets;
  for (const fs::path& job : entries(work / "queued")) {
    Json t = Json::parse(quorvane::testing::read_file(job / "ticket.json"));
    ++tickets[t["original_name"]];
  }
  std::size_t binned = entries(work / "bins").size();
  for (const auto& [name, taken] : expected) {
    SCOPED_TRACE(name);
    EXPECT_EQ(enqueued[name], taken ? 1 : 0);
    EXPECT_EQ(tickets[name], taken ? 1 : 0);
    EXPECT_EQ(unsupported[name], taken ? 0 : 1);
  }
  EXPECT_EQ(events.named("enqueued").size() + events.named("unsupported_type").size(),
            expected.size());
  EXPECT_EQ(binned, static_cast<std::size_t>(kBursts * kPerBurst / 10));
  EXPECT_TRUE(entries(inbox).empty());
  Json final = events.named("final_summary").at(0)["payload"]["summary"];
  EXPECT_EQ(final["inbox_files"], 0);
  EXPECT_EQ(final["errors"], 0);
  EXPECT_EQ(final["files_enqueued"], kBursts * kPerBurst * 9 / 10);
}

}  // namespace
}  // namespace quorvane::watch_hotfolder::test
