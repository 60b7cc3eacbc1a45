#pragma once
// Functions that worker processes run, found by name.
//
// A module adds its worker functions in its register_<module>, so that a
// worker process, whose start-up registers every module, finds them. A worker
// function takes one task (JSON) and returns its result (JSON); an error it
// lets escape becomes a failed result of that task, not the worker's end.
//
// QUORVANE_TEST_WORKERS=1 in the environment adds the diagnostic functions
// "_test.echo", "_test.raise", "_test.crash", "_test.exit", "_test.sleep",
// "_test.pid", "_test.env", "_test.print", "_test.hangup" and
// "_test.orphan_crash" (see worker_registry.cpp) for the pool's tests and
// benchmarks.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {

using WorkerFn = std::function<Json(const Json& task)>;

class WorkerRegistry {
 public:
  // Adds `fn` under `name`, replacing a function of the same name.
  void add(const std::string& name, WorkerFn fn);
  // A copy of the function, or an empty function when there is none.
  WorkerFn find(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, WorkerFn, std::less<>> fns_;
};

// The process-wide registry.
WorkerRegistry& worker_registry();

// The words that start the program as a worker: the marker, then the
// channel descriptor.
inline constexpr std::string_view kWorkerMarker = "--qv-worker";
std::vector<std::string> worker_arguments();

// True when QUORVANE_TEST_WORKERS is "1".
bool diagnostic_workers_enabled();
void register_diagnostic_workers(WorkerRegistry& registry);

// The worker entry: serves task lines {"fn": name, "task": value} from
// descriptor `fd` until it closes, answering each with one line
// {"ok": true, "result": value} or {"ok": false, "error": message,
// "error_type": type}. Returns the exit status (0).
int worker_main(int fd);

// A worker process's life once its words are read: interrupts are the
// parent's (it ends its workers with SIGTERM, and their temporaries go with
// them), `prepare` sets the process up and returns the channel, the tasks
// are served from it, and standard output is flushed however it ends. An
// error ends it with status 1; an exit request passes to the caller.
int serve_worker_process(const std::function<int()>& prepare);

// Ends a worker process with `status` after serve_worker_process (which
// flushes the program's own output) and C's streams are flushed, without
// the static destructors of the libraries it loaded: a worker holds nothing
// that must be torn down, and tearing down the renderer's libraries took
// longer than the thumbnail's PNG.
[[noreturn]] void end_worker_process(int status);

}  // namespace quorvane
