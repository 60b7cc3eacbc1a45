/*
 * Starts programs with pipes on their three standard streams and collects what they print. A
 * one-shot run feeds its input and gathers both outputs in a single poll loop, then waits for the
 * exit status. A running tool instead has one reader thread per output stream; these append to
 * shared strings under a mutex and wake the waiting calls through a condition variable. Its exit
 * status is collected only after both readers have ended, so all output is in by then. Both ways
 * build the child's environment and decode its exit status with the same helpers.
 */
#include "tests/support/tool_process.hpp"

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

extern char** environ;

namespace quorvane::testing {

std::filesystem::path tool_path() { return QV_TOOL_PATH; }

std::string convert_request(const std::string& id, const nlohmann::ordered_json& args) {
  Json req = Json::object();
  req["req_id"] = id;
  req["cmd"] = "convert";
  req["args"] = args;
  return to_json(req, JsonStyle{.ensure_ascii = false}) + "\n";
}

std::vector<std::string> ToolRun::out_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Groups the daemon's lines by request, so interleaved answers come apart again; lines without an
// id share the empty key. If a request has several "success" lines, the last is kept and `lines`
// shows the number.
std::map<std::string, RequestAnswer> answers(const ToolRun& run) {
  std::map<std::string, RequestAnswer> out;
  for (const std::string& l : run.out_lines()) {
    if (!l.starts_with("PYMSG{")) continue;
    const nlohmann::json j = nlohmann::json::parse(l.substr(5));
    RequestAnswer& a = out[j.value("req_id", "")];
    if (j.contains("_done")) {
      // A closing line without an exit code gives -1, which differs from the -2 of a request that
      // was never closed.
      a.exit_code = j.value("exit_code", -1);
    } else if (j.contains("success")) {
      a.line = j;
      ++a.lines;
    }
  }
  return out;
}

namespace {

// The complete lines of `text` (a last line without its end is still coming).
std::vector<std::string> complete_lines(const std::string& text) {
  // For "a\nb" this returns only "a"; "b" shows up once its line end has been read.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// The environment of this process with `extra` ("K=V") added, each in
// place of an inherited entry of its name. The tool gets it without the
// render worker this test program names for its own renders
// (render_worker_env.cpp), as a host starts it: its renders then run in the
// render worker program beside it.
struct Environment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;
  Environment(const std::vector<std::string>& extra, const std::string& program) {
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string_view> replaced{"QUORVANE_RENDER_WORKER"};
    // Another program keeps the inherited render worker; only the tool itself has it taken out. An
    // entry in `extra` can still set it for either.
    if (program != tool_path().string()) replaced.clear();
    for (const auto& e : extra) replaced.push_back(name_of(e));
    for (char** e = environ; *e; ++e) {
      // Inherited entries that are about to be replaced are left out, so that a name does not
      // appear twice with two values.
      if (std::find(replaced.begin(), replaced.end(), name_of(*e)) != replaced.end()) continue;
      entries.emplace_back(*e);
    }
    for (const auto& e : extra) entries.push_back(e);
    // Pointers are taken only when `entries` is complete: a growing vector moves its strings, and
    // pointers into short ones would dangle.
    for (auto& e : entries) pointers.push_back(e.data());
    pointers.push_back(nullptr);
  }
};

// An exit code of 3 stays 3, and death by SIGKILL (9) gives 137, as a shell reports it.
int exit_status(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

RunningTool::RunningTool(const std::vector<std::string>& words, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the child, which gets only the copies made
  // on 0, 1 and 2. If it inherited the write end of its own input, closing ours would not end that
  // input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::string exe = tool_path().string();
  // argv needs writable strings that stay in place until the spawn, hence the copy.
  std::vector<std::string> words_copy = words;
  std::vector<char*> argv{exe.data()};
  for (auto& w : words_copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  Environment environment(env, exe);
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environment.pointers.data());
  // The parent then lets go of the child's ends. With a write end still open here, the readers
  // would not see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  in_ = in[1];
  // One thread per stream, matching the start value 2 of `open_streams_`; a full pipe on one
  // stream cannot hold up reading the other.
  readers_.emplace_back([this, fd = out[0]] { drain(fd, out_); });
  readers_.emplace_back([this, fd = err[0]] { drain(fd, err_); });
}

// The kill comes before the join, because the readers return only when the output pipes close.
// After an earlier finish() `pid_` is -1 and nothing is signalled.
RunningTool::~RunningTool() {
  close_input();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    finish();
  }
}

void RunningTool::send(const std::string& line) {
  std::string text = line + "\n";
  // A partial write counts as a failure, and so does sending after close_input(), when the
  // descriptor is -1.
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the tool's standard input");
  }
}

void RunningTool::signal(int sig) { ::kill(pid_, sig); }

void RunningTool::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

int RunningTool::finish() {
  // Blocks until both outputs have closed, so a daemon must first be told to stop, by closing its
  // input or by a signal. Joining first also means that the output is complete when the status is
  // returned.
  for (auto& t : readers_) t.join();
  readers_.clear();
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return exit_status(status);
}

int RunningTool::wait_exit(std::chrono::milliseconds limit) {
  {
    std::unique_lock g(mutex_);
    // On a timeout nothing is collected or killed, so the caller can wait again or let the
    // destructor end the process.
    if (!cv_.wait_for(g, limit, [&] { return open_streams_ == 0; })) return -1;
  }
  return finish();
}

std::vector<std::string> RunningTool::out_lines() {
  std::lock_guard g(mutex_);
  return complete_lines(out_);
}

std::string RunningTool::err() {
  std::lock_guard g(mutex_);
  return err_;
}

bool RunningTool::wait_out(const std::function<bool(const std::vector<std::string>&)>& done,
                           std::chrono::milliseconds limit) {
  std::unique_lock g(mutex_);
  // `done` runs with the mutex held and must not call out_lines() or err() on this object, which
  // would deadlock. It is tried again after each chunk; if the tool ends without satisfying it,
  // the wait still lasts the full limit.
  return cv_.wait_for(g, limit, [&] { return done(complete_lines(out_)); });
}

bool RunningTool::wait_err(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock g(mutex_);
  return cv_.wait_for(g, limit, [&] { return err_.find(text) != std::string::npos; });
}

void RunningTool::drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    // The read happens outside the lock, so a silent tool does not block callers that look at the
    // output so far.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard g(mutex_);
      into.append(buf, static_cast<std::size_t>(n));
    }
    cv_.notify_all();
  }
  ::close(fd);
  {
    // The count drops only after the last append, so a waiter that sees 0 also sees all the text.
    std::lock_guard g(mutex_);
    --open_streams_;
  }
  cv_.notify_all();
}

