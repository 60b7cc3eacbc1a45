// The request loop in-process, with commands of the test's own.
#include "quorvane_tool/daemon.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/exit_request.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/platform/fd_io.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane {
namespace {

// The bytes the loop wrote and how it ended. At most one of the flags is set; an exit request with
// a code other than 3 leaves all of them false.
struct Served {
  std::string out;
  bool ended_normally = false;
  bool exit_requested = false;
  bool interrupted = false;
};

// Runs the loop over `input` with a runner that knows the test's commands
// (and those `more` adds).
Served serve(const std::string& input, const std::function<void(Runner&)>& more = {}) {
  // The registry stays empty, as the commands are put straight into the runner.
  ModuleRegistry modules;
  Runner runner(modules);
  // Runs before the fixed commands are added, so a test's own commands should use other names than
  // theirs.
  if (more) more(runner);
  // Ends its text without a line break, so the loop has to supply one before its own closing line.
  runner.command("partial", {"partial", [](const Json&) -> Json {
                               stdout_write("50% done");
                               return 0;
                             }});
  // Returning null is not the same as returning 0: the closing line then carries a null exit code.
  runner.command("noval", {"noval", [](const Json&) -> Json {
                             write_result(Json{{"ok", true}, {"m", "칼선"}});
                             return nullptr;
                           }});
  runner.command("boom", {"boom", [](const Json&) -> Json { throw ValueError("bad value"); }});
  // The result line is left unfinished when the exit request is thrown, which shows what happens
  // to text still being held.
  runner.command("quit", {"quit", [](const Json&) -> Json {
                            stdout_write("PYMSG{\"bye\": 1}");
                            throw ExitRequest{3};
                          }});

  testing::TempDir dir;
  // A regular file gives the loop all its input at once and then the end of input, so it finishes
  // without a writer on the other side.
  auto in_path = dir.write("in.txt", input);
  auto out_path = dir.path() / "out.txt";
  int in_fd = ::open(in_path.c_str(), O_RDONLY);
  int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT, 0644);
  Served served;
  {
    // The reader and the stream live in a block of their own, so both are gone before the
    // descriptors they use are closed.
    platform::LineReader reader(in_fd);
    FdOutputStream out(out_fd);
    try {
      daemon_loop(runner, &reader, &out);
      served.ended_normally = true;
    } catch (const ExitRequest& r) {
      served.exit_requested = r.code == 3;
    } catch (const Interrupt&) {
      served.interrupted = true;
    }
    // Runs after a normal end and after either caught exception, so what the stream still holds
    // reaches the file before it is read back.
    out.flush();
  }
  ::close(in_fd);
  ::close(out_fd);
  served.out = testing::read_file(out_path);
  return served;
}

TEST(DaemonLoop, ClosingLineStartsOnALineOfItsOwn) {
  Served s = serve("{\"req_id\": \"a\", \"cmd\": \"partial\"}\n");
  EXPECT_TRUE(s.ended_normally);
  EXPECT_EQ(s.out,
            "PYMSG{\"_daemon\": \"ready\"}\n"
            "50% done\n"
            "PYMSG{\"req_id\": \"a\", \"_done\": true, \"exit_code\": 0}\n");
}

TEST(DaemonLoop, TagsResultLinesAndWritesNullForNoValue) {
  Served s = serve("{\"req_id\": \"요청\", \"cmd\": \"noval\"}\n");
  // The id is added as the last key of the result line, with its letters as they are, while the
  // closing line writes the same id in escaped ASCII. A host must treat both forms as equal.
  EXPECT_EQ(s.out,
            "PYMSG{\"_daemon\": \"ready\"}\n"
            "PYMSG{\"ok\": true, \"m\": \"칼선\", \"req_id\": \"요청\"}\n"
            "PYMSG{\"req_id\": \"\\uc694\\uccad\", \"_done\": true, \"exit_code\": null}\n");
}

TEST(DaemonLoop, FailingCommandClosesWithOneAndLoopGoesOn) {
  Served s = serve(
      "{\"req_id\": 1, \"cmd\": \"boom\"}\n"
      "{\"req_id\": 2, \"cmd\": \"noval\"}\n");
  EXPECT_TRUE(s.ended_normally);
  // Only the closing lines are searched for, so whatever else the failing command writes does not
  // matter to this test.
  EXPECT_NE(s.out.find("PYMSG{\"req_id\": 1, \"_done\": true, \"exit_code\": 1}\n"),
            std::string::npos);
  EXPECT_NE(s.out.find("PYMSG{\"req_id\": 2, \"_done\": true, \"exit_code\": null}\n"),
            std::string::npos);
}

