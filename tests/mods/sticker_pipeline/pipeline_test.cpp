// The pipeline over small hot folders: a scripted model session for phase 1
// and a scripted cut-line runner (or real worker processes over the cut-line
// runner's stand-in generator) for phase 2.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/remove_background/model_session.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"
#include "quorvane_tool/mods/sticker_pipeline/cutline_phase.hpp"
#include "quorvane_tool/mods/sticker_pipeline/pipeline.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_worker.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::sticker_pipeline {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// A model session that cuts dark pixels out and counts its calls.
class CountingSession : public remove_background::ModelSession {
 public:
  // The counter belongs to the fixture and is held by reference, so the count adds up over however
  // many sessions the factory creates.
  explicit CountingSession(std::atomic<int>& calls) : calls_(calls) {}
  // The call is counted before decoding, so an unreadable image counts too. Decoding yields an
  // empty matrix for bytes that are not an image, and that is turned into an error before the
  // colour conversions, which need pixels.
  std::string remove(std::string_view bytes) override {
    ++calls_;
    std::vector<uchar> buf(bytes.begin(), bytes.end());
    cv::Mat img = cv::imdecode(buf, cv::IMREAD_COLOR);
    if (img.empty()) throw ValueError("cannot identify image file");
    cv::Mat gray, rgba;
    cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(img, rgba, cv::COLOR_BGR2BGRA);
    std::vector<cv::Mat> ch;
    cv::split(rgba, ch);
    // Alpha is the inverted brightness: the disc's grey of 10 becomes 245, nearly opaque, and
    // white at 255 becomes 0. Channel 3 is alpha in the blue, green, red, alpha order that the
    // encoder expects.
    ch[3] = 255 - gray;
    cv::merge(ch, rgba);
    std::vector<uchar> png;
    cv::imencode(".png", rgba, png);
    return std::string(png.begin(), png.end());
  }
  std::string describe() const override { return "<counting>"; }

 private:
  std::atomic<int>& calls_;
};

