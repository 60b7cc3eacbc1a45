#include "quorvane_tool/platform/file_watch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;

// Events and handler errors, collected from the watch's thread.
class Seen {
 public:
  FileWatch::Handler handler() {
    return [this](const FileEvent& e) {
      {
        std::lock_guard g(mutex_);
        events_.push_back(e);
      }
      cv_.notify_all();
    };
  }
  // Waits until `times` events of `change` for `name` have arrived.
  bool wait_for(FileChange change, const std::string& name, bool is_dir = false, int times = 1) {
    std::unique_lock g(mutex_);
    return cv_.wait_for(g, std::chrono::seconds(5), [&] {
      int n = 0;
      for (const auto& e : events_)
        n += e.change == change && e.path.filename() == name && e.is_directory == is_dir;
      return n >= times;
    });
  }
  std::vector<FileEvent> events() {
    std::lock_guard g(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<FileEvent> events_;
};

TEST(FileWatch, ReportsTheChangesOfTheFolderEntries) {
  TempDir dir;
  fs::path in = dir.path() / "in";
  fs::create_directories(in / "sub");
  Seen seen;
  FileWatch watch;
  watch.schedule(in, seen.handler());
  watch.start();
  EXPECT_TRUE(watch.running());

  { std::ofstream(in / "a.pdf") << "data"; }
  EXPECT_TRUE(seen.wait_for(FileChange::kCreated, "a.pdf"));
  EXPECT_TRUE(seen.wait_for(FileChange::kModified, "a.pdf"));
  EXPECT_TRUE(seen.wait_for(FileChange::kClosedWrite, "a.pdf"));

  { std::ofstream(dir.path() / "outside.pdf") << "x"; }
  fs::rename(dir.path() / "outside.pdf", in / "moved.pdf");
  EXPECT_TRUE(seen.wait_for(FileChange::kMovedTo, "moved.pdf"));
  fs::rename(in / "moved.pdf", dir.path() / "gone.pdf");
  EXPECT_TRUE(seen.wait_for(FileChange::kMovedFrom, "moved.pdf"));
  fs::remove(in / "a.pdf");
  EXPECT_TRUE(seen.wait_for(FileChange::kDeleted, "a.pdf"));
  fs::create_directory(in / "folder");
  EXPECT_TRUE(seen.wait_for(FileChange::kCreated, "folder", true));

  // Sub-folders are not entered; paths are the folder joined with the name.
  { std::ofstream(in / "sub" / "deep.pdf") << "x"; }
  { std::ofstream(in / "last.pdf") << "x"; }
  EXPECT_TRUE(seen.wait_for(FileChange::kClosedWrite, "last.pdf"));
  watch.stop();
  EXPECT_FALSE(watch.running());
  for (const FileEvent& e : seen.events()) {
    EXPECT_NE(e.path.filename(), "deep.pdf");
    EXPECT_EQ(e.path.parent_path(), in);
  }
}

TEST(FileWatch, StopEndsTheThreadAndEventsStop) {
  TempDir dir;
  Seen seen;
  FileWatch watch;
  watch.stop();  // before start: nothing to do
  watch.schedule(dir.path(), seen.handler());
  watch.start();
  watch.stop();
  EXPECT_FALSE(watch.running());
  watch.stop();
  // A second watch on the folder hears the writes, so they were made while
  // the first would have heard them too had it still been running.
  Seen control;
  FileWatch other;
  other.schedule(dir.path(), control.handler());
  other.start();
  for (const char* name : {"late.pdf", "later.pdf"}) {
    { std::ofstream(dir.path() / name) << "x"; }
    EXPECT_TRUE(control.wait_for(FileChange::kClosedWrite, name));
  }
  other.stop();
  EXPECT_TRUE(seen.events().empty());
}

TEST(FileWatch, MissingFolderCannotStart) {
  TempDir dir;
  FileWatch watch;
  watch.schedule(dir.path() / "missing", [](const FileEvent&) {});
  EXPECT_THROW(watch.start(), std::system_error);
  EXPECT_FALSE(watch.running());
}

TEST(FileWatch, AHandlerErrorIsReportedAndTheWatchGoesOn) {
  TempDir dir;
  Seen seen;
  std::mutex m;
  std::vector<std::string> errors;
  auto inner = seen.handler();
  FileWatch watch;
  watch.schedule(
      dir.path(),
      [&](const FileEvent& e) {
        if (e.path.filename() == "bad.pdf") throw std::runtime_error("handler failed");
        inner(e);
      },
      [&](const std::string& msg) {
        std::lock_guard g(m);
        errors.push_back(msg);
      });
  watch.start();
  { std::ofstream(dir.path() / "bad.pdf") << "x"; }
  { std::ofstream(dir.path() / "good.pdf") << "x"; }
  EXPECT_TRUE(seen.wait_for(FileChange::kClosedWrite, "good.pdf"));
  watch.stop();
  std::lock_guard g(m);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "handler failed");
}

// A folder removed and made again is watched again, and the handler hears
// that it may have missed events.
TEST(FileWatch, AFolderThatComesBackIsWatchedAgain) {
  TempDir dir;
  fs::path in = dir.path() / "in";
  fs::create_directory(in);
  Seen seen;
  FileWatch watch;
  watch.schedule(in, seen.handler());
  watch.start();
  fs::remove(in);
  fs::create_directory(in);
  // Watched again once the watch says it may have missed events.
  ASSERT_TRUE(seen.wait_for(FileChange::kOverflow, "in", true));
  { std::ofstream(in / "after.pdf") << "x"; }
  EXPECT_TRUE(seen.wait_for(FileChange::kClosedWrite, "after.pdf"));

  // Renamed away: the new name is not followed, not even by what was written
  // there before the watch had taken in the move; the old name is watched again.
  fs::rename(in, dir.path() / "away");
  { std::ofstream(dir.path() / "away" / "lost.pdf") << "x"; }
  fs::create_directory(in);
  ASSERT_TRUE(seen.wait_for(FileChange::kOverflow, "in", true, 2));
  { std::ofstream(in / "back.pdf") << "x"; }
  EXPECT_TRUE(seen.wait_for(FileChange::kClosedWrite, "back.pdf"));
  watch.stop();
  for (const FileEvent& e : seen.events()) EXPECT_NE(e.path.filename(), "lost.pdf");
}

}  // namespace
}  // namespace quorvane::platform
