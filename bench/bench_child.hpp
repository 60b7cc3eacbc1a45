#pragma once
// Programs run as children of a benchmark, with their real peak memory.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace quorvane::bench {

// A "Vm…:" or "Rss…:" figure of /proc/<pid>/status in MiB.
inline double status_mib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
  }
  return 0;
}
inline double vm_hwm_mib(pid_t pid) { return status_mib(pid, "VmHWM"); }

// This process's living children that run `program` (the pool's workers,
// the render worker), found through every thread's /proc children list.
inline std::vector<pid_t> children_running(const std::filesystem::path& program) {
  std::vector<pid_t> out;
  const std::filesystem::path exe = std::filesystem::canonical(program);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) {
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe) out.push_back(pid);
    }
  }
  return out;
}

struct ChildRun {
  bool ok = false;        // started, exited with status 0, peak read
  double peak_mib = 0;    // VmHWM at its exit
};

// Runs `args` (searched on PATH) with its output streams on /dev/null. A
// spawned child's ru_maxrss starts from this process's own peak (the kernel
// keeps the larger of the memory it had before exec), so the peak is read
// from the child's VmHWM at its exit stop instead.
inline ChildRun run_child(std::vector<std::string> args) {
  ChildRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  const bool traced = ::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) == 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int deliver = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      run.peak_mib = std::max(run.peak_mib, vm_hwm_mib(pid));
      deliver = 0;
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, deliver);
  }
  run.ok = traced && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Runs `args` once per iteration; counter `counter` is the largest peak seen.
inline void run_child_each_iteration(benchmark::State& state, const std::vector<std::string>& args,
                                     const char* counter) {
  double peak = 0;
  for (auto _ : state) {
    const ChildRun run = run_child(args);
    if (!run.ok) {
      state.SkipWithError((args.front() + " failed or its peak cannot be read").c_str());
      break;
    }
    peak = std::max(peak, run.peak_mib);
  }
  state.counters[counter] = peak;
}

}  // namespace quorvane::bench