// The fixture swaps out what the pipeline takes from its surroundings: the model session, the
// machine's size and the cut-line runner. A test places images in the hot folder, calls run, then
// checks the exit code, the captured log and message lines, and the tasks the runner recorded.
// Tests steer phase 2 through answer and reverse_completion.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each request for a session gets a new object, but all of them share the fixture's counter.
    remove_background::set_session_factory([this](const std::string&) {
      return std::make_shared<CountingSession>(session_calls);
    });
    // Eight processors and 16 GB fix the sizing at 6 by processor and 20 by memory, which is why
    // those figures recur in the expected log lines.
    hooks.processor_count = [] { return 8u; };
    hooks.available_ram_gb = [] { return std::optional<double>(16.0); };
    // The runner first records what it was given, then answers each task on the calling thread and
    // returns once the last result is delivered. The parameters hide the members of the same name,
    // hence the explicit this.
    hooks.run_cutline_tasks = [this](const std::vector<Json>& tasks, std::size_t workers,
                                     const std::function<void(const WorkerResult&)>& on_result) {
      ++runner_calls;
      this->tasks = tasks;
      this->workers = workers;
      std::vector<std::size_t> order;
      for (std::size_t i = 0; i < tasks.size(); ++i) order.push_back(i);
      // Reversing the order imitates workers that finish last-to-first, to show that results need
      // not arrive in task order.
      if (reverse_completion) std::reverse(order.begin(), order.end());
      for (std::size_t i : order) {
        WorkerResult r = answer(tasks[i]);
        // The index ties a result to its task, so it is the position in the task list and not the
        // order of delivery.
        r.index = i;
        on_result(r);
      }
    };
  }
  // The factory is process-wide and its lambda points at this fixture, so it has to be cleared
  // before the fixture is destroyed.
  void TearDown() override { remove_background::set_session_factory({}); }

  // A dark disc on white, as a job's source image.
  fs::path write_image(const fs::path& path, int size = 40) {
    // With the default size of 40 the disc has radius 13 around the centre, leaving a white border
    // that the session turns transparent. The file extension decides the format written.
    cv::Mat img(size, size, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::circle(img, {size / 2, size / 2}, size / 3, cv::Scalar(10, 10, 10), cv::FILLED);
    fs::create_directories(path.parent_path());
    cv::imwrite(path.string(), img);
    return path;
  }
  // Without a folder_path in its entry, a job's image is looked for in the queued folder that
  // bears its id.
  fs::path job_image(const std::string& id, const std::string& name = "original.png") {
    return write_image(hot.path() / "queued" / id / name);
  }
  // This is the one path phase 2 reads for a job. The name is fixed, whatever the source image was
  // called.
  fs::path handed_over(const std::string& id) {
    return hot.path() / "queued" / id / "derived/rembg/original_rembg.png";
  }

  // Runs the whole pipeline with the fixture's hooks and replaces log, raw_lines and lines with
  // what this run produced, so a test can call it repeatedly. If the pipeline throws, those three
  // keep the values of the run before.
  int run(const Json& args) {
    CaptureStream capture;
    int code;
    {
      LogCapture logs;
      // The inner block ends the redirect and the log capture before the collected text is split
      // up, and while the capture buffer is still alive.
      StdoutRedirect redirect(capture);
      code = process_pipeline(args, hooks);
      log = logs.lines();
    }
    raw_lines.clear();
    lines.clear();
    std::size_t pos = 0;
    while (pos < capture.text.size()) {
      std::size_t nl = capture.text.find('\n', pos);
      raw_lines.push_back(capture.text.substr(pos, nl - pos));
      // Lines starting with the five-character prefix carry JSON after it. Other output is kept in
      // raw_lines only.
      if (raw_lines.back().starts_with("PYMSG")) lines.push_back(Json::parse(raw_lines.back().substr(5)));
      pos = nl + 1;
    }
    return code;
  }
  // The three fixed keys are written last, so they override any of the same name in extra.
  Json request(const Json& jobs, Json extra = Json::object()) {
    extra["type"] = "sticker_full_pipeline";
    extra["hotfolder"] = hot.path().string();
    extra["jobs"] = jobs;
    return extra;
  }
  // Messages without a phase, such as model-download events, read as an empty phase and are left
  // out. The printing order is kept.
  std::vector<Json> phase_lines(const std::string& phase) const {
    std::vector<Json> out;
    for (const Json& l : lines) {
      if (l.value("phase", "") == phase) out.push_back(l);
    }
    return out;
  }
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  TempDir hot;
  PipelineHooks hooks;
  // The counter is atomic because phase 1 runs its jobs in a pool, where sessions may be used from
  // several threads.
  std::atomic<int> session_calls{0};
  int runner_calls = 0;
  std::vector<Json> tasks;
  std::size_t workers = 0;
  bool reverse_completion = false;
  // Two flags matter in a result: ok says that the worker returned a value at all, and success
  // inside that value says whether a cut line was made. The default answer sets both.
  std::function<WorkerResult(const Json& task)> answer = [](const Json&) {
    WorkerResult r;
    r.ok = true;
    r.value = Json{{"success", true}};
    return r;
  };
  std::vector<std::string> log;
  std::vector<std::string> raw_lines;
  std::vector<Json> lines;
};

// The hot folder is checked before the jobs, so a request lacking both names only the hot folder.
// The message is the sole log line, which shows that the check comes before the start line and
// before any phase.
TEST_F(PipelineTest, RequiredArguments) {
  struct Case {
    const char* name;
    Json args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"nothing", Json::object(), "[sticker_pipeline] error: 'hotfolder' required"},
      {"null hot folder", Json{{"hotfolder", nullptr}, {"jobs", {{{"job_id", "a"}}}}},
       "[sticker_pipeline] error: 'hotfolder' required"},
      {"empty hot folder", Json{{"hotfolder", ""}}, "[sticker_pipeline] error: 'hotfolder' required"},
      {"empty job list", Json{{"hotfolder", "/x"}, {"jobs", Json::array()}},
       "[sticker_pipeline] error: 'jobs' required"},
      {"no job list", Json{{"hotfolder", "/x"}}, "[sticker_pipeline] error: 'jobs' required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.args), 1);
    EXPECT_EQ(log, std::vector<std::string>{c.message});
    EXPECT_TRUE(raw_lines.empty());
  }
  EXPECT_EQ(runner_calls, 0);
}

