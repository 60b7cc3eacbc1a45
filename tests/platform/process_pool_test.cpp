// The worker-process pool, driven with the built program's diagnostic worker
// functions (QUORVANE_TEST_WORKERS=1).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/platform/process_pool.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane {
namespace {

WorkerPoolOptions test_options(std::size_t workers) {
  WorkerPoolOptions o;
  o.workers = workers;
  o.executable = testing::tool_path();
  o.extra_env = {"QUORVANE_TEST_WORKERS=1"};
  return o;
}

std::vector<std::size_t> indices_of(const std::vector<WorkerResult>& results) {
  std::vector<std::size_t> out;
  for (const auto& r : results) out.push_back(r.index);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WorkerPool, ManyTasksOverFewWorkersAllComeBack) {
  WorkerPool pool(test_options(3));
  std::vector<Json> tasks;
  for (int i = 0; i < 40; ++i) tasks.push_back(Json{{"n", i}, {"text", "칼선 " + std::to_string(i)}});
  auto results = pool.map("_test.echo", tasks);
  ASSERT_EQ(results.size(), tasks.size());
  std::vector<std::size_t> expected(tasks.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(indices_of(results), expected);
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, tasks[r.index]);
  }
  EXPECT_EQ(pool.started_workers(), 3u);  // bounded, and reused across tasks
}

TEST(WorkerPool, WorkersAreReusedAcrossCalls) {
  WorkerPool pool(test_options(2));
  auto first = pool.map("_test.pid", std::vector<Json>(6, nullptr));
  auto second = pool.map("_test.pid", std::vector<Json>(6, nullptr));
  std::set<std::int64_t> pids;
  for (const auto& r : first) pids.insert(r.value.get<std::int64_t>());
  for (const auto& r : second) pids.insert(r.value.get<std::int64_t>());
  EXPECT_LE(pids.size(), 2u);
  EXPECT_EQ(pool.started_workers(), 2u);
}

TEST(WorkerPool, CrashRaiseAndExitAreFailedResultsWhileTheRestComplete) {
  WorkerPool pool(test_options(2));
  // Each task names the function it runs, through a dispatching list.
  struct Case {
    const char* fn;
    Json task;
  };
  std::vector<Case> cases = {{"_test.echo", 1},  {"_test.crash", 11}, {"_test.echo", 2},
                             {"_test.raise", "bad value"}, {"_test.echo", 3},
                             {"_test.exit", 7},  {"_test.crash", 9},  {"_test.echo", 4}};
  std::vector<WorkerResult> all;
  for (const auto& c : cases) {
    auto r = pool.map(c.fn, {c.task});
    ASSERT_EQ(r.size(), 1u) << c.fn;
    all.push_back(r[0]);
  }
  EXPECT_TRUE(all[0].ok);
  EXPECT_FALSE(all[1].ok);
  EXPECT_EQ(all[1].error_type, "WorkerDied");
  EXPECT_EQ(all[1].error, "worker process was killed by signal 11 (SIGSEGV)");
  EXPECT_TRUE(all[2].ok);
  EXPECT_EQ(all[2].value, 2);
  EXPECT_FALSE(all[3].ok);
  EXPECT_EQ(all[3].error_type, "ValueError");
  EXPECT_EQ(all[3].error, "bad value");
  EXPECT_TRUE(all[4].ok);
  EXPECT_EQ(all[5].error, "worker process exited with status 7");
  EXPECT_EQ(all[6].error, "worker process was killed by signal 9 (SIGKILL)");
  EXPECT_TRUE(all[7].ok);
  EXPECT_EQ(all[7].value, 4);
}

