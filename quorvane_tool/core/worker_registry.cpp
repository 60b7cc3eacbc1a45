#include "quorvane_tool/core/worker_registry.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/platform/fd_io.hpp"
#include "quorvane_tool/platform/process_pool.hpp"

extern char** environ;

namespace quorvane {

void WorkerRegistry::add(const std::string& name, WorkerFn fn) {
  std::lock_guard lock(mutex_);
  fns_[name] = std::move(fn);
}

WorkerFn WorkerRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = fns_.find(name);
  return it == fns_.end() ? WorkerFn{} : it->second;
}

WorkerRegistry& worker_registry() {
  static WorkerRegistry registry;
  return registry;
}

std::vector<std::string> worker_arguments() {
  return {std::string(kWorkerMarker), std::to_string(platform::kWorkerChannelFd)};
}

bool diagnostic_workers_enabled() {
  const char* v = std::getenv("QUORVANE_TEST_WORKERS");
  return v && std::string_view(v) == "1";
}

void register_diagnostic_workers(WorkerRegistry& registry) {
  // The task back, unchanged.
  registry.add("_test.echo", [](const Json& task) { return task; });
  // Raises ValueError with the task's text.
  registry.add("_test.raise", [](const Json& task) -> Json {
    throw ValueError(task.is_string() ? task.get<std::string>() : text_form(task));
  });
  // Kills its own process with the task's signal number; a task that is no
  // positive number is answered unchanged.
  registry.add("_test.crash", [](const Json& task) -> Json {
    int sig = task.is_number_integer() ? task.get<int>() : 0;
    if (sig <= 0) return task;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
  });
  // Ends its own process with the task's status, without answering.
  registry.add("_test.exit", [](const Json& task) -> Json {
    ::_exit(task.is_number_integer() ? task.get<int>() : 3);
  });
  // Starts the file the task names ({"path", "ms"}), writes part of it and
  // sleeps the milliseconds before finishing it: a worker stopped in the
  // middle of a file. With "ignore_stop": true it ignores SIGTERM, so that
  // only a kill stops it.
  registry.add("_test.write_slowly", [](const Json& task) {
    if (task.value("ignore_stop", false)) ::signal(SIGTERM, SIG_IGN);
    StagedFile file(task.at("path").get<std::string>());
    file.write("partial ");
    std::this_thread::sleep_for(std::chrono::milliseconds(task.at("ms").get<int>()));
    file.write("whole\n");
    file.commit();
    return Json(true);
  });
  // Sleeps the task's milliseconds, then answers them.
  registry.add("_test.sleep", [](const Json& task) {
    std::this_thread::sleep_for(std::chrono::milliseconds(task.get<int>()));
    return task;
  });
  // The worker's process id.
  registry.add("_test.pid", [](const Json&) { return Json(static_cast<std::int64_t>(::getpid())); });
  // The value of the environment variable the task names (null when unset).
  registry.add("_test.env", [](const Json& task) {
    const char* v = std::getenv(task.get<std::string>().c_str());
    return v ? Json(v) : Json();
  });
  // Writes the task as a result line on the worker's standard output.
  registry.add("_test.print", [](const Json& task) {
    write_result(task);
    return Json(true);
  });
  // Closes the task channel, then sleeps the task's milliseconds: a worker
  // that lives on without its channel.
  registry.add("_test.hangup", [](const Json& task) {
    ::close(platform::kWorkerChannelFd);
    std::this_thread::sleep_for(std::chrono::milliseconds(task.get<int>()));
    return task;
  });
  // Starts `sleep` for the task's seconds with the worker's descriptors
  // (its standard streams on /dev/null), then kills its own process.
  registry.add("_test.orphan_crash", [](const Json& task) -> Json {
    std::string seconds = std::to_string(task.get<int>());
    std::string program = "/bin/sleep";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::raise(SIGKILL);
    ::_exit(137);
  });
}

namespace {

Json answer_for(const std::string& line) {
  Json answer = Json::object();
  try {
    Json request = Json::parse(line);
    std::string name = request.at("fn").get<std::string>();
    WorkerFn fn = worker_registry().find(name);
    if (!fn) throw KeyError(name);
    Json result = fn(request.contains("task") ? request["task"] : Json());
    answer["ok"] = true;
    answer["result"] = std::move(result);
  } catch (const std::exception& e) {
    print_stack_trace(e);
    answer = Json::object();
    answer["ok"] = false;
    answer["error"] = e.what();
    answer["error_type"] = error_type_name(e);
  }
  return answer;
}

}  // namespace

int worker_main(int fd) {
  // The parent learns of this worker's end from the channel closing, so no
  // program a task starts may hold it open.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  platform::LineReader reader(fd);
  std::string line;
  for (;;) {
    auto status = reader.read_line(line);
    if (status == platform::LineReader::Status::kInterrupted) continue;
    if (status == platform::LineReader::Status::kEnd) return 0;
    std::string_view text = strip(line);
    if (text.empty()) continue;
    Json answer = answer_for(std::string(text));
    stdout_flush();  // the function's own output goes out before its answer
    if (!platform::write_all(fd, to_json(answer, JsonStyle{.ensure_ascii = true}) + "\n")) return 0;
  }
}

int serve_worker_process(const std::function<int()>& prepare) {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  remove_temporaries_on_termination();
  struct FlushAtEnd {
    ~FlushAtEnd() {
      stdout_flush();
      real_stdout().flush();
    }
  } flush_at_end;
  try {
    return worker_main(prepare());
  } catch (const std::exception& e) {
    print_stack_trace(e);
    return 1;
  }
}

void end_worker_process(int status) {
  std::fflush(nullptr);  // our own output was flushed as serve_worker_process ended
  ::_exit(status);
}

}  // namespace quorvane