// One job without an image does not stop the others or change the exit code. It gets its own
// failure line in phase 1 and is left out of phase 2.
TEST_F(PipelineTest, ThreeJobsOneWithoutImage) {
  job_image("A");
  fs::create_directories(hot.path() / "queued/B");
  job_image("C", "original.jpg");
  EXPECT_EQ(run(request({{{"job_id", "A"}}, {{"job_id", "B"}}, {{"job_id", "C"}}})), 0);

  std::vector<Json> rembg = phase_lines("rembg");
  ASSERT_EQ(rembg.size(), 3u);
  // The job without an image is listed second but reported first, ahead of the two that have to
  // run the model.
  EXPECT_EQ(rembg[0], (Json{{"ok", false}, {"job_id", "B"}, {"phase", "rembg"}, {"error_type", "unknown"},
                            {"model", ""},
                            {"error", "original image not found in " + (hot.path() / "queued/B").string()}}));
  EXPECT_EQ(rembg[1]["ok"], true);
  EXPECT_EQ(rembg[2]["ok"], true);
  // Every phase-1 line (model-download events among them) comes before every phase-2 line.
  ASSERT_GE(lines.size(), 5u);
  // The last two lines are the cut-line results, so the loop stops short of them. Adding 2 to the
  // index avoids subtracting from an unsigned size.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) EXPECT_NE(lines[i].value("phase", ""), "cutline");
  EXPECT_EQ(lines[lines.size() - 2]["phase"], "cutline");
  std::vector<Json> cut = phase_lines("cutline");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], (Json{{"phase", "cutline"}, {"ok", true}, {"job_id", "A"}}));
  EXPECT_EQ(cut[1]["job_id"], "C");

  // Tasks follow the order of the jobs, with B missing. Each holds the job id, then the hot
  // folder, then an element that is the same for both jobs.
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0][0], "A");
  EXPECT_EQ(tasks[0][1], hot.path().string());
  EXPECT_EQ(tasks[1][0], "C");
  EXPECT_EQ(tasks[0][2], tasks[1][2]);
  // The two tasks are the smallest limit here, below 6 by processor, 20 by memory and the cap of
  // 8.
  EXPECT_EQ(workers, 2u);
  EXPECT_TRUE(fs::exists(handed_over("A")));
  EXPECT_TRUE(fs::exists(handed_over("C")));

  // The opening log lines have fixed positions, so they are checked by index; those written while
  // jobs run are looked up by content.
  EXPECT_EQ(log[0], "[sticker_pipeline] start: 3 jobs");
  EXPECT_EQ(log[1], "  hotfolder: " + hot.path().string());
  EXPECT_EQ(log[2], "[sticker_pipeline] === Phase 1: rembg ===");
  EXPECT_EQ(log[3], "[sticker_pipeline:rembg] using model: u2net");
  EXPECT_TRUE(logged("[sticker_pipeline] rembg done: 2/3 success"));
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] processing 2 jobs, 2 workers (cpu80%=6, mem=20@16.0GB free, cap=8)"));
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] ✓ A"));
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] completed: 2 success, 0 failed"));
  EXPECT_EQ(log.back(), "[sticker_pipeline] cutline done: 2/2 success");
}

