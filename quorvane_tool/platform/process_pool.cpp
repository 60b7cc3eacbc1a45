#include "quorvane_tool/platform/process_pool.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>

#include "quorvane_tool/platform/process_info.hpp"

extern char** environ;

namespace quorvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors of the parent that a worker must not see; 0-2 are the standard
// streams and kWorkerChannelFd its channel.
constexpr int kFirstClosedFd = kWorkerChannelFd + 1;

// The image this process runs, even after its file was replaced or removed
// (an update while the daemon runs): workers run the parent's own code.
constexpr const char* kSelfImage = "/proc/self/exe";

// How long a worker whose channel closed may take to end before it is killed.
constexpr auto kExitGrace = std::chrono::seconds(2);
// How long a worker asked to stop may take before it is killed.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

enum class Ended { kReaped, kGone, kNotYet };

// Waits until child `pid` has ended or `until` has passed, and reaps it when
// it has (`status` then holds its wait status). Woken by the child's end
// through a process descriptor, so a worker that ends a moment after it was
// asked is reaped at once; without one, the wait looks every millisecond.
Ended wait_for_end(pid_t pid, Clock::time_point until, int& status) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  Ended ended = Ended::kNotYet;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended = Ended::kReaped;
      break;
    }
    if (r < 0 && errno != EINTR) {
      ended = Ended::kGone;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= until) break;
    if (pidfd >= 0) {
      pollfd end{pidfd, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      ::poll(&end, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return ended;
}

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    return "was killed by signal " + std::to_string(sig) +
           (abbrev ? std::string(" (SIG") + abbrev + ")" : std::string());
  }
  return "ended with wait status " + std::to_string(status);
}

namespace {

// The files a process has open, by its descriptor links; deleted ones and
// what is no file (sockets, pipes) left out.
std::vector<std::filesystem::path> open_files_of(pid_t pid) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(it->path().c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string text(target, static_cast<std::size_t>(n));
    if (!text.starts_with('/') || text.ends_with(" (deleted)")) continue;
    out.emplace_back(text);
  }
  return out;
}

}  // namespace

struct ProcessPool::Worker {
  pid_t pid = -1;
  int fd = -1;                   // parent's end of the channel
  bool busy = false;
  std::size_t task = 0;          // index of the task in hand
  Clock::time_point deadline{};  // valid while busy and a limit is set
  std::string buffer;            // answer text read so far
};

ProcessPool::ProcessPool(ProcessPoolOptions options) : options_(std::move(options)) {
  if (options_.workers == 0) options_.workers = 1;
  workers_.resize(options_.workers);
}

ProcessPool::~ProcessPool() {
  // Idle workers end when their channel closes; give them a moment.
  for (Worker& w : workers_) {
    if (w.fd >= 0) {
      ::close(w.fd);
      w.fd = -1;
    }
  }
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  for (Worker& w : workers_) {
    if (w.pid <= 0) continue;
    int status = 0;
    // A busy worker is not waited for: it is asked to stop at once.
    if (wait_for_end(w.pid, w.busy ? Clock::now() : until, status) == Ended::kNotYet) {
      reap(w, true);
    } else {
      w.pid = -1;
    }
  }
}

