// Watcher state, folders, event lines and the submission gate.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <regex>
#include <set>

#include "quorvane_tool/platform/fd_io.hpp"
#include "tests/mods/watch_hotfolder/watch_test_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::watch_hotfolder::test {
namespace {

using quorvane::testing::TempDir;

TEST(WatcherState, CreatesInboxWithParentsAndTheSixFolders) {
  TempDir dir;
  // Neither a nor a/b exists yet, so the check on the inbox below passes only if the constructor
  // creates the missing parents as well.
  fs::path inbox = dir.path() / "a/b/inbox";
  // The watcher writes its lines into log through fast_settings. Locals are destroyed in reverse
  // order, so a log declared before the watcher outlives it.
  LogLines log;
  {
    HotFolderWatcher w(inbox, dir.path() / "work", 2, std::nullopt, fast_settings(log));
    EXPECT_TRUE(fs::is_directory(inbox));
    for (const char* sub : {"queued", "processing", "staging", "output", "bins", "logs"})
      EXPECT_TRUE(fs::is_directory(dir.path() / "work" / sub)) << sub;
    EXPECT_EQ(w.queued, dir.path() / "work/queued");
    EXPECT_EQ(w.pool_size(), 2u);
  }
  // The inbox serving as its own work folder.
  HotFolderWatcher same(inbox, inbox, 1, std::nullopt, fast_settings(log));
  // With inbox and work folder the same, the six folders end up inside the inbox itself, next to
  // the files dropped there.
  for (const char* sub : {"queued", "processing", "staging", "output", "bins", "logs"})
    EXPECT_TRUE(fs::is_directory(inbox / sub)) << sub;
}

TEST(WatcherState, FolderThatCannotBeCreatedIsAnError) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating file/inbox fails whatever
  // rights the test runs with. A folder made read-only would not stop root.
  dir.write("file", "x");
  LogLines log;
  EXPECT_THROW(HotFolderWatcher(dir.path() / "file/inbox", dir.path() / "w", 1, std::nullopt,
                                fast_settings(log)),
               OSError);
}

TEST(WatcherState, AllowedExtensionsAreNormalised) {
  TempDir dir;
  LogLines log;
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> given;
    // Empty when no usable extension is left, which is a different result from a set with no
    // members.
    std::optional<std::set<std::string>> expected;
  };
  // In the mixed case "PDF" gains a dot and lower case, " png " is trimmed, "jpg" gains a dot, and
  // ".GIF" and the empty text are dropped. A list that loses its last entry this way gives the
  // same result as no list at all.
  std::vector<Case> cases = {
      {"mixed", std::vector<std::string>{"PDF", " png ", "jpg", ".GIF", ""},
       std::set<std::string>{".jpg", ".pdf", ".png"}},
      {"only unknown", std::vector<std::string>{".gif"}, std::nullopt},
      {"empty list", std::vector<std::string>{}, std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HotFolderWatcher w(dir.path() / "in", dir.path() / "w", 1, c.given, fast_settings(log));
    EXPECT_EQ(w.allowed_exts, c.expected);
  }
}