// The exit code is 0 as soon as one cut line exists and 1 only when none was made. The failing
// answers keep ok true and set success to false, which is a worker that returned normally without
// a result.
TEST_F(PipelineTest, ExitCodeFollowsWhatWasMade) {
  job_image("A");
  job_image("B");
  struct Case {
    const char* name;
    std::set<std::string> failing;
    int code;
    const char* summary;
  };
  const std::vector<Case> cases = {
      {"all cut lines made", {}, 0, "[sticker_pipeline] cutline done: 2/2 success"},
      {"one cut line made", {"B"}, 0, "[sticker_pipeline] cutline done: 1/2 success"},
      {"no cut line made", {"A", "B"}, 1, "[sticker_pipeline] cutline done: 0/2 success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = [&](const Json& task) {
      WorkerResult r;
      r.ok = true;
      r.value = Json{{"success", !c.failing.contains(task[0].get<std::string>())}};
      return r;
    };
    EXPECT_EQ(run(request({{{"job_id", "A"}}, {{"job_id", "B"}}})), c.code);
    EXPECT_EQ(log.back(), c.summary);
  }
}

// The four entries fail for different reasons: a folder without an image, an id that leaves the
// queued folder, no id at all, and an id without a folder. Each still gets its own phase-1 line.
// With nothing to cut, the run ends with 1 and the runner is not called.
TEST_F(PipelineTest, NoBackgroundRemovedSkipsCutLines) {
  fs::create_directories(hot.path() / "queued/A");
  EXPECT_EQ(run(request({{{"job_id", "A"}}, {{"job_id", "../A"}}, Json::object(), {{"job_id", "Z"}}})), 1);
  EXPECT_EQ(phase_lines("rembg").size(), 4u);
  EXPECT_TRUE(phase_lines("cutline").empty());
  EXPECT_EQ(runner_calls, 0);
  EXPECT_TRUE(logged("[sticker_pipeline] rembg done: 0/4 success"));
  EXPECT_EQ(log.back(), "[sticker_pipeline] no successful rembg jobs, skipping cutline");
  EXPECT_FALSE(logged("[sticker_pipeline] === Phase 2: cutline ==="));
}

// The first entry with an id wins. The fourth entry is dropped even though it names another
// folder, because only the id is compared. The summary still counts all the entries given, hence 2
// of 4, although just two were run.
TEST_F(PipelineTest, JobIdGivenTwiceRunsOnce) {
  job_image("A");
  job_image("B");
  EXPECT_EQ(run(request({{{"job_id", "A"}},
                         {{"job_id", "B"}},
                         {{"job_id", "A"}},
                         {{"job_id", "A"}, {"folder_path", (hot.path() / "queued/B").string()},
                          {"file_name", "original.png"}}})),
            0);
  EXPECT_EQ(session_calls.load(), 2);
  EXPECT_EQ(phase_lines("rembg").size(), 2u);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0][0], "A");
  EXPECT_EQ(tasks[1][0], "B");
  EXPECT_TRUE(logged("[sticker_pipeline:rembg] duplicate job_id skipped: A"));
  EXPECT_TRUE(logged("[sticker_pipeline] rembg done: 2/4 success"));

  // Handed straight to phase 2, a repeated id is one task too.
  CaptureStream capture;
  LogCapture logs;
  StdoutRedirect redirect(capture);
  // Phase 2 removes repeats by itself as well, so the three entries yield two tasks and a count of
  // two made.
  EXPECT_EQ(run_cutline(hot.path().string(), {{"A", ""}, {"B", ""}, {"A", ""}}, Json::object(), hooks), 2);
  EXPECT_EQ(tasks.size(), 2u);
}

