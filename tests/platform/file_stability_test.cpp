#include "quorvane_tool/platform/file_stability.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/temp_dir.hpp"

namespace quorvane::platform {
namespace {

using quorvane::testing::TempDir;

struct OpenFd {
  int fd;
  ~OpenFd() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(ProbeWriters, FileNobodyHoldsIsFree) {
  TempDir dir;
  auto p = dir.write("a.pdf", "%PDF-1.7");
  OpenFd reader{::open(p.c_str(), O_RDONLY)};  // a reader does not count
  WriterProbe r = probe_writers(p);
  EXPECT_TRUE(r.free);
  EXPECT_FALSE(r.writer_open);
  EXPECT_EQ(r.method, ProbeMethod::kLease);
}

TEST(ProbeWriters, OpenWriterIsSeenAndReleasedAfterClose) {
  TempDir dir;
  auto p = dir.write("a.pdf", "%PDF");
  {
    OpenFd writer{::open(p.c_str(), O_WRONLY | O_APPEND)};
    ASSERT_GE(writer.fd, 0);
    WriterProbe r = probe_writers(p);
    EXPECT_FALSE(r.free);
    EXPECT_TRUE(r.writer_open);
    EXPECT_EQ(r.error, EAGAIN);
  }
  EXPECT_TRUE(probe_writers(p).free);
  // The probe holds nothing afterwards: a writer can open at once, and a
  // second probe finds the file free again.
  OpenFd again{::open(p.c_str(), O_WRONLY | O_NONBLOCK)};
  EXPECT_GE(again.fd, 0);
}

TEST(ProbeWriters, LockHolderIsBusyButNoWriter) {
  TempDir dir;
  auto p = dir.write("a.pdf", "%PDF");
  OpenFd holder{::open(p.c_str(), O_RDONLY)};
  ASSERT_EQ(::flock(holder.fd, LOCK_EX | LOCK_NB), 0);
  WriterProbe r = probe_writers(p);
  EXPECT_FALSE(r.free);
  EXPECT_FALSE(r.writer_open);
  EXPECT_EQ(r.error, EWOULDBLOCK);
}

TEST(ProbeWriters, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  auto target = dir.write("real.pdf", "secret");
  auto link = dir.path() / "link.pdf";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto fifo = dir.path() / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    int error;
  };
  for (const Case& c : std::vector<Case>{{link, ELOOP}, {fifo, EINVAL},
                                         {dir.path() / "missing.pdf", ENOENT},
                                         {dir.path(), EINVAL}}) {
    SCOPED_TRACE(c.path);
    WriterProbe r = probe_writers(c.path);  // a FIFO must not block here
    EXPECT_FALSE(r.free);
    EXPECT_FALSE(r.writer_open);
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
}  // namespace quorvane::platform