TEST(WatcherState, EachWatcherHasItsOwnRunAndRecords) {
  TempDir dir;
  LogLines log;
  // Both watchers use the same inbox and work folder, so whatever differs between them must come
  // from the objects and not from the paths.
  HotFolderWatcher a(dir.path() / "in", dir.path() / "w", 1, std::nullopt, fast_settings(log));
  HotFolderWatcher b(dir.path() / "in", dir.path() / "w", 1, std::nullopt, fast_settings(log));
  // regex_match has to cover the whole text, so the id is exactly 32 lower-case hex digits with
  // nothing around them.
  EXPECT_TRUE(std::regex_match(a.run_id, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(a.run_id, b.run_id);
  // Only a gets the record. If the records were shared between watchers, the lookup in b would
  // find it.
  a.mark_given_up("x", 3);
  EXPECT_FALSE(b.given_up_size("x"));
  EXPECT_EQ(b.metrics_snapshot().to_json(), Metrics{}.to_json());
}

TEST(WatcherState, ShouldConsiderOnlyEligibleRegularFiles) {
  TempDir dir;
  LogLines log;
  HotFolderWatcher w(dir.path() / "in", dir.path() / "w", 1, std::nullopt, fast_settings(log));
  fs::path in = dir.path() / "in";
  struct Case {
    const char* name;
    bool eligible;
  };
  // Case is ignored and only the last extension counts, so order.pdf.part is refused. A bare "pdf"
  // has no extension, and ".pdf" is a hidden file's name with no extension either. "~$offer.pdf"
  // is refused for its prefix although it ends in .pdf.
  std::vector<Case> cases = {
      {"ORDER.PDF", true},         {"photo.JPEG", true},   {"a.tiff", true},
      {"~$offer.pdf", false},      {"scan.tmp", false},    {"order.pdf.part", false},
      {"notes.txt", false},        {"order.quorvane.json", false},
      {"a.pdf.quorvane.json", false}, {"pdf", false},     {".pdf", false},
      {"x.pdf.crdownload", false}, {"a.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file is really created, so a false answer comes from its name and not from its absence.
    dir.write(fs::path("in") / c.name, "x");
    EXPECT_EQ(w.should_consider(in / c.name), c.eligible);
  }
  // Never a folder, a symbolic link (even to a PDF), a FIFO, or nothing.
  fs::create_directories(in / "folder.pdf");
  // The target lies outside the inbox and is a regular file with an accepted extension. A check
  // that followed the link would accept it, so the link itself has to be examined.
  fs::path outside = dir.write("secret.pdf", "secret");
  ASSERT_EQ(::symlink(outside.c_str(), (in / "link.pdf").c_str()), 0);
  // Opening a FIFO for reading blocks until a writer appears, so eligibility has to be decided
  // from the file type without a blocking open.
  ASSERT_EQ(::mkfifo((in / "pipe.pdf").c_str(), 0600), 0);
  for (const char* name : {"folder.pdf", "link.pdf", "pipe.pdf", "missing.pdf"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(w.should_consider(in / name));
  }
}

TEST(EventLines, LineHasItsSixKeysInOrderOnOneLine) {
  TempDir dir;
  LogLines log;
  Events events;
  HotFolderWatcher w(dir.path() / "in", dir.path() / "w", 1, std::nullopt, fast_settings(log));
  Json payload = Json::object();
  payload["file"] = "주문\x01.pdf";
  payload["ext"] = ".pdf";
  payload["path"] = "C:\\jobs";
  w.emit("unsupported_type", false, payload);
  // Kept in a variable because m holds iterators into it, which the checks on the captures below
  // still use.
  std::string text = events.text();
  std::smatch m;
  // A dot in the pattern does not match a newline, so a full match also proves that exactly one
  // line was written and that it ends in one.
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex("\\{\"type\": \"hotfolder\", \"event\": \"unsupported_type\", \"ts\": "
                 "\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\", \"run_id\": \"([0-9a-f]{32})\", "
                 "(.*)\n")))
      << text;
  EXPECT_EQ(m[2].str(), w.run_id);
  EXPECT_EQ(m[3].str(),
            "\"totals\": {\"files_seen\": 0, \"files_enqueued\": 0, \"tickets_written\": 0, "
            "\"moved_to_bins\": 0, \"errors\": 0, \"unique_jobs\": 0, \"bytes_total\": 0}, "
            "\"payload\": {\"file\": \"주문\\u0001.pdf\", \"ext\": \".pdf\", "
            "\"path\": \"C:\\\\jobs\"}}");
  // include_totals changes nothing.
  w.emit("unsupported_type", true, payload);
  auto lines = events.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["totals"], lines[1]["totals"]);
}

TEST(EventLines, UtcIsoIsWholeSecondsWithZ) {
  std::string before = HotFolderWatcher::utc_iso();
  EXPECT_TRUE(std::regex_match(before, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")))
      << before;
}

// Lines of many threads written to a real pipe arrive whole, one per line.
TEST(EventLines, LinesOfSeveralThreadsNeverInterleave) {
  TempDir dir;
  LogLines log;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  // The reader has to run beside the writers. The file texts alone come to 200 * (2000 + 2100 +
  // ... + 2700) = 3,760,000 bytes, far more than a pipe buffers, and the writers would block
  // without it.
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      // Zero means that the write end is closed and the pipe is drained; a negative result is an
      // error. Both end the loop.
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  constexpr int kThreads = 8, kLines = 200;
  {
    // The block destroys the watcher, then the redirect, then the stream, all before the write end
    // is closed below.
    FdOutputStream pipe_out(fds[1]);
    StdoutRedirect redirect(pipe_out);
    HotFolderWatcher w(dir.path() / "in", dir.path() / "w", 1, std::nullopt, fast_settings(log));
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&w, t] {
        for (int i = 0; i < kLines; ++i) {
          Json payload = Json::object();
          // Each thread has its own letter and length, from 2000 times 'a' to 2700 times 'h', so a
          // piece of another thread's line shows up as a foreign letter.
          payload["file"] = std::string(2000 + t * 100, static_cast<char>('a' + t));
          payload["retries"] = i;
          w.emit("retry_exhausted", false, payload);
        }
      });
    }
    for (auto& th : writers) th.join();
  }
  ::close(fds[1]);
  // The reader ends only after the write end is closed, so joining before that close would wait
  // forever. After the join, this thread alone uses received.
  reader.join();
  ::close(fds[0]);
  std::size_t count = 0, start = 0;
  while (start < received.size()) {
    std::size_t nl = received.find('\n', start);
    // Also holds for the last line: text left without a newline at the end fails here.
    ASSERT_NE(nl, std::string::npos);
    Json line = Json::parse(received.substr(start, nl - start));
    std::string file = line["payload"]["file"];
    EXPECT_EQ(file.find_first_not_of(file[0]), std::string::npos);
    ++count;
    start = nl + 1;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLines));
}

