// The watch as a whole: start with its sweep, inbox notifications, stop,
// `main` ended by the console interrupt, and the entry's call forms.

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/watch_hotfolder/entry.hpp"
#include "tests/mods/watch_hotfolder/watch_test_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::watch_hotfolder::test {
namespace {

using quorvane::testing::TempDir;

// Summaries far apart, so a test sees only the lines it causes.
WatcherSettings quiet_settings(LogLines& log) {
  WatcherSettings s = fast_settings(log);
  s.summary_interval = 60;
  s.main_tick = 0.01;
  return s;
}

// Two workers can finish in any order, so the names are sorted before they are compared.
std::vector<std::string> original_names(const std::vector<Json>& enqueued) {
  std::vector<std::string> out;
  for (const Json& e : enqueued) out.push_back(e["payload"]["original_name"]);
  std::sort(out.begin(), out.end());
  return out;
}

// Runs one watcher from start to stop. The accepted types are given as `.png` and `PDF`, and the
// start line shows them in the form used for matching: lower case, with a dot, sorted.
TEST(WatchLifecycle, StartSweepsTheInboxAndNotificationsBringNewFiles) {
  TempDir dir;
  LogLines log;
  Events events;
  fs::path inbox = dir.path() / "inbox";
  // This file exists before the watcher does, so no notification announces it and the sweep has to
  // find it.
  dir.write("inbox/before.pdf", "%PDF-1.4 before");
  HotFolderWatcher w(inbox, dir.path() / "work", 2, std::vector<std::string>{".png", "PDF"},
                     quiet_settings(log));
  w.start();
  EXPECT_TRUE(log.has("[Watcher] Started on " + inbox.string() +
                      "  (workers=2, allowed_exts=['.pdf', '.png'])"));
  EXPECT_TRUE(log.has("[Watcher] Initial sweep: 1 file(s) found"));
  ASSERT_TRUE(wait_until([&] { return events.named("enqueued").size() == 1; }));
  EXPECT_EQ(events.named("enqueued")[0]["payload"]["reason"], "watcher");
  EXPECT_EQ(w.metrics_snapshot().files_seen, 0);  // the sweep does not count

  // Written in place, and a download that loses its temporary suffix.
  { std::ofstream(inbox / "new.png") << "png bytes"; }
  { std::ofstream(inbox / "report.pdf.crdownload") << "%PDF-1.4 r"; }
  // The unfinished name has an extension that is not accepted. The rename gives the file its final
  // one, so it has to be picked up from the move notification.
  fs::rename(inbox / "report.pdf.crdownload", inbox / "report.pdf");
  fs::create_directory(inbox / "folder");
  // One file from the sweep and two from notifications make three. The folder created just before
  // must add none, and the loop below checks that it leaves no trace in the log.
  ASSERT_TRUE(wait_until([&] { return events.named("enqueued").size() == 3; }));
  EXPECT_TRUE(log.has("[DIAG] on_created: new.png"));
  EXPECT_TRUE(log.has("[DIAG] on_moved: report.pdf"));
  EXPECT_TRUE(log.has("[DIAG] _submit_if_needed SUBMIT: name=report.pdf source=on_moved"));
  for (const std::string& l : log.lines()) EXPECT_EQ(l.find("folder"), std::string::npos) << l;

  w.stop();
  EXPECT_EQ(original_names(events.named("enqueued")),
            (std::vector<std::string>{"before.pdf", "new.png", "report.pdf"}));
  auto lines = events.lines();
  ASSERT_FALSE(lines.empty());
  // The summary has to be the last event, with the log's `Stopped.` line last as well, so that a
  // reader can take either as the end of the run.
  EXPECT_EQ(lines.back()["event"], "final_summary");
  EXPECT_EQ(lines.back()["payload"]["summary"]["files_enqueued"], 3);
  EXPECT_EQ(lines.back()["payload"]["summary"]["inbox_files"], 0);
  auto all = log.lines();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), "[Watcher] Stopped.");
  EXPECT_EQ(std::count(all.begin(), all.end(), "[Watcher] Stopping..."), 1);
  // A stopped watcher cannot be started again; a new one has to be built.
  EXPECT_THROW(w.start(), RuntimeError);
  w.stop();  // a second stop writes nothing more
  EXPECT_EQ(events.named("final_summary").size(), 1u);
}

