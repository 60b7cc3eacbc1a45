// Hot-folder paths, the whole-file reader, SHA-256 and the comma split.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/platform/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// queue_dir, job_dir and nesting_dir start from the hot folder, while the derived folders start
// from a job folder. Passing the wrong one would still give a path, only a wrong one.
TEST(HotFolder, LayoutBelowTheHotFolder) {
  const fs::path hot = "/srv/hot";
  const fs::path job = hot_folder::job_dir(hot, "0123abcd");
  EXPECT_EQ(job, "/srv/hot/queued/0123abcd");
  EXPECT_EQ(hot_folder::queue_dir(hot), "/srv/hot/queued");
  EXPECT_EQ(hot_folder::derived_dir(job), "/srv/hot/queued/0123abcd/derived");
  EXPECT_EQ(hot_folder::svg_dir(job), "/srv/hot/queued/0123abcd/derived/svg");
  EXPECT_EQ(hot_folder::rembg_dir(job), "/srv/hot/queued/0123abcd/derived/rembg");
  EXPECT_EQ(hot_folder::polygon_dir(job), "/srv/hot/queued/0123abcd/derived/polygon");
  EXPECT_EQ(hot_folder::nesting_dir(hot, "run-7"), "/srv/hot/processing/nesting/run-7");
}

TEST(HotFolder, IdsThatAreNoPlainNameNeverBecomeAPath) {
  // Joining paths does not protect by itself: std::filesystem drops the left side when the right
  // one is absolute, so "/srv/hot/queued" / "/abs" is just "/abs". An empty name or "." would mean
  // the parent folder itself.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\nb"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(hot_folder::job_dir("/srv/hot", bad), ValueError);
    EXPECT_THROW(hot_folder::nesting_dir("/srv/hot", bad, "process_id"), ValueError);
  }
  try {
    // The third argument is the name the error message gives to the bad value.
    hot_folder::nesting_dir("/srv/hot", "..", "process_id");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid process_id: '..' is not a plain folder name");
  }
}

TEST(ReadFile, WholeBytesAndNamedFailures) {
  testing::TempDir dir;
  // The length is given because construction from a plain C string would stop at the NUL after the
  // first letter. The CR LF pair and the 0xff byte show that nothing is translated or decoded.
  const std::string bytes("a\0b\r\n\xff", 6);
  const fs::path file = dir.write("f.bin", bytes);
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(read_regular_file(file), bytes);
  EXPECT_EQ(read_file(dir.write("empty", "")), "");

  // Takes the reader as a parameter so that both readers share it. Only OSError is turned into
  // text; another exception type escapes and fails the test.
  auto message = [](auto read, const fs::path& p) {
    try {
      read(p);
    } catch (const OSError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const fs::path missing = dir.path() / "missing";
  EXPECT_EQ(message(read_file, missing), "[Errno 2] No such file or directory: '" + missing.string() + "'");
  // Linux lets a directory be opened for reading; it is the read that fails with error 21.
  EXPECT_EQ(message(read_file, dir.path()), "[Errno 21] Is a directory: '" + dir.path().string() + "'");

  // Files from outside: a link or a FIFO is refused, never followed or waited on.
  const fs::path link = dir.path() / "link";
  fs::create_symlink(file, link);
  // The plain reader follows the link, while the strict one reports error 40, which open gives for
  // a link under O_NOFOLLOW.
  EXPECT_EQ(read_file(link), bytes);
  EXPECT_EQ(message(read_regular_file, link), "[Errno 40] Too many levels of symbolic links: '" +
                                                  link.string() + "'");
  const fs::path fifo = dir.path() / "fifo";
  // A plain blocking open of a FIFO for reading waits for a writer, and there is none here, so a
  // reader without that protection would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(message(read_regular_file, fifo), "[Errno 22] Invalid argument: '" + fifo.string() + "'");
  // The same directory gives error 22 here but 21 from read_file, because the strict reader
  // refuses whatever is not a regular file.
  EXPECT_EQ(message(read_regular_file, dir.path()),
            "[Errno 22] Invalid argument: '" + dir.path().string() + "'");
}

TEST(Sha256, KnownDigestsWholeAndInParts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string text(100000, 'q');
  Sha256 parts;
  // 4093 is 63 * 64 + 61, so the pieces do not line up with the 64-byte blocks of SHA-256 and
  // bytes must be carried over between updates. substr shortens the last piece to the 1768 bytes
  // that remain.
  for (std::size_t at = 0; at < text.size(); at += 4093) parts.update(std::string_view(text).substr(at, 4093));
  EXPECT_EQ(parts.hex_digest(), sha256_hex(text));
}

TEST(SplitCommas, StrippedPiecesEmptiesKept) {
  struct Case {
    const char* in;
    std::vector<std::string_view> out;
  };
  // The number of pieces is the number of commas plus one, so empty input gives one empty piece
  // and "1,2," gives three.
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {" a , b ,c ", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"1,2,", {"1", "2", ""}},
      {"\xe3\x80\x80x\xe3\x80\x80,y", {"x", "y"}},  // ideographic spaces strip too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(split_commas(c.in), c.out);
  }
}

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::UniqueFd reader(fds[0]);
  {
    platform::UniqueFd writer(fds[1]);
    // The move leaves writer empty, so at the end of the block only moved closes the descriptor.
    platform::UniqueFd moved = std::move(writer);
    EXPECT_FALSE(writer);
    EXPECT_EQ(moved.get(), fds[1]);
  }
  // The write end is closed: the read end sees the end of the data.
  char c;
  // A pipe reports its end only when no write descriptor is left; with one still open this read
  // would block.
  EXPECT_EQ(::read(reader.get(), &c, 1), 0);
  EXPECT_EQ(reader.close(), 0);
  EXPECT_FALSE(reader);
  EXPECT_EQ(reader.close(), 0);  // nothing held, nothing closed
  // fcntl fails on a number that is not open, which shows that the descriptor was really closed
  // and not just forgotten by its owner.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
}

}  // namespace
}  // namespace quorvane