TEST_F(PipelineTest, CutLinePhaseReadsWhatBackgroundRemovalWrote) {
  // A source named in capitals, beside a cut-out left from an earlier run.
  job_image("A", "ORIGINAL.PNG");
  fs::create_directories(handed_over("A").parent_path());
  // The old file sits at the very path phase 2 reads, so the test fails if the new cut-out is not
  // put in its place.
  std::ofstream(handed_over("A")) << "stale";
  // Entries naming their image by folder and file.
  job_image("B", "photo.png");
  TempDir elsewhere;
  write_image(elsewhere.path() / "C/shot.png");

  std::map<std::string, std::string> seen;
  // The file is read while the runner answers, so the test sees the content as a worker would find
  // it at that moment.
  answer = [&](const Json& task) {
    std::string id = task[0].get<std::string>();
    seen[id] = read_file(handed_over(id));
    WorkerResult r;
    r.ok = true;
    r.value = Json{{"success", true}};
    return r;
  };
  EXPECT_EQ(run(request({{{"job_id", "A"}},
                         {{"job_id", "B"}, {"folder_path", (hot.path() / "queued/B").string()},
                          {"file_name", "photo.png"}},
                         {{"job_id", "C"}, {"folder_path", (elsewhere.path() / "C").string()},
                          {"file_name", "shot.png"}}})),
            0);
  ASSERT_EQ(seen.size(), 2u);
  // Background removal names its output after the source, here in capitals, and phase 2 has to
  // find the same bytes under the fixed lower-case name.
  EXPECT_EQ(seen["A"], read_file(hot.path() / "queued/A/derived/rembg/ORIGINAL_rembg.png"));
  EXPECT_EQ(seen["B"], read_file(hot.path() / "queued/B/derived/rembg/photo_rembg.png"));
  EXPECT_TRUE(seen["A"].starts_with("\x89PNG"));

  std::vector<Json> cut = phase_lines("cutline");
  ASSERT_EQ(cut.size(), 3u);
  // C was cut out in a folder outside the hot folder, so nothing lies at the path phase 2 reads.
  // It fails before any task is built, which puts its line ahead of the others, and the message
  // names both the path looked for and the path written.
  EXPECT_EQ(cut[0]["job_id"], "C");
  EXPECT_EQ(cut[0]["ok"], false);
  EXPECT_EQ(cut[0]["error"], "Input file not found: " + handed_over("C").string() +
                                 " (background removal wrote " +
                                 (elsewhere.path() / "C/derived/rembg/shot_rembg.png").string() + ")");
  // The missing input must not lead to a job folder being created in the hot folder.
  EXPECT_FALSE(fs::exists(hot.path() / "queued/C"));
  // The sizing counts the tasks that remain, two, and not the three jobs that entered the phase.
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] processing 2 jobs, 2 workers (cpu80%=6, mem=20@16.0GB free, cap=8)"));
}

// With folder_path and file_name given, phase 1 does not need the id to find the image, so all
// three jobs get through it. Phase 2 builds its paths from the id and therefore refuses one with a
// parent step and one that is not text.
TEST_F(PipelineTest, JobIdsThatCannotNameAFolder) {
  job_image("A");
  job_image("B");
  std::string folder_b = (hot.path() / "queued/B").string();
  EXPECT_EQ(run(request({{{"job_id", "../B"}, {"folder_path", folder_b}, {"file_name", "original.png"}},
                         {{"job_id", 5}, {"folder_path", folder_b}, {"file_name", "original.png"}},
                         {{"job_id", "A"}}})),
            0);
  EXPECT_EQ(phase_lines("rembg").size(), 3u);
  std::vector<Json> cut = phase_lines("cutline");
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0]["job_id"], "../B");
  EXPECT_EQ(cut[0]["ok"], false);
  EXPECT_NE(cut[0]["error"].get<std::string>().find("job_id"), std::string::npos) << cut[0];
  // The refused id is echoed with its own type, as the number 5, so the caller can match the line
  // to its entry.
  EXPECT_EQ(cut[1], (Json{{"phase", "cutline"}, {"ok", false}, {"job_id", 5},
                          {"error", "job_id must be text, not 'int'"}}));
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0][0], "A");
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] completed: 1 success, 2 failed"));
}

