// Daemon round trips: requests per second for a request that fails fast
// (an unknown command), through a real daemon process over pipes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace {

struct Daemon {
  pid_t pid = 0;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  std::string buf;

  Daemon() {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char exe[] = QV_TOOL_PATH;
    char word[] = "daemon";
    char* argv[] = {exe, word, nullptr};
    if (posix_spawn(&pid, exe, &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in_pipe[0]);
    close(out_pipe[1]);
    in = in_pipe[1];
    out = out_pipe[0];
    read_until("\"_daemon\": \"ready\"");
  }
  ~Daemon() {
    close(in);
    int st = 0;
    waitpid(pid, &st, 0);
    close(out);
  }
  void read_until(const std::string& marker) {
    for (;;) {
      auto at = buf.find(marker);
      if (at != std::string::npos) {
        auto nl = buf.find('\n', at);
        if (nl != std::string::npos) {
          buf.erase(0, nl + 1);
          return;
        }
      }
      char chunk[4096];
      ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buf.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

void BM_DaemonRoundTrip(benchmark::State& state) {
  Daemon d;
  const std::string request = "{\"req_id\":\"r1\",\"cmd\":\"foo\"}\n";
  for (auto _ : state) {
    if (write(d.in, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      std::abort();
    }
    d.read_until("\"_done\": true");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DaemonRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
