/*
 * Exercises move_no_replace on real files: a plain rename, the refusals, and the copy made when
 * source and destination lie on different file systems. Each test builds its files in a fresh
 * temporary folder, moves them, then checks both the returned MoveResult and what is left on disk.
 * The copy tests need a second file system and are skipped on a machine without one.
 */
#include "quorvane_tool/platform/safe_move.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/temp_dir.hpp"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;

TEST(MoveNoReplace, RenamesIntoAbsentDestination) {
  TempDir dir;
  auto src = dir.write("inbox/a.pdf", "data");
  fs::create_directories(dir.path() / "job");
  MoveResult r = move_no_replace(src, dir.path() / "job/original.pdf");
  EXPECT_TRUE(r.moved);
  EXPECT_FALSE(r.copied);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dir.path() / "job/original.pdf"), "data");
}

TEST(MoveNoReplace, RefusalsTouchNothing) {
  TempDir dir;
  auto src = dir.write("a.pdf", "new");
  auto taken = dir.write("job/original.pdf", "old");
  auto secret = dir.write("secret.txt", "secret");
  auto link = dir.path() / "link.pdf";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  auto fifo = dir.path() / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir.path() / "bins");
  struct Case {
    const char* what;
    fs::path from, to;
    int error;
  };
  // The first two cases share src, so a refusal that consumed it would spoil the next case as well
  // as the final checks.
  for (const Case& c : std::vector<Case>{
           {"destination present", src, taken, EEXIST},
           {"destination folder missing", src, dir.path() / "nope/original.pdf", ENOENT},
           {"source missing", dir.path() / "gone.pdf", dir.path() / "bins/gone.pdf", ENOENT},
           {"symbolic link", link, dir.path() / "bins/link.pdf", EINVAL},
           {"fifo", fifo, dir.path() / "bins/pipe.pdf", EINVAL},
       }) {
    SCOPED_TRACE(c.what);
    MoveResult r = move_no_replace(c.from, c.to);
    EXPECT_FALSE(r.moved);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_EQ(read_file(src), "new");
  EXPECT_EQ(read_file(taken), "old");
  EXPECT_TRUE(fs::is_symlink(link));
  // An empty folder shows that no refused move left a partial or placeholder file at its
  // destination.
  EXPECT_TRUE(fs::is_empty(dir.path() / "bins"));
}

// A second file system for the copy path; tmpfs at /dev/shm when it differs.
bool other_file_system(const fs::path& a, const fs::path& b) {
  // Differing device numbers mean that rename cannot work between the two. A failed stat counts as
  // the same file system, which leads to a skip.
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

struct ShmDir {
  fs::path path;
  ShmDir() {
    // mkdtemp writes the chosen name over the X characters in place, so it needs a mutable string.
    // On failure path stays empty, which the tests check before using it.
    std::string tmpl = "/dev/shm/qvmove-XXXXXX";
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~ShmDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

TEST(MoveNoReplace, AcrossFileSystemsCopiesContentModeAndTimes) {
  TempDir dir;
  ShmDir other;
  if (other.path.empty() || !other_file_system(dir.path(), other.path))
    GTEST_SKIP() << "no second file system";
  // Three mebibytes with one odd byte, so a truncated copy or a misplaced block changes the
  // comparison.
  std::string content(3 << 20, 'x');
  content[12345] = 'y';
  auto src = dir.write("a.pdf", content);
  ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
  // utimensat takes the access time first, then the modification time. The 500 ns part shows
  // whether a copy keeps more than whole seconds.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

  fs::path dst = other.path / "original.pdf";
  MoveResult r = move_no_replace(src, dst);
  ASSERT_TRUE(r.moved);
  EXPECT_TRUE(r.copied);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(read_file(dst), content);
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
}

TEST(MoveNoReplace, AcrossFileSystemsNeverOverwrites) {
  TempDir dir;
  ShmDir other;
  if (other.path.empty() || !other_file_system(dir.path(), other.path))
    GTEST_SKIP() << "no second file system";
  auto src = dir.write("a.pdf", "new");
  fs::path dst = other.path / "original.pdf";
  { std::FILE* f = std::fopen(dst.c_str(), "w"); std::fputs("old", f); std::fclose(f); }
  // The rename's own refusal cannot help across file systems, so the copy path has to detect the
  // existing file itself.
  MoveResult r = move_no_replace(src, dst);
  EXPECT_FALSE(r.moved);
  EXPECT_EQ(r.error, EEXIST);
  EXPECT_EQ(read_file(src), "new");
  EXPECT_EQ(read_file(dst), "old");
}

}  // namespace
}  // namespace quorvane::platform