// Six answers cover the ways a result becomes a line. A value without success and without an error
// text gives "Unknown error"; a worker that died gives its own error; and success 0 counts as
// false.
TEST_F(PipelineTest, CutLineResultLines) {
  std::map<std::string, WorkerResult> answers;
  auto record = [&](const std::string& id, Json value) {
    answers[id].ok = true;
    answers[id].value = std::move(value);
  };
  record("a", Json::parse(R"({"success": true, "pdf_output": "/h/queued/a/original.pdf",
      "pdf_size_mm": [210.0, 297.004],
      "dpi_check": {"dpi_sufficient": false, "effective_dpi": 152.4, "required_dpi": 300}})"));
  record("b", Json::parse(R"({"success": false})"));
  answers["c"].error = "worker process was killed by signal 11 (SIGSEGV)";
  // The job made its cut line, but the resolution that the warning needs is not a number, so the
  // job is reported as failed with that message.
  record("d", Json::parse(R"({"success": true, "dpi_check": {"dpi_sufficient": false, "effective_dpi": "x"}})"));
  // Success outweighs an error text beside it. A sufficient resolution gives no warning, even at
  // 20, and a null size is left out of the line.
  record("e", Json::parse(R"({"success": true, "error": "PDF generation failed: disk full",
      "dpi_check": {"dpi_sufficient": true, "effective_dpi": 20}, "pdf_size_mm": null})"));
  record("f", Json::parse(R"({"success": 0, "error": "No contours found"})"));
  answer = [&](const Json& task) { return answers.at(task[0].get<std::string>()); };
  // Results come back from f to a, and the expected output has that order, so lines are printed as
  // results arrive and not sorted by job.
  reverse_completion = true;

  CaptureStream capture;
  int made;
  {
    LogCapture logs;
    StdoutRedirect redirect(capture);
    made = run_cutline("/h", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}, {"f", ""}},
                        Json::object(), hooks);
    log = logs.lines();
  }
  // Only a and e count as made; d is not counted, despite its success flag.
  EXPECT_EQ(made, 2);
  // Message lines escape everything outside ASCII, while the log keeps such text as it is. The
  // resolution is shown rounded, 152.4 as 152, and so is the size, 297.004 as 297.0.
  EXPECT_EQ(capture.text,
            "PYMSG{\"phase\": \"cutline\", \"ok\": false, \"job_id\": \"f\", \"error\": \"No contours found\"}\n"
            "PYMSG{\"phase\": \"cutline\", \"ok\": true, \"job_id\": \"e\"}\n"
            "PYMSG{\"phase\": \"cutline\", \"ok\": false, \"job_id\": \"d\", \"error\": "
            "\"effective_dpi must be a number, not 'str'\"}\n"
            "PYMSG{\"phase\": \"cutline\", \"ok\": false, \"job_id\": \"c\", \"error\": "
            "\"worker process was killed by signal 11 (SIGSEGV)\"}\n"
            "PYMSG{\"phase\": \"cutline\", \"ok\": false, \"job_id\": \"b\", \"error\": \"Unknown error\"}\n"
            "PYMSG{\"phase\": \"cutline\", \"ok\": true, \"job_id\": \"a\", \"dpi_warning\": "
            "\"\\ud574\\uc0c1\\ub3c4 \\ubd80\\uc871: 152dpi (\\uad8c\\uc7a5 300dpi)\", "
            "\"pdf_size_mm\": [210.0, 297.0]}\n");
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] ✓ a (PDF: /h/queued/a/original.pdf) [DPI 경고: 152/300]"));
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] ✓ e"));
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] ✗ b: Unknown error"));
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] ✗ f: No contours found"));
  EXPECT_EQ(log.back(), "[sticker_pipeline:cutline] completed: 2 success, 4 failed");
}

// No tasks still means one worker and a call to the runner, since workers starts at 0 and is 1
// afterwards. Both log lines are written, but no message line is printed.
TEST_F(PipelineTest, EmptyCutLinePhase) {
  CaptureStream capture;
  LogCapture logs;
  StdoutRedirect redirect(capture);
  EXPECT_EQ(run_cutline("/h", {}, Json::object(), hooks), 0);
  EXPECT_EQ(capture.text, "");
  EXPECT_EQ(workers, 1u);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[sticker_pipeline:cutline] processing 0 jobs, 1 workers (cpu80%=6, "
                              "mem=20@16.0GB free, cap=8)",
                              "[sticker_pipeline:cutline] completed: 0 success, 0 failed"}));
}

