/*
 * Checks that ThreadPool passes results and exceptions through futures, runs tasks in parallel up
 * to its thread count, and finishes queued work before its destructor returns.
 */
#include "quorvane_tool/platform/thread_pool.hpp"

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quorvane::platform {
namespace {

TEST(ThreadPool, ResultsAndErrorsArriveThroughTheirFutures) {
  ThreadPool pool(3);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 50; ++i) results.push_back(pool.submit([i] { return i * i; }));
  auto failing = pool.submit([]() -> int { throw std::runtime_error("job failed"); });
  // Results are read in submission order, so the order in which the threads finish does not
  // matter.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i].get(), i * i);
  EXPECT_THROW(failing.get(), std::runtime_error);
  // A task that threw leaves its thread working.
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}

TEST(ThreadPool, RunsAsManyTasksAtOnceAsItHasThreads) {
  constexpr int kThreads = 4;
  ThreadPool pool(kThreads);
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::set<std::thread::id> ids;
  std::vector<std::future<bool>> waits;
  // Each task waits until all four are running: only four threads at once
  // can get past it.
  for (int i = 0; i < kThreads; ++i) {
    waits.push_back(pool.submit([&] {
      std::unique_lock lock(m);
      ids.insert(std::this_thread::get_id());
      ++arrived;
      cv.notify_all();
      // With too few threads the early tasks would hold them all; the time limit turns that hang
      // into a false result. The count does not go down, so a task that wakes late still sees
      // four.
      return cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == kThreads; });
    }));
  }
  for (auto& w : waits) EXPECT_TRUE(w.get());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads));
}

TEST(ThreadPool, ZeroThreadsMeansOne) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
}

TEST(ThreadPool, DestructionRunsTheQueuedTasks) {
  std::atomic<int> ran{0};
  {
    // One thread and 1 ms tasks make it likely that many are still queued when the scope ends and
    // the destructor runs.
    ThreadPool pool(1);
    for (int i = 0; i < 20; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace quorvane::platform