// One worker faces 20 files and `stop` follows `start` directly, so most intakes are still waiting
// when it is called. They must be completed and not dropped.
TEST(WatchLifecycle, StopLetsQueuedIntakesFinishBeforeTheFinalSummary) {
  TempDir dir;
  LogLines log;
  Events events;
  fs::path inbox = dir.path() / "inbox";
  for (int i = 0; i < 20; ++i) dir.write("inbox/f" + std::to_string(i) + ".png", "img");
  // The inbox is also the work folder here, so the job folders are created beside the files being
  // swept.
  HotFolderWatcher w(inbox, inbox, 1, std::nullopt, quiet_settings(log));
  w.start();
  w.stop();
  auto lines = events.lines();
  // Twenty `enqueued` events plus the final summary. Nothing is waited for here, as `stop` must
  // not return before they are written.
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines.back()["event"], "final_summary");
  EXPECT_EQ(lines.back()["payload"]["summary"]["files_enqueued"], 20);
  EXPECT_EQ(lines.back()["payload"]["summary"]["in_flight"], 0);
}

TEST(WatchLifecycle, AStartThatCannotWatchLeavesNoThreads) {
  TempDir dir;
  LogLines log;
  HotFolderWatcher w(dir.path() / "inbox", dir.path() / "work", 1, std::nullopt,
                     quiet_settings(log));
  // The folder is removed after construction, so the failure comes from `start` itself. It must
  // throw before the start line is logged.
  fs::remove_all(dir.path() / "inbox");
  EXPECT_THROW(w.start(), std::system_error);
  EXPECT_TRUE(log.lines().empty());
}

// `main` blocks this thread until it is interrupted, so the signal has to come from a second one.
TEST(WatchMain, TheConsoleInterruptStopsTheWatchAndIsConsumed) {
  install_interrupt_handler();
  // The interrupt flag belongs to the whole process. One left over from an earlier test would end
  // the watch at once.
  clear_interrupt();
  TempDir dir;
  LogLines log;
  Events events;
  fs::path inbox = dir.path() / "inbox";
  std::thread interrupter([&] {
    // The sweep line shows that the watch is running. A signal sent sooner could arrive before
    // `main` is ready and test something else.
    if (wait_until([&] { return log.has("[Watcher] Initial sweep: 0 file(s) found"); }))
      ::kill(::getpid(), SIGINT);
  });
  main(inbox, {}, 2, std::nullopt, quiet_settings(log));
  interrupter.join();
  // `main` clears the flag before it returns, so the process that called it does not take the same
  // interrupt as its own.
  EXPECT_FALSE(interrupt_requested());
  EXPECT_TRUE(fs::is_directory(inbox / "queued"));  // the inbox is its own work folder
  EXPECT_TRUE(log.has("[Watcher] Stopped."));
  ASSERT_EQ(events.named("final_summary").size(), 1u);
  EXPECT_THROW(main({}, {}, 2, std::nullopt, quiet_settings(log)), ValueError);
}

TEST(WatchMain, AnInterruptWhileTheWatchStopsIsConsumedToo) {
  install_interrupt_handler();
  clear_interrupt();
  TempDir dir;
  LogLines log;
  Events events;
  // The host's second Ctrl+C arrives while the intakes are being finished.
  log.hook([](std::string_view line) {
    if (line == "[Watcher] Stopping...") ::kill(::getpid(), SIGINT);
  });
  std::thread interrupter([&] {
    if (wait_until([&] { return log.has("[Watcher] Initial sweep: 0 file(s) found"); }))
      ::kill(::getpid(), SIGINT);
  });
  main(dir.path() / "inbox", {}, 1, std::nullopt, quiet_settings(log));
  interrupter.join();
  EXPECT_TRUE(log.has("[Watcher] Stopped."));
  EXPECT_FALSE(interrupt_requested());  // the daemon goes on serving
}