TEST(SubmissionGate, RejectsSkipsAndDeduplicates) {
  TempDir dir;
  LogLines log;
  Events events;
  HotFolderWatcher w(dir.path() / "in", dir.path() / "w", 1, std::nullopt, fast_settings(log));
  fs::path in = dir.path() / "in";

  // gone.pdf has an accepted name but does not exist, while notes.txt exists with an extension
  // that is not accepted. The two log lines tell these apart by is_file.
  w.submit_if_needed(in / "gone.pdf", "on_created");
  dir.write("in/notes.txt", "x");
  w.submit_if_needed(in / "notes.txt", "on_modified");
  EXPECT_TRUE(log.has("[DIAG] _submit_if_needed REJECT (not considered): name=gone.pdf "
                      "source=on_created is_file=NOEXIST"));
  EXPECT_TRUE(log.has("[DIAG] _submit_if_needed REJECT (not considered): name=notes.txt "
                      "source=on_modified is_file=True"));

  fs::path held = dir.write("in/held.pdf", "x");
  // The size recorded is the file's real size, one byte, so the record applies to it and both
  // notices below are skipped.
  w.mark_given_up(held.string(), 1);
  w.submit_if_needed(held, "on_modified");
  w.submit_if_needed(held, "on_modified");
  EXPECT_EQ(log.starting("[DIAG] _submit_if_needed SKIP (given up): name=held.pdf").size(), 2u);
  // Four notices have come in so far, and neither rejected nor given-up files count as seen.
  EXPECT_EQ(w.metrics_snapshot().files_seen, 0);
  // The record is the file's, not the name's: a new file of the same size
  // dropped under that name is a new intake.
  fs::path other = dir.write("in/held.pdf.tmp", "y");
  // Both files exist until the rename, so they are distinct files, yet both are one byte long. A
  // record compared by name and size alone would still apply.
  fs::rename(other, held);
  EXPECT_FALSE(w.given_up_size(held.string()));

  // The intake is held at its first line while a second notice arrives.
  std::mutex m;
  std::condition_variable cv;
  bool started = false, release = false;
  log.hook([&](std::string_view line) {
    // Other lines must pass without waiting: the second notice logs its DEDUP line from the test's
    // own thread while the intake is held here.
    if (!line.starts_with("[DIAG] process_pdf_file START: name=a.pdf")) return;
    std::unique_lock g(m);
    started = true;
    cv.notify_all();
    // Waiting gives up the mutex, which lets the test see started and later set release.
    cv.wait(g, [&] { return release; });
  });
  fs::path a = dir.write("in/a.pdf", "%PDF-1.4 a");
  w.submit_if_needed(a, "on_created");
  {
    std::unique_lock g(m);
    // The predicate on started covers the case where the hook has already signalled before this
    // wait begins.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return started; }));
  }
  EXPECT_TRUE(w.is_processing(a.string()));
  // Has to come before release is set, since only then is the first intake of a.pdf certain to be
  // still running.
  w.submit_if_needed(a, "on_modified");
  {
    std::lock_guard g(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(log.has("[DIAG] _submit_if_needed SUBMIT: name=a.pdf source=on_created"));
  EXPECT_TRUE(log.has("[DIAG] _submit_if_needed DEDUP (already processed): name=a.pdf "
                      "source=on_modified"));
  EXPECT_EQ(w.metrics_snapshot().files_seen, 2);  // duplicates count too
  // The intake runs on a pool thread, so the pool is shut down before the events are counted. The
  // two notices must have led to one enqueued event.
  w.shutdown_pool();
  EXPECT_EQ(events.named("enqueued").size(), 1u);
}

}  // namespace
}  // namespace quorvane::watch_hotfolder::test
