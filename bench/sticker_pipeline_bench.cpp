// Ten 3000 x 3000 raster jobs through the built program's daemon: the
// sticker pipeline as one request, against background removal and cut lines
// as two requests one after the other. Reported: wall time, and the peak of
// the summed resident memory of the daemon and its worker processes
// (peak_tree_rss_mb, sampled every 10 ms; shared pages count in each process).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "tests/support/tiny_model.hpp"

// POSIX leaves this declaration to the program; run_daemon copies the list for the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorvane::Json;
using quorvane::to_json;

constexpr int kJobs = 10;
constexpr int kEdge = 3000;

// Members are initialised in declaration order, and both hot and models are built from dir, so dir
// must stay first. There is no destructor: the tree stays on disk until the next run's constructor
// removes it.
struct Fixture {
  fs::path dir = fs::temp_directory_path() / "qv-sticker-pipeline-bench";
  fs::path hot = dir / "hot";
  fs::path models = dir / "models";

  Fixture() {
    fs::remove_all(dir);
    fs::create_directories(models);
    if (quorvane::testing::make_tiny_model(models / "u2net.onnx") != 0) std::abort();
    cv::Mat img(kEdge, kEdge, CV_8UC3, cv::Scalar(255, 255, 255));
    // With an edge of 3000 the circle has radius 1000 around (1500, 1500), so its top is at y =
    // 500. The rectangle covers x 1500 to 2500 and y 375 to 1125, so the two overlap into one
    // shape with corners as well as curves.
    cv::circle(img, {kEdge / 2, kEdge / 2}, kEdge / 3, cv::Scalar(30, 60, 200), cv::FILLED);
    cv::rectangle(img, cv::Rect(kEdge / 2, kEdge / 8, kEdge / 3, kEdge / 4), cv::Scalar(20, 20, 20),
                  cv::FILLED);
    for (const std::string& id : job_ids()) {
      fs::create_directories(hot / "queued" / id);
      cv::imwrite((hot / "queued" / id / "original.png").string(), img);
    }
  }