bool ProcessPool::spawn(Worker& w, std::string& error) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("cannot create a worker channel: ") + std::strerror(errno);
    return false;
  }
  int child_end = pair[1];
  // dup2 onto itself would keep close-on-exec; keep the source clear of 0-3.
  if (child_end <= kWorkerChannelFd) {
    int moved = ::fcntl(child_end, F_DUPFD_CLOEXEC, kFirstClosedFd);
    ::close(child_end);
    child_end = moved;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, child_end, kWorkerChannelFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kFirstClosedFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  const bool self = options_.launch.executable.empty();
  const std::string image = self ? std::string(kSelfImage) : options_.launch.executable.string();
  std::vector<std::string> argv_words{self ? executable_path().string() : image};
  argv_words.insert(argv_words.end(), options_.launch.args.begin(), options_.launch.args.end());
  std::vector<std::string> env_words = merged_environment(options_.launch.extra_env);
  std::vector<char*> argv = c_strings(argv_words);
  std::vector<char*> envp = c_strings(env_words);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, image.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(child_end);
  if (rc != 0 || child_end < 0) {
    ::close(pair[0]);
    error = "cannot start a worker process (" + argv_words[0] + "): " + std::strerror(rc);
    return false;
  }
  if (options_.address_space_bytes > 0) {
    // Set before the first task is sent, so it bounds everything a task does.
    const rlimit lim{options_.address_space_bytes, options_.address_space_bytes};
    if (::prlimit(pid, RLIMIT_AS, &lim, nullptr) != 0) {
      const int err = errno;
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ::close(pair[0]);
      error = std::string("cannot limit a worker process's memory: ") + std::strerror(err);
      return false;
    }
  }
  w.pid = pid;
  w.fd = pair[0];
  w.busy = false;
  w.buffer.clear();
  ++started_;
  return true;
}

