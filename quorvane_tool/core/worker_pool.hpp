#pragma once
// Worker functions run in worker processes: the same program started in its
// worker mode, so a crash in one task cannot take the daemon down.
//
// Tasks travel as JSON lines; every task gets exactly one WorkerResult, in
// completion order. A worker that dies gives its task a failed result whose
// `error` names the exit status or signal ("worker process was killed by
// signal 11 (SIGSEGV)", `error_type` "WorkerDied"); the remaining tasks go on
// fresh workers. An interrupt (SIGINT/SIGTERM) ends the wait with Interrupt.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {

namespace platform {
class ProcessPool;
}

struct WorkerResult {
  std::size_t index = 0;   // position of the task in the list
  bool ok = false;         // the function returned `value`
  Json value;              // its result when ok
  std::string error;       // otherwise the error's message
  std::string error_type;  // "ValueError", ..., "WorkerDied"
};

struct WorkerPoolOptions {
  std::size_t workers = 1;           // processes at most (at least 1)
  std::filesystem::path executable;  // empty: this program
  std::vector<std::string> extra_env;  // "NAME=value" for the workers
  double task_timeout_seconds = 0;   // 0: no limit; past it: error_type "WorkerTimedOut"
  std::uint64_t address_space_bytes = 0;  // 0: no limit; else each worker's RLIMIT_AS
  std::vector<std::string> extra_args = {};  // words after the worker's marker and channel
};

// A text or path for a task crossing to a worker process: the JSON string
// when it is valid UTF-8, else {"bytes": "<hex>"}, since a JSON string would
// turn undecodable bytes of a file name into U+FFFD and so name another file.
Json wire_text(std::string_view text);
// Back from either form; anything else in its text form.
std::string text_from_wire(const Json& value);

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs worker function `fn` over `tasks`; `on_result` (optional) sees each
  // result as it arrives, on the calling thread. Returns them all in
  // completion order.
  std::vector<WorkerResult> map(std::string_view fn, const std::vector<Json>& tasks,
                                const std::function<void(const WorkerResult&)>& on_result = {});

  // Worker processes started so far.
  std::size_t started_workers() const;

 private:
  std::unique_ptr<platform::ProcessPool> pool_;
};

}  // namespace quorvane