TEST(WorkerPool, ACrashInsideABatchFailsOnlyItsTask) {
  WorkerPool pool(test_options(3));
  // _test.crash raises a positive task as a signal and answers anything else.
  std::vector<Json> tasks(12, Json(0));
  tasks[5] = 6;
  auto results = pool.map("_test.crash", tasks);
  ASSERT_EQ(results.size(), 12u);
  std::vector<std::size_t> expected(12);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(indices_of(results), expected);
  for (const auto& r : results) {
    if (r.index == 5) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, "worker process was killed by signal 6 (SIGABRT)");
    } else {
      EXPECT_TRUE(r.ok) << r.index << ": " << r.error;
    }
  }
  EXPECT_LE(pool.started_workers(), 4u);  // at most one fresh worker for the dead one
}

TEST(WorkerPool, ResultsArriveInCompletionOrder) {
  WorkerPool pool(test_options(2));
  std::vector<std::size_t> seen;
  auto results = pool.map("_test.sleep", {Json(400), Json(5), Json(5), Json(5)},
                          [&](const WorkerResult& r) { seen.push_back(r.index); });
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results.back().index, 0u);  // the slow task finishes last
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], results[i].index);
}

TEST(WorkerPool, TaskPastItsTimeLimitIsKilledAndReported) {
  WorkerPoolOptions o = test_options(1);
  // The limit includes the start of a fresh worker (the second task gets
  // one), which takes longer on a busy machine.
  o.task_timeout_seconds = 1.0;
  WorkerPool pool(o);
  auto results = pool.map("_test.sleep", {Json(20000), Json(5)});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].index, 0u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_NE(results[0].error.find("timed out"), std::string::npos) << results[0].error;
  EXPECT_EQ(results[0].error_type, "WorkerTimedOut");
  EXPECT_TRUE(results[1].ok);
}

TEST(WorkerPool, EachWorkerRunsUnderTheAddressSpaceLimit) {
  WorkerPoolOptions o = test_options(1);
  o.address_space_bytes = std::uint64_t{3} << 30;
  WorkerPool pool(o);
  auto results = pool.map("_test.pid", {Json(0)});
  ASSERT_TRUE(results.at(0).ok) << results[0].error;
  // The worker lives on between tasks: its limits are there to read.
  std::ifstream limits("/proc/" + std::to_string(results[0].value.get<std::int64_t>()) + "/limits");
  std::string line, found;
  while (std::getline(limits, line)) {
    if (line.starts_with("Max address space")) found = line;
  }
  EXPECT_NE(found.find("3221225472           3221225472"), std::string::npos) << found;
}

TEST(WorkerPool, UnknownFunctionIsAFailedResult) {
  WorkerPool pool(test_options(1));
  auto results = pool.map("no_such_function", {Json(1)});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].error_type, "KeyError");
}

TEST(WorkerPool, NoTasksStartNoWorkers) {
  WorkerPool pool(test_options(4));
  EXPECT_TRUE(pool.map("_test.echo", {}).empty());
  EXPECT_EQ(pool.started_workers(), 0u);
}

TEST(WorkerPool, WorkerLinesGoStraightToTheRealStandardOutput) {
  testing::TempDir dir;
  auto out_path = dir.path() / "stdout.txt";
  int saved = ::dup(1);
  int file = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 1);
  ::close(file);
  std::vector<WorkerResult> results;
  {
    WorkerPool pool(test_options(1));
    results = pool.map("_test.print", {Json{{"job_id", "a"}, {"ok", true}}});
  }
  ::dup2(saved, 1);
  ::close(saved);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_EQ(testing::read_file(out_path), "PYMSG{\"job_id\": \"a\", \"ok\": true}\n");
}

TEST(WorkerPool, WorkersRunTheStartUpOfTheProgram) {
  // The worker's PATH begins with the program folder and its ONNX Runtime
  // folder, put there by the worker's own start-up.
  WorkerPool pool(test_options(1));
  auto results = pool.map("_test.env", {Json("PATH")});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok) << results[0].error;
  std::string dir = testing::tool_path().parent_path().string();
  std::string front = dir + ":" + dir + "/onnxruntime/capi:";
  EXPECT_EQ(results[0].value.get<std::string>().rfind(front, 0), 0u) << results[0].value;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(WorkerPool, AWorkerThatClosesItsChannelAndLivesOnIsEndedAndReported) {
  WorkerPool pool(test_options(1));
  auto start = std::chrono::steady_clock::now();
  auto results = pool.map("_test.hangup", {Json(120'000)});
  EXPECT_LT(seconds_since(start), 60.0);  // not the two minutes the worker would live on, however loaded the machine
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].error_type, "WorkerDied");
  EXPECT_EQ(results[0].error, "worker process closed its task channel without an answer and was killed");
  auto next = pool.map("_test.echo", {Json(1)});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].ok) << next[0].error;
}