// The cut-line options are read only after phase 1, so a bad colour lets background removal finish
// and print its line first. The error then leaves the pipeline as an exception and not as exit
// code 1.
TEST_F(PipelineTest, OptionErrorsStopBeforeAnyCutLine) {
  job_image("A");
  Json args = request({{{"job_id", "A"}}}, {{"cutline_option", {{"spot_color_cmyk", "magenta"}}}});
  CaptureStream capture;
  LogCapture logs;
  StdoutRedirect redirect(capture);
  EXPECT_THROW(process_pipeline(args, hooks), ValueError);
  EXPECT_EQ(runner_calls, 0);
  EXPECT_EQ(capture.text.find("cutline"), std::string::npos);
  EXPECT_NE(capture.text.find("\"phase\": \"rembg\""), std::string::npos);
}

TEST_F(PipelineTest, TransparencySkip) {
  // 90 % of the pixels fully transparent.
  cv::Mat img(20, 20, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  // Two of the twenty rows become opaque, 40 of 400 pixels, which leaves the 90 % that the
  // thresholds below are measured against.
  img(cv::Rect(0, 0, 20, 2)).setTo(cv::Scalar(10, 10, 10, 255));
  fs::create_directories(hot.path() / "queued/A");
  cv::imwrite((hot.path() / "queued/A/original.png").string(), img);
  struct Case {
    const char* name;
    Json extra;
    bool skipped;
  };
  // The model is skipped when the transparent share reaches a positive threshold: 90 meets 30 and
  // 15 but not 95. A top-level 0 counts as not given and falls back to the cut-line option, while
  // a top-level -5 is taken as it is and turns the skip off.
  const std::vector<Case> cases = {
      {"none", Json::object(), false},
      {"from the cut-line options", {{"skip_rembg_alpha_percent", 0}, {"cutline_option", {{"skip_rembg_alpha_percent", 30}}}}, true},
      {"top level first", {{"skip_rembg_alpha_percent", 15}, {"cutline_option", {{"skip_rembg_alpha_percent", 95}}}}, true},
      {"negative top level", {{"skip_rembg_alpha_percent", -5}, {"cutline_option", {{"skip_rembg_alpha_percent", 30}}}}, false},
      {"above the share", {{"skip_rembg_alpha_percent", 95}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_calls = 0;
    // A skipped job still succeeds and goes on to phase 2, so the exit code is 0 in either case
    // and only the session count tells them apart.
    EXPECT_EQ(run(request({{{"job_id", "A"}}}, c.extra)), 0);
    EXPECT_EQ(session_calls.load(), c.skipped ? 0 : 1);
  }
  // The threshold must be a number: unlike several cut-line parameters, the text "30" is not
  // converted. A null option object is refused as well.
  for (Json extra : {Json{{"skip_rembg_alpha_percent", "30"}}, Json{{"cutline_option", nullptr}}}) {
    SCOPED_TRACE(to_json(extra));
    CaptureStream capture;
    StdoutRedirect redirect(capture);
    LogCapture logs;
    EXPECT_THROW(process_pipeline(request({{{"job_id", "A"}}}, extra), hooks), TypeError);
  }
}

// A threshold that is not a number raises an error which background removal does not turn into a
// failed job. It is passed on once the pool has finished, so there is no summary, no phase 2 and
// no line for B, though A was completed.
TEST_F(PipelineTest, ErrorEscapingAJobEndsTheRequestAfterThePool) {
  job_image("A");
  job_image("B");
  Json args = request({{{"job_id", "B"}, {"folder_path", (hot.path() / "queued/B").string()},
                        {"file_name", "original.png"}, {"color_gate_thresh", "dense"}},
                       {{"job_id", "A"}}});
  CaptureStream capture;
  {
    LogCapture logs;
    StdoutRedirect redirect(capture);
    EXPECT_THROW(process_pipeline(args, hooks), ValueError);
    for (const std::string& line : logs.lines()) EXPECT_FALSE(line.starts_with("[sticker_pipeline] rembg done"));
  }
  EXPECT_EQ(runner_calls, 0);
  EXPECT_EQ(capture.text.find("\"job_id\": \"B\""), std::string::npos);
  // The other job was not cut short: its cut-out is complete.
  EXPECT_TRUE(read_file(hot.path() / "queued/A/derived/rembg/original_rembg.png").starts_with("\x89PNG"));
}

// The name must match exactly: other capitals or a trailing space fall back to u2net, as do null,
// empty text and a number. A list is an error instead.
TEST_F(PipelineTest, ModelChoice) {
  job_image("A");
  struct Case {
    Json model;
    const char* chosen;
  };
  for (const Case& c : std::vector<Case>{{"u2netp", "u2netp"}, {"U2NETP", "u2net"}, {"u2netp ", "u2net"},
                                         {nullptr, "u2net"}, {"", "u2net"}, {7, "u2net"}}) {
    SCOPED_TRACE(to_json(c.model));
    EXPECT_EQ(run(request({{{"job_id", "A"}}}, {{"model", c.model}})), 0);
    // The model line is the fourth log line, after the start, the hot folder and the phase
    // heading.
    EXPECT_EQ(log[3], std::string("[sticker_pipeline:rembg] using model: ") + c.chosen);
    EXPECT_EQ(remove_background::selected_model(), c.chosen);
  }
  EXPECT_THROW(run(request({{{"job_id", "A"}}}, {{"model", Json::array({"u2net"})}})), TypeError);
}

TEST_F(PipelineTest, WorkerProcessesOverTheStandInGenerator) {
  // The variable is set for this process here and passed to the workers separately through
  // worker_env below.
  testing::ScopedEnv workers("QUORVANE_TEST_WORKERS", "1");
  production::cutline::register_job_workers(worker_registry());
  PipelineHooks real = hooks;
  // Emptying the hook makes phase 2 start real worker processes, using the function name,
  // executable and environment set next.
  real.run_cutline_tasks = {};
  real.worker_fn = production::cutline::kFakeWorkerFnName;
  real.worker_executable = testing::tool_path();
  real.worker_env = {"QUORVANE_TEST_WORKERS=1"};
  // The cut-outs are put straight where phase 2 reads them, since phase 1 is not run. The fourth
  // id, gone1, gets none on purpose.
  for (const char* id : {"ok1", "crash1", "fail1"}) write_image(handed_over(id));

  CaptureStream capture;
  int made;
  {
    LogCapture logs;
    StdoutRedirect redirect(capture);
    made = run_cutline(hot.path().string(), {{"ok1", ""}, {"crash1", ""}, {"fail1", ""}, {"gone1", ""}},
                        Json::object(), real);
    log = logs.lines();
  }
  EXPECT_EQ(made, 1);
  // Separate processes finish in no fixed order, so the results are looked up by job id and not by
  // position.
  std::map<std::string, Json> by_id;
  for (std::size_t pos = 0; pos < capture.text.size();) {
    std::size_t nl = capture.text.find('\n', pos);
    std::string line = capture.text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.starts_with("PYMSG{\"phase\"")) continue;
    Json j = Json::parse(line.substr(5));
    by_id[j["job_id"]] = j;
  }
  ASSERT_EQ(by_id.size(), 4u) << capture.text;
  EXPECT_EQ(by_id["ok1"]["ok"], true);
  EXPECT_TRUE(fs::exists(hot.path() / "queued/ok1/derived/svg/ok1.svg"));
  // A worker that crashes costs only its own job: the signal becomes that job's error, and the
  // other jobs still get their results.
  EXPECT_EQ(by_id["crash1"]["error"], "worker process was killed by signal 11 (SIGSEGV)");
  EXPECT_EQ(by_id["fail1"]["error"], "No contours found");
  // The job was passed with an empty second member, so the message ends after the path looked for
  // and does not say where a cut-out was written.
  EXPECT_EQ(by_id["gone1"]["error"],
            "Input file not found: " + handed_over("gone1").string());
  EXPECT_TRUE(logged("[sticker_pipeline:cutline] completed: 1 success, 3 failed"));
}

}  // namespace
}  // namespace quorvane::sticker_pipeline
