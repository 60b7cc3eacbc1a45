// The watch request through the daemon, as the host drives it: files dropped
// into a temporary inbox become jobs and event lines, the console interrupt
// ends the watch, and the same daemon answers the next request.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

extern char** environ;

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A daemon kept running: request lines in, both output streams read as they
// come.
class Daemon {
 public:
  Daemon() {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string exe = tool_path().string();
    std::string word = "daemon";
    char* argv[] = {exe.data(), word.data(), nullptr};
    int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) std::abort();
    in_ = in[1];
    readers_.emplace_back([this, fd = out[0]] { drain(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { drain(fd, err_); });
  }
  ~Daemon() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
  }

  void send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void signal(int sig) { ::kill(pid_, sig); }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The exit status once both streams have ended.
  int finish() {
    for (auto& t : readers_) t.join();
    readers_.clear();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<std::string> out_lines() {
    std::lock_guard g(mutex_);
    return split(out_);
  }
  std::string err() {
    std::lock_guard g(mutex_);
    return err_;
  }
  // Waits until `done` holds for the lines of standard output.
  bool wait_out(const std::function<bool(const std::vector<std::string>&)>& done,
                std::chrono::milliseconds limit = 15s) {
    std::unique_lock g(mutex_);
    return cv_.wait_for(g, limit, [&] { return done(split(out_)); });
  }
  bool wait_err(const std::string& text, std::chrono::milliseconds limit = 15s) {
    std::unique_lock g(mutex_);
    return cv_.wait_for(g, limit, [&] { return err_.find(text) != std::string::npos; });
  }

 private:
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }
  void drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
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
  }

  pid_t pid_ = -1;
  int in_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

std::vector<Json> events(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<Json> out;
  for (const std::string& l : lines) {
    if (!l.starts_with("{\"type\": \"hotfolder\"")) continue;
    Json j = Json::parse(l);
    if (j["event"] == name) out.push_back(j);
  }
  return out;
}

std::size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return lines.size();
}

void watch_until(int sig, bool wait_for_summary) {
  TempDir dir;
  const fs::path inbox = dir.path() / "in";
  const fs::path work = dir.path() / "work";
  dir.write("in/before.pdf", "%PDF-1.4 lying there before the start");

  Daemon d;
  d.send(R"({"req_id": "w1", "cmd": "convert", "args": {"type": "watch_hotfolder", )"
         R"("hotfolder_path": ")" + inbox.string() + R"(", "work_path": ")" + work.string() +
         R"(", "allowed_exts": ["pdf", "png"]}})");
  ASSERT_TRUE(d.wait_err("[Watcher] Started on " + inbox.string() +
                         "  (workers=4, allowed_exts=['.pdf', '.png'])\n"))
      << d.err();
  ASSERT_TRUE(d.wait_err("[Watcher] Initial sweep: 1 file(s) found\n")) << d.err();

  // Dropped in the way a copy tool does: written beside, then renamed in.
  { std::ofstream(dir.path() / "drop.tmp") << "png bytes"; }
  fs::rename(dir.path() / "drop.tmp", inbox / "drop.png");
  ASSERT_TRUE(d.wait_out([](const auto& l) { return events(l, "enqueued").size() == 2; }))
      << d.err();
  if (wait_for_summary) {
    ASSERT_TRUE(d.wait_out([](const auto& l) { return !events(l, "summary").empty(); }, 12s));
    Json s = events(d.out_lines(), "summary")[0]["payload"]["summary"];
    EXPECT_EQ(s["files_enqueued"], 2);
    EXPECT_EQ(s["inbox_files"], 0);
  }

  d.signal(sig);
  const std::string closing = R"(PYMSG{"req_id": "w1", "_done": true, "exit_code": 0})";
  ASSERT_TRUE(d.wait_out([&](const auto& l) { return index_of(l, closing) < l.size(); }))
      << d.err();
  d.send(R"({"req_id": "r2", "cmd": "foo"})");
  const std::string next = R"(PYMSG{"req_id": "r2", "_done": true, "exit_code": 1})";
  ASSERT_TRUE(d.wait_out([&](const auto& l) { return index_of(l, next) < l.size(); }));
  d.close_input();
  EXPECT_EQ(d.finish(), 0);

  const std::vector<std::string> out = d.out_lines();
  EXPECT_EQ(out.front(), R"(PYMSG{"_daemon": "ready"})");
  // The final summary comes before the watch request's closing line, and
  // event lines pass the daemon's wrapper without a req_id.
  const std::size_t at_close = index_of(out, closing);
  ASSERT_LT(at_close, out.size());
  Json final = Json::parse(out[at_close - 1]);
  EXPECT_EQ(final["event"], "final_summary");
  EXPECT_EQ(final["payload"]["summary"]["files_enqueued"], 2);
  EXPECT_EQ(final["payload"]["summary"]["inbox_files"], 0);
  EXPECT_EQ(index_of(out, next), at_close + 1);
  std::vector<std::string> names;
  for (const Json& e : events(out, "enqueued")) {
    EXPECT_FALSE(e.contains("req_id"));
    names.push_back(e["payload"]["original_name"]);
    EXPECT_TRUE(fs::exists(fs::path(e["payload"]["ticket"].get<std::string>())));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"before.pdf", "drop.png"}));

  const std::string err = d.err();
  std::size_t pos = 0;
  for (const char* line :
       {"[Watcher] Stopping...\n", "[Watcher] Stopped.\n", "[convert:watch_hotfolder] 완료!\n",
        "[daemon] <<< req_id=w1 exit_code=0\n", "[daemon] >>> req_id=r2 cmd=foo\n"}) {
    SCOPED_TRACE(line);
    std::size_t found = err.find(line, pos);
    ASSERT_NE(found, std::string::npos) << err;
    pos = found;
  }
  EXPECT_EQ(err.find("KeyboardInterrupt"), std::string::npos);
}

TEST(WatchHotfolder, InterruptEndsTheWatchAndTheDaemonGoesOn) { watch_until(SIGINT, true); }

TEST(WatchHotfolder, TerminationSignalEndsTheWatchToo) { watch_until(SIGTERM, false); }

}  // namespace
}  // namespace quorvane::testing