ToolRun run_tool(const std::vector<std::string>& words, const std::string& input,
                 const std::filesystem::path& cwd, const std::vector<std::string>& env) {
  return run_program(tool_path(), words, input, cwd, env);
}

ToolRun run_program(const std::filesystem::path& program, const std::vector<std::string>& words,
                    const std::string& input, const std::filesystem::path& cwd,
                    const std::vector<std::string>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The change of folder applies to the child alone and precedes the exec, so a relative program
  // path is looked up from `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::string exe = program.string();
  std::vector<char*> argv;
  argv.push_back(exe.data());
  std::vector<std::string> words_copy = words;
  for (auto& w : words_copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  Environment environment(env, exe);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environment.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));

  ToolRun run;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // Without input the pipe closes at once, so a program that reads standard input sees its end
  // right away.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int open_outputs = 2;
  // Runs until both outputs have ended and the input is either sent or given up.
  while (open_outputs > 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    // Only open descriptors are polled, so the indices shift: once standard error has ended,
    // output is 0 and input is 1. An index of -1 marks a stream that is skipped this round.
    if (out_pipe[0] >= 0) { out_i = n; fds[n++] = {out_pipe[0], POLLIN, 0}; }
    if (err_pipe[0] >= 0) { err_i = n; fds[n++] = {err_pipe[0], POLLIN, 0}; }
    if (in_fd >= 0) { in_i = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int& fd, std::string& into) {
      // A hang-up must be read as well: poll can report it without POLLIN, and only the read that
      // returns 0 closes the descriptor and lets the loop end.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      char buf[65536];
      ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) {
        close(fd);
        fd = -1;
        --open_outputs;
      } else {
        into.append(buf, static_cast<std::size_t>(got));
      }
    };
    drain(out_i, out_pipe[0], run.out);
    drain(err_i, err_pipe[0], run.err);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in_fd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A short write resumes at `written` in the next round. An error drops the rest of the
      // input, while the outputs are still read to their end.
      if (put < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  int wstatus = 0;
  // A child may close its outputs before it exits, so this can still block for a while.
  waitpid(pid, &wstatus, 0);
  run.status = exit_status(wstatus);
  return run;
}

}  // namespace quorvane::testing