  // Folder names, request contents and clean-up all take their ids from here (job0 to job9), which
  // keeps them in step.
  std::vector<std::string> job_ids() const {
    std::vector<std::string> ids;
    for (int i = 0; i < kJobs; ++i) ids.push_back("job" + std::to_string(i));
    return ids;
  }
  // The same ids wrapped as objects; the background removal request takes the plain strings of
  // job_ids() instead.
  Json jobs() const {
    Json list = Json::array();
    for (const std::string& id : job_ids()) list.push_back(Json{{"job_id", id}});
    return list;
  }
  Json option() const { return Json{{"create_pdf", true}, {"target_size_mm", 80}}; }
  // Puts each job folder back to its input image, so no round starts with results of the last one.
  // Removing a path that does not exist is no error, which the first round relies on.
  void clear_outputs() const {
    for (const std::string& id : job_ids()) {
      fs::remove_all(hot / "queued" / id / "derived");
      fs::remove(hot / "queued" / id / "original.pdf");
      fs::remove(hot / "queued" / id / (id + ".json"));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  // Reached when the process has already gone or has no such line, so a process ending in the
  // middle of a sample counts as 0.
  return 0;
}

// Resident memory of `pid` and all its descendants.
long tree_rss_kb(pid_t pid) {
  long total = rss_kb(pid);
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  // If the list cannot be opened, the first extraction fails and only the process's own memory is
  // returned.
  pid_t child;
  while (children >> child) total += tree_rss_kb(child);
  return total;
}

struct DaemonRun {
  double seconds = 0;
  double peak_mb = 0;
  std::string out;
};

// Runs the daemon over `input` (request lines), sampling its memory.
DaemonRun run_daemon(const std::string& input) {
  Fixture& f = fixture();
  fs::path in_path = f.dir / "requests.txt";
  fs::path out_path = f.dir / "out.txt";
  // The temporary stream is closed at the end of this statement, so the requests are on disk
  // before the child opens the file.
  std::ofstream(in_path) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input is a plain file, so the daemon meets end of file after the last request. The waiting
  // loop below has no time limit and relies on the daemon exiting by itself.
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("U2NET_HOME=" + f.models.string());
  // Pointers are taken only once env_text is complete, because a later push_back could move the
  // strings and leave them dangling. The list must end with a null pointer.
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv needs writable characters that outlive the spawn call, hence named strings rather than
  // literals.
  std::string exe = QV_TOOL_PATH;
  std::string word = "daemon";
  char* argv[] = {exe.data(), word.data(), nullptr};

  DaemonRun r;
  // Started before the spawn, so the daemon's start-up is part of the measured time.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  long peak = 0;
  int status = 0;
  // With WNOHANG the call returns 0 while the child runs and its pid once it has ended. An exit
  // can go unnoticed for one sleep, which adds up to roughly 10 ms to the time, and a memory spike
  // between two samples is missed.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    peak = std::max(peak, tree_rss_kb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_mb = static_cast<double>(peak) / 1024.0;
  std::ifstream out(out_path);
  std::stringstream text;
  text << out.rdbuf();
  r.out = text.str();
  return r;
}

// Judges success from the output text alone. The match depends on the exact spacing and on
// exit_code being the last key of its object. If one of two requests ends with code 1, the count
// is 1 instead of 2 and the benchmark is marked as failed.
void check_done(benchmark::State& state, const std::string& out, int requests) {
  std::size_t done = 0;
  for (std::size_t pos = out.find("\"exit_code\": 0}"); pos != std::string::npos;
       pos = out.find("\"exit_code\": 0}", pos + 1)) {
    ++done;
  }
  if (done != static_cast<std::size_t>(requests)) state.SkipWithError("a request failed");
}

void report(benchmark::State& state, const DaemonRun& run) {
  // UseManualTime takes the round's duration from this call, so each round has to make it.
  state.SetIterationTime(run.seconds);
  // Keeps the highest peak over the rounds: 900 followed by 850 reports 900. The first lookup
  // creates the counter at 0.
  state.counters["peak_tree_rss_mb"] =
      std::max(state.counters["peak_tree_rss_mb"].value, run.peak_mb);
}

void BM_PipelineOneRequest(benchmark::State& state) {
  Fixture& f = fixture();
  Json request = {{"req_id", "p"},
                  {"args",
                   {{"type", "sticker_full_pipeline"},
                    {"hotfolder", f.hot.string()},
                    {"jobs", f.jobs()},
                    {"cutline_option", f.option()}}}};
  for (auto _ : state) {
    state.PauseTiming();
    f.clear_outputs();
    state.ResumeTiming();
    DaemonRun run = run_daemon(to_json(request) + "\n");
    check_done(state, run.out, 1);
    report(state, run);
  }
}

void BM_PhasesAsTwoRequests(benchmark::State& state) {
  Fixture& f = fixture();
  Json rembg = {{"req_id", "r"},
                {"args",
                 {{"type", "remove_background_image_bulk"},
                  {"hotfolder", f.hot.string()},
                  {"job_ids", f.job_ids()}}}};
  Json cut = {{"req_id", "c"},
              {"args",
               {{"type", "creating_cutting_line"},
                {"hotfolder", f.hot.string()},
                {"jobs", f.jobs()},
                {"option", f.option()}}}};
  for (auto _ : state) {
    state.PauseTiming();
    f.clear_outputs();
    state.ResumeTiming();
    // Both lines go to a single daemon, removal first, so start-up is paid once, just as in the
    // one-request case.
    DaemonRun run = run_daemon(to_json(rembg) + "\n" + to_json(cut) + "\n");
    check_done(state, run.out, 2);
    report(state, run);
  }
}

// The round count is fixed at two, since each round is a full daemon run over all ten images.
BENCHMARK(BM_PipelineOneRequest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_PhasesAsTwoRequests)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace
