// The periodic rescan of the inbox and the run summaries.

#include <condition_variable>
#include <set>

#include "quorvane_tool/platform/file_watch.hpp"

#include "tests/mods/watch_hotfolder/watch_test_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::watch_hotfolder::test {
namespace {

using quorvane::testing::TempDir;

// Drives the inbox rescan and the run summaries by direct calls and judges them by captured log
// lines, event lines and counters. Tests build a watcher on a temporary inbox with make(), drop
// files or mark them as retrying or given up, then call reconcile_inbox() or run_summary(). Where
// an intake must be caught halfway, a Hold blocks its worker at a chosen log line until release().
// shutdown_pool() lets submitted intakes finish before final states are compared. The loop tests
// run summary_loop() on their own thread, and must set _stop_event before join().
class ReconcileTest : public ::testing::Test {
 protected:
  // Call this before using w or inbox, which are empty until then. The settings come in by value,
  // so a test can adjust them first.
  void make(WatcherSettings s, int workers = 3) {
    inbox = dir.path() / "inbox";
    w = std::make_unique<HotFolderWatcher>(inbox, dir.path() / "work", workers, std::nullopt,
                                           std::move(s));
  }
  std::vector<std::string> lines(std::string_view prefix) { return log.starting(prefix); }

  // Members are destroyed in reverse order: w goes first and ends its threads while the log, the
  // events and the directory they use still exist.
  TempDir dir;
  LogLines log;
  Events events;
  fs::path inbox;
  std::unique_ptr<HotFolderWatcher> w;
};

// The second scan meets four names that do not qualify, among them a directory whose name ends in
// .pdf. With nothing eligible even the closing scan line is left out.
TEST_F(ReconcileTest, NothingEligibleWritesNothing) {
  make(fast_settings(log));
  w->reconcile_inbox();
  dir.write("inbox/notes.txt", "x");
  dir.write("inbox/a.pdf.quorvane.json", "{}");
  dir.write("inbox/b.pdf.part", "x");
  fs::create_directory(inbox / "folder.pdf");
  w->reconcile_inbox();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ReconcileTest, RecoversFilesNotUnderWayAndSkipsTheRest) {
  make(fast_settings(log));
  Hold hold;
  // Set before the intake is submitted, so the worker cannot pass this line unnoticed. It blocks
  // before the move, which leaves b.pdf in the inbox with its intake unfinished when the scan
  // runs.
  hold.at(log, "[DIAG] process_pdf_file START: name=b.pdf reason=watcher");
  for (const char* n : {"a.pdf", "b.pdf", "c.png"}) dir.write(fs::path("inbox") / n, "%PDF-1.4");
  w->submit_intake(inbox / "b.pdf");
  ASSERT_TRUE(hold.reached());
  w->reconcile_inbox();
  EXPECT_EQ(lines("[DIAG] Reconcile SKIP (already processed but still in inbox): name=b.pdf").size(),
            1u);
  EXPECT_EQ(lines("[DIAG] Reconcile RECOVER: ").size(), 2u);
  EXPECT_TRUE(log.has("[DIAG] Reconcile scan: 3 eligible files in inbox"));
  // Only a.pdf and c.png count here: b.pdf went straight to submit_intake(), which does not raise
  // files_seen, and neither does skipping it.
  EXPECT_EQ(w->metrics_snapshot().files_seen, 2);
  // The held worker has to be let go first, since shutdown_pool() waits for the intakes to end.
  hold.release();
  w->shutdown_pool();
  auto enq = events.named("enqueued");
  ASSERT_EQ(enq.size(), 3u);
  std::multiset<std::string> reasons;
  for (auto& e : enq) reasons.insert(e["payload"]["reason"].get<std::string>());
  EXPECT_EQ(reasons, (std::multiset<std::string>{"reconcile", "reconcile", "watcher"}));
}

TEST_F(ReconcileTest, PendingRetryIsSkippedAtEveryScan) {
  WatcherSettings s = fast_settings(log);
  s.RETRY_DELAY = 30;  // stays pending; the watcher's end cancels it
  make(s);
  fs::path p = dir.write("inbox/slow.pdf", "%PDF");
  w->schedule_retry(p);
  ASSERT_TRUE(w->retry_entry(p.string()));
  w->reconcile_inbox();
  w->reconcile_inbox();
  // A pending retry is logged at both scans, unlike an unchanged given-up file, which is passed
  // over silently.
  EXPECT_EQ(lines("[DIAG] Reconcile SKIP (in _retry_map): name=slow.pdf").size(), 2u);
  EXPECT_EQ(w->metrics_snapshot().files_seen, 0);
}

TEST_F(ReconcileTest, GivenUpFilesStayUntilTheyChange) {
  make(fast_settings(log));
  struct Case {
    const char* name;
    // Size handed to mark_given_up(); -1 equals no real size, so unread.pdf is released at the
    // next scan whatever it holds.
    std::int64_t recorded;
    std::size_t size;
    bool replaced;  // a new file of the same size dropped under the name
    bool released;
  };
  const Case cases[] = {
      {"same.pdf", 4, 4, false, false},
      {"grew.pdf", 1000, 2000, false, true},
      {"unread.pdf", -1, 10, false, true},
      {"again.pdf", 4, 4, true, true},
  };
  for (const Case& c : cases) {
    fs::path p = dir.write(fs::path("inbox") / c.name, std::string(c.size, 'x'));
    // Marked before any replacement, so the record belongs to the first file. For again.pdf the
    // sizes are 4 and 4, and the size alone could not show the change.
    w->mark_given_up(p.string(), c.recorded);
    if (c.replaced) {
      // Written beside and renamed in, as a copy tool drops it.
      fs::rename(dir.write("again.tmp", std::string(c.size, 'y')), p);
    }
  }
  w->reconcile_inbox();
  w->shutdown_pool();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = (inbox / c.name).string();
    EXPECT_EQ(w->given_up_size(key).has_value(), !c.released);
    EXPECT_EQ(lines(std::string("[DIAG] Reconcile RECOVER: name=") + c.name).size(),
              c.released ? 1u : 0u);
  }
  EXPECT_TRUE(log.has("[DIAG] Reconcile RELEASE given-up (size 1000→2000): name=grew.pdf"));
  EXPECT_TRUE(log.has("[DIAG] Reconcile RELEASE given-up (size -1→10): name=unread.pdf"));
  EXPECT_TRUE(log.has("[DIAG] Reconcile scan: 4 eligible files in inbox"));
  // One scan line, two RELEASE lines (grew.pdf, unread.pdf) and three RECOVER lines make six;
  // again.pdf is recovered without a RELEASE line of its own.
  EXPECT_EQ(lines("[DIAG] Reconcile").size(), 6u);  // no line for the unchanged one
}

