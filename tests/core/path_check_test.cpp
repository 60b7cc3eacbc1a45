// The one rule for request paths: inputs only when they are regular files,
// outputs through links to their file and never over a special file, and no
// path that holds a NUL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/path_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Turns the outcome into text so that accepted and refused cases compare alike. A value returned
// by f is dropped, and something thrown that is not a std::exception passes through.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A Unix socket node at `path` (bound, then its descriptor closed: the node
// stays).
fs::path make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  // Strictly less, to leave room for the closing NUL; a temporary folder with a long path is
  // reported here and not as a puzzling bind error.
  EXPECT_LT(path.native().size(), sizeof(sockaddr_un::sun_path));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address and the size less one keep the name terminated, which strncpy alone does
  // not promise.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
  return path;
}

TEST(PathCheck, InputsAreRegularFilesOnly) {
  TempDir dir;
  const fs::path file = dir.write("a.pdf", "%PDF-1.4\n");
  const fs::path link = dir.path() / "link.pdf";
  fs::create_symlink(file, link);
  const fs::path fifo = dir.path() / "fifo.pdf";
  // Opening a FIFO to read blocks until a writer comes, so a plain open in the code under test
  // would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path fifo_link = dir.path() / "fifo_link.pdf";
  fs::create_symlink(fifo, fifo_link);
  const fs::path sock = make_socket(dir.path() / "s");
  struct Case {
    const char* name;
    fs::path path;
    std::string error;  // "" for accepted
  };
  // Errors name the path as it was given, so the link to a FIFO shows the link and not its target.
  // The NUL row needs an explicit length, since the literal would otherwise end at once; C calls
  // would cut that path to a.pdf, a file that exists and would be read in its place.
  const Case cases[] = {
      {"regular", file, ""},
      {"link to a regular file", link, ""},
      {"missing", dir.path() / "none.pdf", "[Errno 2] No such file or directory: '" + (dir.path() / "none.pdf").string() + "'"},
      {"folder", dir.path(), "[Errno 21] Is a directory: '" + dir.path().string() + "'"},
      {"fifo", fifo, "[Errno 22] Not a regular file (a FIFO): '" + fifo.string() + "'"},
      {"link to a fifo", fifo_link, "[Errno 22] Not a regular file (a FIFO): '" + fifo_link.string() + "'"},
      {"endless device", "/dev/zero", "[Errno 22] Not a regular file (a character device): '/dev/zero'"},
      {"socket", sock, "[Errno 22] Not a regular file (a socket): '" + sock.string() + "'"},
      {"nul", file.string() + std::string("\0.txt", 5), "path holds a NUL character: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string e = error_of([&] { require_regular_input(c.path); });
    if (c.error.empty()) {
      EXPECT_EQ(e, "no error");
      EXPECT_EQ(read_file(c.path), "%PDF-1.4\n");
    } else {
      // Only the start is compared, as the NUL message goes on after its fixed words.
      EXPECT_THAT(e, StartsWith(c.error));
      // The whole-file read refuses the same way, without blocking or reading.
      EXPECT_THAT(error_of([&] { read_file(c.path); }), StartsWith(c.error));
      EXPECT_THAT(error_of([&] { open_regular_input(c.path); }), StartsWith(c.error));
    }
  }
  // Only the special kinds, for callers that word the others themselves.
  EXPECT_EQ(error_of([&] { refuse_special_input(dir.path()); }), "no error");
  EXPECT_EQ(error_of([&] { refuse_special_input(dir.path() / "none.pdf"); }), "no error");
  EXPECT_THAT(error_of([&] { refuse_special_input(fifo); }), HasSubstr("(a FIFO)"));
  EXPECT_THAT(error_of([&] { refuse_special_input("/dev/zero"); }), HasSubstr("(a character device)"));
}

TEST(PathCheck, OutputsFollowLinksAndNeverReplaceSpecialFiles) {
  TempDir dir;
  const fs::path file = dir.write("out/a.png", "old");
  const fs::path link = dir.path() / "link.png";
  fs::create_symlink("out/a.png", link);  // relative to the link's folder
  const fs::path chain = dir.path() / "chain.png";
  // Two hops: chain leads to link, whose relative target counts from the folder of link and not
  // from the working directory.
  fs::create_symlink(link, chain);
  const fs::path dangling = dir.path() / "dangling.png";
  // The target does not exist yet, though its folder does; a link like this still names a usable
  // output.
  fs::create_symlink(dir.path() / "out/new.png", dangling);
  const fs::path loop = dir.path() / "loop.png";
  // A link to itself has no end, so following has to give up with an error.
  fs::create_symlink(loop, loop);
  const fs::path fifo = dir.path() / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path fifo_link = dir.path() / "fifo_link.png";
  fs::create_symlink(fifo, fifo_link);

  // A path where nothing exists yet is a good output and comes back unchanged.
  EXPECT_EQ(output_file_of(dir.path() / "fresh.png"), dir.path() / "fresh.png");
  EXPECT_EQ(output_file_of(file), file);
  EXPECT_EQ(output_file_of(link), dir.path() / "out/a.png");
  EXPECT_EQ(output_file_of(chain), dir.path() / "out/a.png");
  EXPECT_EQ(output_file_of(dangling), dir.path() / "out/new.png");
  EXPECT_THAT(error_of([&] { output_file_of(loop); }), StartsWith("[Errno 40] Too many levels of symbolic links"));
  EXPECT_EQ(error_of([&] { output_file_of(fifo); }), "[Errno 22] Not a regular file (a FIFO): '" + fifo.string() + "'");
  // The type of the target decides, but the message shows the link that was asked for.
  EXPECT_EQ(error_of([&] { output_file_of(fifo_link); }),
            "[Errno 22] Not a regular file (a FIFO): '" + fifo_link.string() + "'");
  EXPECT_EQ(error_of([&] { output_file_of(dir.path() / "out"); }),
            "[Errno 21] Is a directory: '" + (dir.path() / "out").string() + "'");
  EXPECT_THAT(error_of([&] { output_file_of(file.string() + std::string("\0x", 2)); }),
              StartsWith("path holds a NUL character: "));

  // The shared writer: through the link to its file, the link kept.
  write_file_atomic(chain, "new");
  EXPECT_TRUE(fs::is_symlink(chain));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_file(file), "new");
  write_file_atomic(dangling, "made");
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(testing::read_file(dir.path() / "out/new.png"), "made");
  // A FIFO stays a FIFO, and no temporary is left beside it.
  EXPECT_THROW(write_file_atomic(fifo, "x"), OSError);
  EXPECT_THROW(write_file_atomic(fifo_link, "x"), OSError);
  EXPECT_TRUE(fs::is_fifo(fifo));
  // The refused writes aimed at this folder, so a leftover would lie here. The file name alone is
  // tested because the folder's own path might hold the same letters.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".tmp-"))) << e.path();
  }
}

}  // namespace
}  // namespace quorvane
