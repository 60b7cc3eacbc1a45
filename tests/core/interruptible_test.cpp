// Work on a thread of its own: its result or its error come back to the
// caller; a recorded interrupt ends the wait.
#include "quorvane_tool/core/interruptible.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace quorvane {
namespace {

TEST(RunInterruptibly, ResultsAndErrorsComeBack) {
  EXPECT_EQ(run_interruptibly([] { return std::string("done"); }), "done");
  EXPECT_THROW(run_interruptibly([]() -> int { throw ValueError("bad ring"); }), ValueError);
}

TEST(RunInterruptibly, AnInterruptEndsTheWait) {
  install_interrupt_handler();
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::raise(SIGINT);
  });
  bool interrupted = false;
  try {
    run_interruptibly([release] {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 0;
    });
  } catch (const Interrupt&) {
    interrupted = true;
  }
  signaller.join();
  release->store(true);  // the dropped work ends too
  clear_interrupt();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  EXPECT_TRUE(interrupted);
}

}  // namespace
}  // namespace quorvane
