// Stability test, safe move and checksum of the watcher.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/mods/watch_hotfolder/watch_test_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::watch_hotfolder::test {
namespace {

using quorvane::testing::read_file;
using quorvane::testing::TempDir;

// Checks when a file counts as completely written, how it is moved without replacing another, and
// how it is hashed. file_is_stable() reads a file repeatedly with a pause between reads. The
// fixture's tests use short real pauses, while the Stability tests put their own function in place
// of the pause and change the file at an exact point between two reads. The move and checksum
// tests call static functions and need no watcher.
class StabilityTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogLines log;
  // Declared last because its initializer uses dir and log, and so that it is destroyed before
  // them.
  std::unique_ptr<HotFolderWatcher> w = std::make_unique<HotFolderWatcher>(
      dir.path() / "in", dir.path() / "w", 1, std::nullopt, fast_settings(log));
};

TEST_F(StabilityTest, CompleteFileIsAcceptedAtTheThirdRead) {
  fs::path p = dir.write("in/a.pdf", "%PDF-1.4 done");
  EXPECT_FALSE(w->file_is_stable(p, 2));  // two reads cannot make stable_count 2
  EXPECT_TRUE(w->file_is_stable(p, 3));
  EXPECT_TRUE(w->file_is_stable(p));
  EXPECT_TRUE(log.lines().empty());
}

// The writer takes no lock itself; having the file open for writing is enough to make it busy.
// Size alone then has to convince, which takes four unchanged reads after the first instead of
// two.
TEST_F(StabilityTest, WriterStillHoldingTheFileIsAcceptedOnlyBySizeAtTheFifthRead) {
  fs::path p = dir.write("in/a.pdf", "%PDF-1.4 held");
  OpenFd writer{::open(p.c_str(), O_WRONLY | O_APPEND)};
  ASSERT_GE(writer.get(), 0);
  EXPECT_FALSE(w->file_is_stable(p, 4));
  EXPECT_TRUE(w->file_is_stable(p, 5));
  EXPECT_EQ(log.lines().back(),
            "[DIAG] file_is_stable ACCEPT (size-stable, lock busy): name=a.pdf size=13 reads=4");
}

TEST_F(StabilityTest, NotReadyCases) {
  fs::path empty = dir.write("in/empty.pdf", "");
  EXPECT_FALSE(w->file_is_stable(empty));
  EXPECT_FALSE(w->file_is_stable(dir.path() / "in/missing.pdf"));
  EXPECT_FALSE(w->file_is_stable(dir.write("in/a.pdf", "x"), 0));
  fs::path fifo = dir.path() / "in/pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so this call must also return
  // without hanging.
  EXPECT_FALSE(w->file_is_stable(fifo));
}

// A watcher whose stability pauses run `pause` instead of sleeping: the test
// changes the file between two reads, in step with them.
std::unique_ptr<HotFolderWatcher> pausing_watcher(const TempDir& dir, LogLines& log,
                                                  std::function<void(double)> pause) {
  WatcherSettings s = fast_settings(log);
  // The function runs on the thread that calls file_is_stable() and receives the gap given there.
  // Whatever it captures by reference must outlive the watcher.
  s.stable_pause = std::move(pause);
  return std::make_unique<HotFolderWatcher>(dir.path() / "in", dir.path() / "w", 1, std::nullopt, s);
}

// Returns void because ASSERT_ macros need that. The descriptor is closed on return, so the next
// read does not find the file busy.
void append_byte(const fs::path& p) {
  OpenFd fd{::open(p.c_str(), O_WRONLY | O_APPEND)};
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::write(fd.get(), "y", 1), 1);
}

