/*
 * Checks the probe that tells whether some process may still be writing a file. Each test sets up
 * a holder, such as a reader, a writer, a lock or an unusual file type, then probes the path and
 * looks at the free flag, the writer flag and the errno. The last test probes against a thread
 * that keeps opening the file, to show that the probe's short lease has no side effect on its own
 * process.
 */
#include "quorvane_tool/platform/file_stability.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "quorvane_tool/platform/unique_fd.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::platform {
namespace {

using quorvane::testing::TempDir;

using OpenFd = platform::UniqueFd;

TEST(ProbeWriters, FileNobodyHoldsIsFree) {
  TempDir dir;
  auto p = dir.write("a.pdf", "%PDF-1.7");
  // The descriptor stays open during the probe, so a probe that demanded sole access would fail
  // here.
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
    // The writer closes at the end of this block, and the probe after it must then find the file
    // free.
    OpenFd writer{::open(p.c_str(), O_WRONLY | O_APPEND)};
    ASSERT_GE(writer.get(), 0);
    WriterProbe r = probe_writers(p);
    EXPECT_FALSE(r.free);
    EXPECT_TRUE(r.writer_open);
    // The kernel refuses a lease with EAGAIN while a conflicting open exists.
    EXPECT_EQ(r.error, EAGAIN);
  }
  EXPECT_TRUE(probe_writers(p).free);
  // The probe holds nothing afterwards: a writer can open at once, and a
  // second probe finds the file free again.
  OpenFd again{::open(p.c_str(), O_WRONLY | O_NONBLOCK)};
  // With O_NONBLOCK the open fails at once if a lease is still held, where a plain open would wait
  // and hide the leftover.
  EXPECT_GE(again.get(), 0);
}

TEST(ProbeWriters, LockHolderIsBusyButNoWriter) {
  TempDir dir;
  auto p = dir.write("a.pdf", "%PDF");
  OpenFd holder{::open(p.c_str(), O_RDONLY)};
  // A flock belongs to the open file, not the process, so it blocks the probe's own descriptor
  // even within this test. The holder is read-only, so the file is busy without having a writer.
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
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
  // The link gives ELOOP although its target is a regular file, so links are not followed. The
  // FIFO and the folder do exist but are the wrong type, hence EINVAL.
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

std::atomic<int> g_sigio{0};
// A signal handler may do very little, so this one only bumps an atomic counter.
void count_sigio(int) { g_sigio.fetch_add(1); }

// A writer opening the file while a probe holds its lease breaks the lease;
// the kernel then signals the probing process, and SIGIO would end it.
TEST(ProbeWriters, AWriterOpeningDuringAProbeSendsNoSigio) {
  TempDir dir;
  auto p = dir.write("a.pdf", "%PDF-1.7");
  struct sigaction counting {}, old {};
  counting.sa_handler = count_sigio;
  sigemptyset(&counting.sa_mask);
  counting.sa_flags = SA_RESTART;
  // The handler is installed before the thread starts, so no signal can meet the default action,
  // and the old one is put back only after the join.
  ASSERT_EQ(::sigaction(SIGIO, &counting, &old), 0);
  g_sigio = 0;
  std::atomic<bool> done{false};
  // Each round opens the file for writing and closes it at once, so opens keep landing before,
  // during and after the probes.
  std::thread opener([&] {
    while (!done) OpenFd{::open(p.c_str(), O_WRONLY | O_CLOEXEC)};
  });
  int leases = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until)
    if (probe_writers(p).method == ProbeMethod::kLease) ++leases;
  done = true;
  opener.join();
  ::sigaction(SIGIO, &old, nullptr);
  // At least one probe must have used a lease, or the absence of signals would prove nothing.
  EXPECT_GT(leases, 0);
  EXPECT_EQ(g_sigio.load(), 0);
}

}  // namespace
}  // namespace quorvane::platform