TEST(WatchEntry, CallFormsGiveTheInboxWorkFolderWorkersAndTypes) {
  struct Case {
    const char* what;
    Call call;
    std::string inbox, work;
    int workers;
    std::optional<std::vector<std::string>> exts;
  };
  const Json exts = Json::array({".png", "pdf"});
  // The inbox is the first non-empty value among `hotfolder_path`, `base` and `path`, and a
  // keyword replaces the same key of the dict. A null keyword counts as given: it turns `/dw` into
  // an empty work path. Extensions pass through unchanged, so `pdf` gets no dot here.
  std::vector<Case> cases = {
      {"bare path", {Json::array({"/in"}), Json::object()}, "/in", "", 4, std::nullopt},
      {"handler form",
       {Json::array({"/in"}), Json{{"work_path", "/w"}, {"allowed_exts", exts}}},
       "/in", "/w", 4, std::vector<std::string>{".png", "pdf"}},
      {"dict base", {Json::array({Json{{"base", "/b"}}}), Json::object()}, "/b", "", 4,
       std::nullopt},
      {"empty hotfolder_path passed over",
       {Json::array({Json{{"hotfolder_path", ""}, {"base", ""}, {"path", "/p"}}}),
        Json::object()},
       "/p", "", 4, std::nullopt},
      {"keyword beats dict; null work_path replaces",
       {Json::array({Json{{"hotfolder_path", "/d"}, {"work_path", "/dw"}}}),
        Json{{"hotfolder_path", "/k"}, {"work_path", nullptr}}},
       "/k", "", 4, std::nullopt},
      {"max_workers honoured, as key or keyword",
       {Json::array({Json{{"path", "/p"}, {"max_workers", 16}}}), Json::object()}, "/p", "",
       16, std::nullopt},
      {"max_workers keyword", {Json::array({"/p"}), Json{{"max_workers", "2"}}}, "/p", "", 2,
       std::nullopt},
      {"one extension as text", {Json::array({"/p"}), Json{{"allowed_exts", ".pdf"}}}, "/p",
       "", 4, std::vector<std::string>{".pdf"}},
      {"nothing", {Json::array(), Json::object()}, "", "", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderArgs a = read_folder_args(c.call);
    EXPECT_EQ(a.inbox, c.inbox);
    EXPECT_EQ(a.work, c.work);
    EXPECT_EQ(a.max_workers, c.workers);
    EXPECT_EQ(a.allowed_exts, c.exts);
  }
  // A number out of range is a `ValueError`, while a value of the wrong kind is a `TypeError`.
  EXPECT_THROW(read_folder_args({Json::array({"/p"}), Json{{"max_workers", 0}}}), ValueError);
  EXPECT_THROW(read_folder_args({Json::array({"/p"}), Json{{"allowed_exts", 3}}}), TypeError);
  EXPECT_THROW(read_folder_args({Json::array({5}), Json::object()}), TypeError);
  // No inbox at all is refused before anything is created.
  EXPECT_THROW(process_folder({Json::array(), Json::object()}), ValueError);
}

// Neither `.gif` nor the empty text is usable, and an empty set of types would accept nothing. The
// watcher drops the restriction instead and warns, naming `.gif` but not the empty entry.
TEST(WatchEntry, OnlyUnknownTypesWarnAndAcceptEverything) {
  TempDir dir;
  LogLines log;
  HotFolderWatcher w(dir.path() / "in", dir.path() / "w", 1, std::vector<std::string>{".gif", ""},
                     quiet_settings(log));
  EXPECT_FALSE(w.allowed_exts);
  EXPECT_TRUE(log.has("[Watcher] WARNING: allowed_exts names no supported type (.gif); "
                      "accepting every supported type"));
  // An empty list restricts nothing, so it gives no warning. Both watchers share the log, and its
  // count has to stay at the one line from the first.
  HotFolderWatcher quiet(dir.path() / "in", dir.path() / "w", 1, std::vector<std::string>{},
                         quiet_settings(log));
  EXPECT_EQ(log.starting("[Watcher] WARNING").size(), 1u);
}

}  // namespace
}  // namespace quorvane::watch_hotfolder::test