TEST_F(ReconcileTest, ErrorsEndTheScanWithALine) {
  make(fast_settings(log));
  dir.write("inbox/a.pdf", "%PDF");
  // With the pool shut down, submitting a.pdf fails. The error is logged instead of thrown to the
  // caller, and the scan line is not reached.
  w->shutdown_pool();
  w->reconcile_inbox();
  EXPECT_EQ(lines("[Watcher] Reconcile error: ").size(), 1u);
  EXPECT_TRUE(lines("[DIAG] Reconcile scan").empty());
  // Now there is no file to submit, so the second error comes from the missing inbox itself.
  fs::remove_all(inbox);
  w->reconcile_inbox();
  EXPECT_EQ(lines("[Watcher] Reconcile error: ").size(), 2u);
}

TEST_F(ReconcileTest, OverflowRescansAtOnce) {
  make(fast_settings(log));
  dir.write("inbox/a.pdf", "%PDF");
  HotFolderWatcher::Handler h = w->make_handler();
  // The rescan runs inside the handler call: both lines are expected as soon as it returns,
  // without waiting.
  h(platform::FileEvent{platform::FileChange::kOverflow, inbox, true});
  EXPECT_TRUE(log.has("[Watcher] Notification queue overflow: rescanning inbox"));
  EXPECT_TRUE(log.has("[DIAG] Reconcile RECOVER: name=a.pdf"));
}

TEST_F(ReconcileTest, SummaryCountsWaitingFilesAndIntakesUnderWay) {
  make(fast_settings(log));
  auto summary = [&] { return w->run_summary(); };
  EXPECT_EQ(summary()["in_flight"], 0);
  EXPECT_EQ(summary()["inbox_files"], 0);
  dir.write("inbox/a.pdf.quorvane.json", "{}");
  dir.write("inbox/x.crdownload", "x");
  fs::create_directory(inbox / "sub.pdf");
  EXPECT_EQ(summary()["inbox_files"], 0);
  dir.write("inbox/a.pdf", "%PDF");
  Json s = summary();
  EXPECT_EQ(s["inbox_files"], 1);
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  // Vectors compare position by position, so this fixes the order of the keys as well as their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"files_seen", "files_enqueued", "tickets_written",
                                            "moved_to_bins", "errors", "unique_jobs",
                                            "bytes_total", "in_flight", "inbox_files",
                                            "given_up"}));

  // An intake whose file has left the inbox but which has not finished.
  Hold hold;
  // This line is written after the move, so a.pdf is no longer in the inbox and the 1 in
  // inbox_files below can only come from the intake still running.
  hold.at(log, "[DIAG] process_pdf_file MOVE done: name=a.pdf src_still_exists=False "
               "dst_exists=True");
  w->submit_intake(inbox / "a.pdf");
  ASSERT_TRUE(hold.reached());
  s = summary();
  EXPECT_EQ(s["in_flight"], 1);
  EXPECT_EQ(s["inbox_files"], 1);
  hold.release();
  w->shutdown_pool();
  EXPECT_EQ(summary()["inbox_files"], 0);

  // A missing inbox: only the intakes under way.
  fs::remove_all(inbox);
  EXPECT_EQ(summary()["inbox_files"], 0);
}

