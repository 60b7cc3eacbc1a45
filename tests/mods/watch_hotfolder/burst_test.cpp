// A burst of files: the stability waits of different files overlap (they do
// not hold a pool worker each), and the many events of one file make one
// intake, one count and one line.

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "tests/mods/watch_hotfolder/watch_test_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::watch_hotfolder::test {
namespace {

using quorvane::testing::TempDir;

TEST(WatchBurst, StabilityOfOtherFilesGoesOnWhileEveryWorkerIsBusy) {
  TempDir dir;
  LogLines log;
  Events events;
  const fs::path inbox = dir.path() / "inbox";
  WatcherSettings s = fast_settings(log);
  HotFolderWatcher w(inbox, dir.path() / "work", 1, std::nullopt, s);

  // The only worker is held inside the first intake.
  Hold hold(log, "[DIAG] process_pdf_file START: name=first.pdf reason=watcher");
  w.submit_intake(dir.write("inbox/first.pdf", "%PDF-1.4 first"));
  ASSERT_TRUE(hold.reached());

  // Files still held open by their writer: only the size watch can accept
  // them, which it does for each while the worker is still held.
  constexpr int kHeld = 5;
  std::vector<OpenFd> writers;
  for (int i = 0; i < kHeld; ++i) {
    const fs::path p = dir.write(fs::path("inbox") / ("held" + std::to_string(i) + ".pdf"), "%PDF-1.4 held");
    writers.emplace_back(::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writers.back());
    w.submit_if_needed(p, "on_created");
  }
  const std::string accept = "[DIAG] file_is_stable ACCEPT (size-stable, lock busy): name=held";
  EXPECT_TRUE(wait_until([&] { return log.starting(accept).size() == kHeld; }, std::chrono::seconds(30)))
      << log.starting(accept).size();

  // Decided and waiting for the worker: more events of the same file make
  // no second intake, count nothing and write no line.
  for (int i = 0; i < 20; ++i) w.submit_if_needed(inbox / "held0.pdf", "on_modified");
  EXPECT_EQ(w.metrics_snapshot().files_seen, kHeld);
  EXPECT_EQ(log.starting("[DIAG] _submit_if_needed SUBMIT: name=held0.pdf").size(), 1u);
  EXPECT_TRUE(log.starting("[DIAG] _submit_if_needed DEDUP").empty());

  writers.clear();
  hold.release();
  w.shutdown_pool();
  std::multiset<std::string> taken;
  for (const Json& e : events.named("enqueued")) taken.insert(e["payload"]["original_name"].get<std::string>());
  EXPECT_EQ(taken, (std::multiset<std::string>{"first.pdf", "held0.pdf", "held1.pdf", "held2.pdf", "held3.pdf",
                                                "held4.pdf"}));
  EXPECT_TRUE(entries(inbox).empty());
}

// A failure inside the stability watch (here its own log line) ends neither
// the watch nor the file's intake: the intake tests the file itself and its
// failure path handles it, as it always did; later files are taken in (an
// error escaping the watch's thread would end the whole program).
TEST(WatchBurst, AFailureInTheStabilityWatchLeavesItRunning) {
  TempDir dir;
  LogLines log;
  Events events;
  const fs::path inbox = dir.path() / "inbox";
  HotFolderWatcher w(inbox, dir.path() / "work", 2, std::nullopt, fast_settings(log));
  log.hook([](std::string_view line) {
    if (line.starts_with("[DIAG] file_is_stable ACCEPT")) throw OSError("stderr gone");
  });
  const fs::path held = dir.write("inbox/held.pdf", "%PDF-1.4 held");
  OpenFd writer{::open(held.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
  ASSERT_TRUE(writer);
  w.submit_intake(held);
  ASSERT_TRUE(wait_until([&] { return !log.starting("[DIAG] process_pdf_file EXCEPTION: name=held.pdf").empty(); },
                         std::chrono::seconds(30)));
  writer.reset();
  w.submit_intake(dir.write("inbox/next.pdf", "%PDF-1.4 next"));
  ASSERT_TRUE(wait_until([&] { return events.named("enqueued").size() == 1; }, std::chrono::seconds(30)));
  w.shutdown_pool();
  EXPECT_EQ(events.named("enqueued")[0]["payload"]["original_name"], "next.pdf");
  // Still held by its writer when its intake failed: the move to the bins is
  // refused too, so it waits in the inbox; nothing of it is lost.
  EXPECT_TRUE(fs::exists(inbox / "held.pdf") || fs::exists(dir.path() / "work/bins/held.pdf"));
}

// A file that stays empty is answered by its retries alone, however many
// other files wait beside it: the same looks, the same retry budget.
TEST(WatchBurst, AnEmptyFileIsGivenUpAfterItsRetriesBesideABurst) {
  TempDir dir;
  LogLines log;
  Events events;
  const fs::path inbox = dir.path() / "inbox";
  HotFolderWatcher w(inbox, dir.path() / "work", 2, std::nullopt, fast_settings(log));
  w.submit_if_needed(dir.write("inbox/empty.pdf", ""), "on_created");
  for (int i = 0; i < 200; ++i) {
    w.submit_if_needed(dir.write(fs::path("inbox") / ("order" + std::to_string(i) + ".pdf"), "%PDF-1.4"),
                       "on_created");
  }
  ASSERT_TRUE(wait_until([&] { return !events.named("retry_exhausted").empty(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_until([&] { return events.named("enqueued").size() == 200; }, std::chrono::seconds(60)));
  w.shutdown_pool();
  const std::vector<Json> given_up = events.named("retry_exhausted");
  ASSERT_EQ(given_up.size(), 1u);
  EXPECT_EQ(given_up[0]["payload"]["file"], "empty.pdf");
  EXPECT_EQ(given_up[0]["payload"]["retries"], 5);
  // Six looks that ran out: the first and five retries.
  EXPECT_EQ(log.starting("[DIAG] process_pdf_file UNSTABLE → retry: name=empty.pdf").size(), 6u);
  EXPECT_EQ(events.named("enqueued").size(), 200u);
  EXPECT_TRUE(fs::exists(dir.path() / "work/bins/empty.pdf"));
}

}  // namespace
}  // namespace quorvane::watch_hotfolder::test