std::string ProcessPool::reap(Worker& w, bool kill_first) {
  if (w.pid <= 0) return "is gone";
  int status = 0;
  std::vector<std::filesystem::path> held;  // open files of a worker killed below
  if (kill_first) {
    // Asked first, so a worker stopped in the middle of a file removes its
    // temporary; killed when it does not end within the grace period.
    ::kill(w.pid, SIGTERM);
    const Ended ended = wait_for_end(w.pid, Clock::now() + kStopGrace, status);
    if (ended != Ended::kNotYet) {
      w.pid = -1;
      return ended == Ended::kGone ? std::string("is gone") : describe_wait_status(status);
    }
    if (options_.on_killed) {
      // Held stopped while its open files are read, so that it opens
      // nothing after; it may have ended meanwhile.
      ::kill(w.pid, SIGSTOP);
      pid_t s;
      do {
        s = ::waitpid(w.pid, &status, WUNTRACED);
      } while (s < 0 && errno == EINTR);
      if (s == w.pid && !WIFSTOPPED(status)) {
        w.pid = -1;
        return describe_wait_status(status);
      }
      if (s == w.pid) held = open_files_of(w.pid);
    }
    ::kill(w.pid, SIGKILL);
  }
  pid_t r;
  do {
    r = ::waitpid(w.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  w.pid = -1;
  if (!held.empty()) {
    try {
      options_.on_killed(held);
    } catch (...) {
      // What is left is removed by the next writer of the same file.
    }
  }
  return r < 0 ? std::string("is gone") : describe_wait_status(status);
}

std::string ProcessPool::reap_closed(Worker& w) {
  // A worker that ends closes its channel a moment before it can be reaped;
  // one that closed the channel and lives on is of no further use.
  if (w.pid <= 0) return "is gone";
  int status = 0;
  switch (wait_for_end(w.pid, Clock::now() + kExitGrace, status)) {
    case Ended::kReaped:
      w.pid = -1;
      return describe_wait_status(status);
    case Ended::kGone:
      w.pid = -1;
      return "is gone";
    case Ended::kNotYet:
      break;
  }
  reap(w, true);
  return "closed its task channel without an answer and was killed";
}

void ProcessPool::abandon_busy() {
  // All asked at once, so their grace periods run side by side.
  for (Worker& w : workers_) {
    if (w.busy && w.pid > 0) ::kill(w.pid, SIGTERM);
  }
  for (Worker& w : workers_) {
    if (w.busy) retire(w, true);
  }
}

void ProcessPool::retire(Worker& w, bool kill_first) {
  if (w.fd >= 0) ::close(w.fd);
  w.fd = -1;
  reap(w, kill_first);
  w.busy = false;
  w.buffer.clear();
}

void ProcessPool::run(const std::vector<std::string>& tasks,
                      const std::function<void(TaskOutcome)>& on_outcome) {
  try {
    run_tasks(tasks, on_outcome);
  } catch (...) {
    // An abandoned run must not leave a task running whose answer a later
    // run would take for one of its own.
    abandon_busy();
    throw;
  }
}

void ProcessPool::run_tasks(const std::vector<std::string>& tasks,
                            const std::function<void(TaskOutcome)>& on_outcome) {
  std::deque<std::size_t> pending;
  for (std::size_t i = 0; i < tasks.size(); ++i) pending.push_back(i);
  std::size_t done = 0;
  const bool timed = options_.task_timeout_seconds > 0;
  const auto limit = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(timed ? options_.task_timeout_seconds : 0));

  auto finish = [&](TaskOutcome outcome) {
    ++done;
    on_outcome(std::move(outcome));
  };
  auto fail = [&](std::size_t index, std::string why) {
    TaskOutcome o;
    o.index = index;
    o.failure = std::move(why);
    finish(std::move(o));
  };

  while (done < tasks.size()) {
    // Hand pending tasks to idle workers, starting processes as needed.
    for (Worker& w : workers_) {
      if (pending.empty()) break;
      if (w.busy) continue;
      std::size_t index = pending.front();
      pending.pop_front();
      std::string line = tasks[index] + "\n";
      bool sent = false;
      std::string error;
      // An idle worker may have died since its last answer: one fresh try.
      for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (w.pid <= 0 && !spawn(w, error)) break;
        sent = send_all(w.fd, line);
        if (!sent) error = "worker process " + (retire(w, true), std::string("refused its task"));
      }
      if (!sent) {
        fail(index, error);
        continue;
      }
      w.busy = true;
      w.task = index;
      if (timed) w.deadline = Clock::now() + limit;
    }

    std::vector<pollfd> fds;
    std::vector<Worker*> owners;
    int timeout_ms = -1;
    auto now = Clock::now();
    for (Worker& w : workers_) {
      if (!w.busy) continue;
      fds.push_back(pollfd{w.fd, POLLIN, 0});
      owners.push_back(&w);
      if (timed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count();
        int ms = left < 0 ? 0 : static_cast<int>(left + 1);
        timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
      }
    }
    if (fds.empty()) continue;  // every remaining task failed to start
    // A signal may be taken by another thread and never interrupt this poll:
    // the wake-up hook is called at least every 200 ms.
    if (options_.on_wake) timeout_ms = timeout_ms < 0 ? 200 : std::min(timeout_ms, 200);
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (options_.on_wake) options_.on_wake();
    if (n < 0) continue;  // EINTR: look again

    for (std::size_t i = 0; i < fds.size(); ++i) {
      Worker& w = *owners[i];
      if (fds[i].revents) {
        char chunk[65536];
        ssize_t got = ::read(w.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
          w.buffer.append(chunk, static_cast<std::size_t>(got));
          auto nl = w.buffer.find('\n');
          if (nl != std::string::npos) {
            TaskOutcome o;
            o.index = w.task;
            o.answered = true;
            o.answer = w.buffer.substr(0, nl);
            w.buffer.erase(0, nl + 1);
            w.busy = false;
            finish(std::move(o));
          }
          continue;
        }
        // End of the channel: the worker is gone without an answer.
        std::size_t index = w.task;
        w.busy = false;
        if (w.fd >= 0) ::close(w.fd);
        w.fd = -1;
        fail(index, "worker process " + reap_closed(w));
        continue;
      }
      if (timed && w.busy && Clock::now() >= w.deadline) {
        std::size_t index = w.task;
        retire(w, true);
        TaskOutcome o;
        o.index = index;
        o.timed_out = true;
        o.failure = "worker process timed out after " + std::to_string(options_.task_timeout_seconds) +
                    " s and was killed";
        finish(std::move(o));
      }
    }
  }
}

}  // namespace quorvane::platform
