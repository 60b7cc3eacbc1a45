#pragma once
// A pool of worker processes that answer one line of text per task.
//
// Each worker is an executable started with posix_spawn; it finds its task
// channel, a two-way socket, at descriptor kWorkerChannelFd, reads one task
// line at a time from it and writes one answer line back. Its standard input
// is /dev/null; standard output and error are the parent's own (so a worker's
// result lines reach the host directly). At most `workers` processes run at
// once; outcomes come back in completion order. A worker that dies or runs
// past the task time limit gives its task a failed outcome naming the exit
// status or signal, and the next task gets a fresh worker: every task gets
// exactly one outcome. A worker is stopped with SIGTERM (so it can remove
// the temporary files it is writing) and killed when it does not end within
// half a second. An address-space limit (RLIMIT_AS, set on each worker
// as it starts) bounds what one task can allocate.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::platform {

inline constexpr int kWorkerChannelFd = 3;

struct WorkerLaunch {
  std::filesystem::path executable;    // empty: this process's own image (/proc/self/exe)
  std::vector<std::string> args;       // the words after the executable
  std::vector<std::string> extra_env;  // "NAME=value" over the inherited environment
};

struct ProcessPoolOptions {
  std::size_t workers = 1;            // at least 1
  WorkerLaunch launch;
  double task_timeout_seconds = 0;    // 0: no limit; past it the worker is killed
  std::uint64_t address_space_bytes = 0;  // 0: no limit; else each worker's RLIMIT_AS
  // Called each time the wait for answers wakes up (a signal included), and
  // at least every 200 ms; may throw to abandon the run, the pool then kills
  // its busy workers.
  std::function<void()> on_wake;
  // Given, once a worker that did not stop when asked was killed, the files
  // it still held open then (read while it was held stopped): what it was
  // writing is no one's now. Empty: the worker is killed without looking.
  std::function<void(const std::vector<std::filesystem::path>&)> on_killed;
};

struct TaskOutcome {
  std::size_t index = 0;  // position of the task in the list given to run()
  bool answered = false;  // false: the worker gave no answer
  std::string answer;     // the answer line, without its line end
  std::string failure;    // why there is no answer ("worker process exited with status 3")
  bool timed_out = false; // killed at the task time limit
};

class ProcessPool {
 public:
  explicit ProcessPool(ProcessPoolOptions options);
  // Closes the channels (idle workers end on their own) and kills workers
  // that do not end within a short grace period.
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;

  // Runs every task (one line each, no line end inside) and calls `on_outcome`
  // on the calling thread as each outcome arrives. Workers stay up for later
  // runs. Returns when every task has its outcome. When `on_wake` or
  // `on_outcome` throws, the workers still busy are killed and the error
  // passes on; the pool stays usable.
  void run(const std::vector<std::string>& tasks,
           const std::function<void(TaskOutcome)>& on_outcome);

  // Worker processes started so far (fresh ones after a death included).
  std::size_t started_workers() const { return started_; }

 private:
  struct Worker;
  bool spawn(Worker& w, std::string& error);
  void run_tasks(const std::vector<std::string>& tasks,
                 const std::function<void(TaskOutcome)>& on_outcome);
  void retire(Worker& w, bool kill_first);
  void abandon_busy();
  std::string reap(Worker& w, bool kill_first);
  // Reaps a worker whose channel closed, killing it when it does not end
  // within a short grace period.
  std::string reap_closed(Worker& w);

  ProcessPoolOptions options_;
  std::vector<Worker> workers_;
  std::size_t started_ = 0;
};

// "exited with status N" or "was killed by signal N (SIGNAME)" for a wait status.
std::string describe_wait_status(int status);

}  // namespace quorvane::platform