// A file that could be neither taken in nor quarantined does not hold the
// host's pipeline for ever: it is reported as given up instead.
TEST_F(ReconcileTest, GivenUpFilesAreReportedApartFromWaitingOnes) {
  make(fast_settings(log));
  fs::path p = dir.write("inbox/stuck.pdf", "%PDF");
  dir.write("inbox/next.pdf", "%PDF");
  // 4 is the length of "%PDF", so the record matches the file and it stays given up.
  w->mark_given_up(p.string(), 4);
  Json s = w->run_summary();
  EXPECT_EQ(s["inbox_files"], 1);
  EXPECT_EQ(s["given_up"], 1);
  fs::remove(inbox / "next.pdf");
  s = w->run_summary();
  EXPECT_EQ(s["inbox_files"], 0);
  EXPECT_EQ(s["given_up"], 1);
  // A new file under the stuck one's name is waiting, not given up.
  fs::rename(dir.write("stuck.tmp", "%PDF"), p);
  // The new file is also 4 bytes long. The summary itself notices the change, with no rescan in
  // between.
  s = w->run_summary();
  EXPECT_EQ(s["inbox_files"], 1);
  EXPECT_EQ(s["given_up"], 0);
}

TEST_F(ReconcileTest, SummaryLoopRescansAfterEverySecondSummary) {
  make(fast_settings(log));
  fs::path p = dir.write("inbox/stuck.pdf", "%PDF");
  w->mark_given_up(p.string(), 4);  // rescans write only their scan line
  std::thread loop([&] { w->summary_loop(0.005); });
  ASSERT_TRUE(wait_until([&] { return events.named("summary").size() >= 5; }));
  w->_stop_event.set();
  loop.join();
  std::size_t summaries = events.named("summary").size();
  // Counted after join(), when neither number can move any more. The division rounds down: five
  // summaries go with two rescans, as the fifth has no partner yet.
  EXPECT_EQ(lines("[DIAG] Reconcile scan: 1 eligible files in inbox").size(), summaries / 2);
  for (const Json& e : events.named("summary")) {
    EXPECT_EQ(e["payload"]["summary"]["given_up"], 1);
    EXPECT_EQ(e["payload"]["summary"]["inbox_files"], 0);
  }
}

// Standard output that fails its first few writes.
class FailingStream : public OutputStream {
 public:
  // The watcher's threads write while the test polls text(), hence the lock. A failed write keeps
  // none of its text.
  void write(std::string_view s) override {
    std::lock_guard g(mutex_);
    if (failures_ > 0) {
      --failures_;
      throw OSError("stdout", EPIPE);
    }
    text_ += s;
  }
  void flush() override {}
  std::string text() {
    std::lock_guard g(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  // Two failures cover the first and second summaries, so the rescan under test follows a summary
  // that failed.
  int failures_ = 2;
  std::string text_;
};

TEST(SummaryLoop, AFailedSummaryDoesNotEndTheLoop) {
  TempDir dir;
  LogLines log;
  FailingStream out;
  StdoutRedirect redirect(out);
  HotFolderWatcher w(dir.path() / "in", dir.path() / "w", 1, std::nullopt, fast_settings(log));
  // The watcher is never started, so only the loop's rescan can pick this file up. Its own events
  // therefore come after the second summary and cannot use up one of the failures.
  dir.write("in/late.pdf", "%PDF");
  std::thread loop([&] { w.summary_loop(0.005); });
  ASSERT_TRUE(wait_until([&] { return out.text().find("\"summary\"") != std::string::npos; }));
  // The rescan after the second (failed) summary still ran.
  ASSERT_TRUE(wait_until([&] { return log.has("[DIAG] Reconcile RECOVER: name=late.pdf"); }));
  w._stop_event.set();
  loop.join();
  EXPECT_EQ(log.starting("[Watcher] Summary error: ").size(), 2u);
}

}  // namespace
}  // namespace quorvane::watch_hotfolder::test
