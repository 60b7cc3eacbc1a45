#pragma once
// Runs the built quorvane_tool as the host does: words on its command line,
// text on its standard input, its two output streams collected.

#include <chrono>
#include <condition_variable>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace quorvane::testing {

struct ToolRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; 128 + signal when killed
  // The lines of standard output.
  std::vector<std::string> out_lines() const;
};

// Runs the tool with `words`, feeding `input` and closing standard input.
// `cwd` empty: the current folder. Extra environment entries "K=V" are added.
ToolRun run_tool(const std::vector<std::string>& words, const std::string& input = "",
                 const std::filesystem::path& cwd = {}, const std::vector<std::string>& env = {});

// One request's answer in a daemon run: its closing line's exit code (-2 when
// it has none), its result line that holds "success" (null when none) and how
// many such lines it wrote.
struct RequestAnswer {
  int exit_code = -2;
  nlohmann::json line;
  int lines = 0;
};
// Every request's answer, by req_id.
std::map<std::string, RequestAnswer> answers(const ToolRun& run);

// The same for another program of the build (a stand-alone command line).
ToolRun run_program(const std::filesystem::path& program, const std::vector<std::string>& words,
                    const std::string& input = "", const std::filesystem::path& cwd = {},
                    const std::vector<std::string>& env = {});

std::filesystem::path tool_path();

// One request line for the daemon: {"req_id", "cmd": "convert", "args"} and
// a line end, non-ASCII text as it stands.
std::string convert_request(const std::string& id, const nlohmann::ordered_json& args);

// The tool kept running (a daemon, as the host keeps it): lines written to
// its standard input as the test goes, both output streams read as they come.
class RunningTool {
 public:
  explicit RunningTool(const std::vector<std::string>& words = {"daemon"},
                       const std::vector<std::string>& env = {});
  // Closes standard input; kills the process if it is still there.
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  pid_t pid() const { return pid_; }
  void send(const std::string& line);  // the line end is added
  void signal(int sig);
  void close_input();
  // The exit status (128 + signal when killed) once both streams have ended.
  int finish();

  std::vector<std::string> out_lines();
  std::string err();
  // Waits until `done` holds for the lines of standard output.
  bool wait_out(const std::function<bool(const std::vector<std::string>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(15));
  bool wait_err(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15));
  // The exit status as finish() gives it, or -1 when the process has not
  // closed its output streams within `limit`.
  int wait_exit(std::chrono::milliseconds limit);

 private:
  void drain(int fd, std::string& into);

  pid_t pid_ = -1;
  int in_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string out_, err_;
  int open_streams_ = 2;
  std::vector<std::thread> readers_;
};

}  // namespace quorvane::testing