TEST(WorkerPool, AWorkerDeathIsSeenWhileAProgramItStartedLivesOn) {
  // The program started by the task outlives the worker; it must not hold
  // the channel open and hide the death until it ends.
  WorkerPool pool(test_options(1));
  auto start = std::chrono::steady_clock::now();
  auto results = pool.map("_test.orphan_crash", {Json(12)});
  EXPECT_LT(seconds_since(start), 8.0);  // well before the program's 12 s, even on a loaded machine
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].error, "worker process was killed by signal 9 (SIGKILL)");
}

TEST(ProcessPool, AnAbandonedRunLeavesNoTaskToALaterRun) {
  platform::ProcessPoolOptions o;
  o.workers = 2;
  o.launch.executable = testing::tool_path();
  o.launch.args = worker_arguments();
  o.launch.extra_env = {"QUORVANE_TEST_WORKERS=1"};
  bool abandon = true;
  o.on_wake = [&] {
    if (abandon) throw std::runtime_error("abandoned");
  };
  platform::ProcessPool pool(o);
  auto sleep_task = [](int ms) {
    return R"({"fn": "_test.sleep", "task": )" + std::to_string(ms) + "}";
  };
  std::vector<platform::TaskOutcome> outcomes;
  auto collect = [&](platform::TaskOutcome t) { outcomes.push_back(std::move(t)); };
  EXPECT_THROW(pool.run({sleep_task(20), sleep_task(300)}, collect), std::runtime_error);

  abandon = false;
  outcomes.clear();
  pool.run({sleep_task(600), sleep_task(600)}, collect);
  ASSERT_EQ(outcomes.size(), 2u);
  std::set<std::size_t> indices;
  for (const auto& t : outcomes) {
    indices.insert(t.index);
    ASSERT_TRUE(t.answered) << t.failure;
    // The 300 ms task of the abandoned run must not answer for this one.
    EXPECT_EQ(Json::parse(t.answer)["result"], 600) << t.answer;
  }
  EXPECT_EQ(indices, (std::set<std::size_t>{0, 1}));
}

// A worker stopped in the middle of a file (an abandoned run, a task past its
// time limit) removes its temporary; one that ignores the stop is killed and
// its temporary removed after it. The older file stays as it was.
TEST(WorkerPool, AStoppedWorkerLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const std::filesystem::path target = dir.path() / "original.pdf";
  std::ofstream(target) << "older";
  auto temporaries = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      n += e.path().filename().string().starts_with(".original.pdf.tmp-");
    }
    return n;
  };
  for (const bool ignore_stop : {false, true}) {
    SCOPED_TRACE(ignore_stop ? "a worker that ignores SIGTERM" : "a worker that stops when asked");
    const Json task = {{"path", target.string()}, {"ms", 20000}, {"ignore_stop", ignore_stop}};
    {
      SCOPED_TRACE("an abandoned run");
      platform::ProcessPoolOptions o;
      o.launch.executable = testing::tool_path();
      o.launch.args = worker_arguments();
      o.launch.extra_env = {"QUORVANE_TEST_WORKERS=1"};
      o.on_wake = [&] {
        if (temporaries() > 0) throw std::runtime_error("abandoned");
      };
      int removed = 0;
      o.on_killed = [&](const std::vector<std::filesystem::path>& held) {
        removed += remove_abandoned_temporaries(held);
      };
      platform::ProcessPool pool(o);
      const std::string line = Json{{"fn", "_test.write_slowly"}, {"task", task}}.dump();
      const auto start = std::chrono::steady_clock::now();
      EXPECT_THROW(pool.run({line}, [](platform::TaskOutcome) {}), std::runtime_error);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));  // not the task's 20 s
      EXPECT_EQ(temporaries(), 0);
      // A worker that stopped when asked removed its own, unless the machine
      // was too loaded to let it run within its grace period.
      if (ignore_stop) {
        EXPECT_EQ(removed, 1);
      }
    }
    {
      SCOPED_TRACE("past the time limit");
      WorkerPoolOptions o = test_options(1);
      o.task_timeout_seconds = 1.0;
      WorkerPool pool(o);
      auto results = pool.map("_test.write_slowly", {task});
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].error_type, "WorkerTimedOut");
      EXPECT_EQ(temporaries(), 0);
    }
  }
  EXPECT_EQ(testing::read_file(target), "older");
}