TEST(DaemonLoop, NumbersBeyondTheDoubleRangeAreInvalidLines) {
  Served s = serve(
      "1e999\n"
      "8e888\n"
      "{\"req_id\": 1, \"cmd\": \"noval\", \"args\": {\"x\": -1e999}}\n"
      "{\"req_id\": 2, \"cmd\": \"noval\"}\n");
  EXPECT_TRUE(s.ended_normally);
  // The first two lines carry no id, so their answers use null. In the third the number sits
  // inside a request whose id can still be read, and the error answers to id 1 without running the
  // command. Each bad line still gets a closing line with exit code 1, and the fourth request is
  // served as usual.
  EXPECT_EQ(s.out,
            "PYMSG{\"_daemon\": \"ready\"}\n"
            "PYMSG{\"error\": \"invalid JSON: number overflow parsing '1e999'\", \"req_id\": null}\n"
            "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}\n"
            "PYMSG{\"error\": \"invalid JSON: number overflow parsing '8e888'\", \"req_id\": null}\n"
            "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}\n"
            "PYMSG{\"error\": \"invalid JSON: number overflow parsing '-1e999'\", \"req_id\": 1}\n"
            "PYMSG{\"req_id\": 1, \"_done\": true, \"exit_code\": 1}\n"
            "PYMSG{\"ok\": true, \"m\": \"칼선\", \"req_id\": 2}\n"
            "PYMSG{\"req_id\": 2, \"_done\": true, \"exit_code\": null}\n");
}

TEST(DaemonLoop, ExitRequestEndsWithoutClosingLine) {
  Served s = serve(
      "{\"req_id\": \"q\", \"cmd\": \"quit\"}\n"
      "{\"req_id\": \"never\", \"cmd\": \"noval\"}\n");
  EXPECT_TRUE(s.exit_requested);
  // The held text still goes out through the tagging, and nothing follows it.
  EXPECT_EQ(s.out, "PYMSG{\"_daemon\": \"ready\"}\nPYMSG{\"bye\": 1, \"req_id\": \"q\"}");
}

TEST(DaemonLoop, InterruptDuringARequestEndsWithoutClosingLine) {
  // Needed before the signal is raised, because the default action of SIGINT would end the test
  // program.
  install_interrupt_handler();
  Served s = serve("{\"req_id\": \"i\", \"cmd\": \"long\"}\n{\"req_id\": \"never\", \"cmd\": \"noval\"}\n",
                   [](Runner& runner) {
                     runner.command("long", {"long", [](const Json&) -> Json {
                                               // Written before the interrupt to show that output
                                               // already produced is kept and tagged.
                                               write_result(Json{{"step", 1}});
                                               ::raise(SIGINT);
                                               // Loops until the check throws, which does not
                                               // depend on when the signal is noticed.
                                               for (;;) check_interrupt();
                                             }});
                   });
  // A flag left set would interrupt the next piece of code in this process that checks it.
  clear_interrupt();
  EXPECT_TRUE(s.interrupted);
  EXPECT_EQ(s.out, "PYMSG{\"_daemon\": \"ready\"}\nPYMSG{\"step\": 1, \"req_id\": \"i\"}\n");
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  // The second number in statm is the resident size, counted in pages, so it is multiplied by the
  // page size. If the file cannot be read the result is 0, and the check on the peak below fails.
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(DaemonLoop, MemoryFreedByARequestGoesBackToTheSystem) {
  // 64 MiB in small blocks, of which every 16th outlives the request (as a
  // cache would): the free space lies in holes the heap cannot shrink past.
  constexpr std::size_t kBlock = 4096, kBlocks = 64 * 256;
  // These live outside the runner, so the kept blocks survive from the first request into the
  // second.
  std::vector<std::unique_ptr<char[]>> survivors;
  std::size_t peak = 0, after = 0;
  serve("{\"cmd\": \"hog\"}\n{\"cmd\": \"measure\"}\n", [&](Runner& runner) {
    runner.command("hog", {"hog", [&](const Json&) -> Json {
                             std::vector<std::unique_ptr<char[]>> blocks;
                             blocks.reserve(kBlocks);
                             for (std::size_t i = 0; i < kBlocks; ++i) {
                               blocks.emplace_back(new char[kBlock]);
                               // Writing to each block makes the system back it with real memory;
                               // untouched blocks might not count as resident.
                               std::memset(blocks.back().get(), 1, kBlock);
                             }
                             // Every 16th of the 16384 blocks stays, 1024 blocks or 4 MiB, and the
                             // other 60 MiB are freed when the command returns.
                             for (std::size_t i = 0; i < kBlocks; i += 16) survivors.push_back(std::move(blocks[i]));
                             // Taken while all the blocks are still held.
                             peak = resident_bytes();
                             return 0;
                           }});
    runner.command("measure", {"measure", [&](const Json&) -> Json {
                                 // Measured in a second request, so that the loop has finished the
                                 // first one and had its chance to give memory back.
                                 after = resident_bytes();
                                 return 0;
                               }});
  });
  ASSERT_GT(peak, 64u << 20);
  // At least 40 of the 60 MiB freed must be gone, which leaves room for memory the process uses
  // for other things.
  EXPECT_LT(after + (40u << 20), peak) << "peak " << peak << ", after " << after;
}

}  // namespace
}  // namespace quorvane
