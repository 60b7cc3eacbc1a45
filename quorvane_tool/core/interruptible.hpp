#pragma once
// Library calls that take seconds and never look at the console interrupt
// (GEOS's simplification, Clipper's polygon union) run on a thread of their
// own while the request thread watches for one: on SIGINT or SIGTERM the
// request ends at once with Interrupt (and with it the process, as every
// interrupt does); the thread's work is dropped. `work` must own what it
// uses (capture by value) and touch no state of the request.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {

// Counts the steps of a loop whose cost outside input decides: past `limit`
// steps it fails with ValueError(`message`), and every 2^20 steps it looks at
// the console interrupt, so a long loop never holds the daemon.
class WorkBudget {
 public:
  WorkBudget(std::size_t limit, std::string message) : limit_(limit), message_(std::move(message)) {}

  void spend(std::size_t n) {
    used_ += n;
    if (used_ > limit_) throw ValueError(message_);
    if (used_ - polled_ >= (std::size_t{1} << 20)) {
      polled_ = used_;
      check_interrupt();
    }
  }

 private:
  std::size_t limit_;
  std::string message_;
  std::size_t used_ = 0;
  std::size_t polled_ = 0;
};

template <class Work>
auto run_interruptibly(Work work) -> decltype(work()) {
  using Result = decltype(work());
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<Result> result;
    std::exception_ptr error;
  };
  check_interrupt();
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)]() mutable {
    std::optional<Result> r;
    std::exception_ptr e;
    try {
      r.emplace(work());
    } catch (...) {
      e = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result = std::move(r);
      shared->error = e;
      shared->done = true;
    }
    shared->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (!shared->done_cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return shared->done; })) {
    if (interrupt_requested()) throw Interrupt{};
  }
  if (shared->error) std::rethrow_exception(shared->error);
  return std::move(*shared->result);
}

}  // namespace quorvane