TEST(WorkerPool, AnInterruptTakenByAnotherThreadStillEndsTheWait) {
  install_interrupt_handler();
  WorkerPool pool(test_options(1));
  // raise() in a thread of its own delivers the signal to that thread, so
  // the wait's poll is never interrupted by it.
  std::thread other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::raise(SIGINT);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(pool.map("_test.sleep", {Json(120'000)}), Interrupt);
  other.join();
  clear_interrupt();
  // Not the task's two minutes, however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(WorkerPool, ADaemonWhoseProgramFileWasRemovedStillStartsWorkers) {
  // An update may replace or remove the program file while the daemon runs;
  // its workers must still start, and run the daemon's own code.
  testing::TempDir bin, hot;
  const auto tool = bin.path() / "quorvane_tool";
  std::filesystem::copy_file(testing::tool_path(), tool);
  const std::string jobs[] = {"0123456789abcdef0123456789abcd11", "0123456789abcdef0123456789abcd12"};
  for (const std::string& job : jobs) testing::write_job(hot.path(), job, {testing::closed_cutline_page()});

  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const auto out_path = bin.path() / "out.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  std::string exe = tool.string(), word = "daemon";
  char* argv[] = {exe.data(), word.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);

  // Once the daemon is ready its file goes away.
  auto start = std::chrono::steady_clock::now();
  while (testing::read_file(out_path).find('\n') == std::string::npos && seconds_since(start) < 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::filesystem::remove(tool);

  Json args = {{"type", "pdf_to_svg"}, {"hotfolder_dir", hot.path().string()}};
  Json request = {{"req_id", "r1"}, {"cmd", "convert"}, {"args", args}};
  std::string line = to_json(request, JsonStyle{.ensure_ascii = false}) + "\n";
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string out = testing::read_file(out_path);
  EXPECT_EQ(out.find("cannot start a worker process"), std::string::npos) << out;
  for (const std::string& job : jobs) {
    EXPECT_NE(out.find("\"job_id\": \"" + job + "\", \"ok\": true"), std::string::npos) << job << "\n" << out;
  }
}

TEST(ProcessPool, MissingExecutableFailsEveryTaskWithoutHanging) {
  platform::ProcessPoolOptions o;
  o.workers = 2;
  o.launch.executable = "/nonexistent/quorvane_tool";
  platform::ProcessPool pool(o);
  std::vector<platform::TaskOutcome> outcomes;
  pool.run({"a", "b", "c"}, [&](platform::TaskOutcome t) { outcomes.push_back(std::move(t)); });
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& t : outcomes) {
    EXPECT_FALSE(t.answered);
    EXPECT_FALSE(t.failure.empty());
  }
}

TEST(ProcessPool, DescribesWaitStatuses) {
  EXPECT_EQ(platform::describe_wait_status(3 << 8), "exited with status 3");
  EXPECT_EQ(platform::describe_wait_status(9), "was killed by signal 9 (SIGKILL)");
}

}  // namespace
}  // namespace quorvane