TEST(Stability, GrowingFileIsNeverStable) {
  // The file grows in the first `growing` pauses; each read after one of them
  // sees a new size, the reads after the rest see the same one.
  struct Case {
    int growing;
    bool stable;
  };
  // With 8 reads and 5 growing pauses, read 6 sees the last new size and reads 7 and 8 repeat it,
  // which gives the two matches needed. With 6 growing pauses only read 8 repeats a size, one too
  // few.
  for (const Case c : {Case{8, false}, Case{7, false}, Case{6, false}, Case{5, true}, Case{0, true}}) {
    SCOPED_TRACE(c.growing);
    TempDir dir;
    LogLines log;
    const fs::path p = dir.write("in/grow.pdf", "x");
    int pauses = 0;
    auto w = pausing_watcher(dir, log, [&](double gap) {
      EXPECT_EQ(gap, 0.03);
      if (pauses++ < c.growing) append_byte(p);
    });
    EXPECT_EQ(w->file_is_stable(p, 8, 0.03), c.stable);
    if (!c.stable) {
      EXPECT_EQ(pauses, 8);  // every read made, none of them accepted
      // A pause follows the last read too: with 8 growing pauses the file ends at 1 + 8 = 9 bytes.
      EXPECT_EQ(fs::file_size(p), 1u + static_cast<unsigned>(c.growing));
    }
  }
}

TEST(Stability, FileDeletedDuringTheTestIsNotStable) {
  TempDir dir;
  LogLines log;
  const fs::path p = dir.write("in/a.pdf", "");  // empty: never stable by itself
  int pauses = 0;
  auto w = pausing_watcher(dir, log, [&](double) {
    if (++pauses == 3) fs::remove(p);
  });
  // The limit of 1000 reads is far away, so stopping after three pauses shows that a vanished file
  // ends the test early.
  EXPECT_FALSE(w->file_is_stable(p, 1000, 0.005));
  EXPECT_EQ(pauses, 3);  // the read after the removal ends the test
}

TEST(SafeMove, MovesWithoutReplacingAndNeverAHeldFile) {
  TempDir dir;
  fs::path src = dir.write("in/a.pdf", "content");
  fs::path other = dir.write("job/original.pdf", "older");
  EXPECT_FALSE(HotFolderWatcher::move_file_safely(src, other));
  EXPECT_EQ(read_file(other), "older");
  // The missing target directory is not created; the move just fails.
  EXPECT_FALSE(HotFolderWatcher::move_file_safely(src, dir.path() / "nope/original.pdf"));
  {
    OpenFd writer{::open(src.c_str(), O_WRONLY | O_APPEND)};
    EXPECT_FALSE(HotFolderWatcher::move_file_safely(src, dir.path() / "job/new.pdf"));
    EXPECT_FALSE(fs::exists(dir.path() / "job/new.pdf"));
  }
  // The same source moves once the block above has closed the writer, which also shows that the
  // refused moves left it intact.
  EXPECT_TRUE(HotFolderWatcher::move_file_safely(src, dir.path() / "job/new.pdf"));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dir.path() / "job/new.pdf"), "content");
  EXPECT_FALSE(HotFolderWatcher::move_file_safely(src, dir.path() / "job/again.pdf"));
}

TEST(Checksum, KnownDigestsAndChunkEdges) {
  TempDir dir;
  struct Case {
    std::string content;
    // Bytes per read. The digest must not depend on it: 3 takes "abc" in one exactly full chunk, 1
    // takes it in three.
    std::size_t chunk;
    const char* digest;
  };
  std::vector<Case> cases = {
      {"", 1 << 20, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1 << 20, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    fs::path p = dir.write("f.bin", c.content);
    EXPECT_EQ(HotFolderWatcher::sha256_file(p, c.chunk), c.digest);
  }
}

TEST(Checksum, RefusesLinksAndMissingFiles) {
  TempDir dir;
  fs::path secret = dir.write("secret", "abc");
  fs::path link = dir.path() / "link.pdf";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  // The target is readable and its digest is known, so the refusal is due to the link itself.
  EXPECT_THROW(HotFolderWatcher::sha256_file(link), OSError);
  EXPECT_THROW(HotFolderWatcher::sha256_file(dir.path() / "missing"), OSError);
}

}  // namespace
}  // namespace quorvane::watch_hotfolder::test
