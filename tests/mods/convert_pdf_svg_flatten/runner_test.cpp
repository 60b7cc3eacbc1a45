/*
 * Runs svg_flatten on temporary hot folders and checks the printed lines, the return code and the
 * SVG files left behind. A test lays out job folders with write_job_file, builds its parameters
 * with settings and hands them to run_flatten, which captures standard output and splits it into
 * lines. Expected texts are compared byte for byte, so wording, spacing and number format are all
 * part of what is pinned. Tests share only the helpers and kRule; folders and file ages belong to
 * a single test or case. The last two tests go in by other doors, through bound parameters and
 * through the module registry.
 */
#include "quorvane_tool/mods/convert_pdf_svg_flatten/convert_pdf_svg_flatten.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/registration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/mods/convert_pdf_svg_flatten/hot_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::convert_pdf_svg_flatten {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::read_file;
using testing::square_svg;
using testing::TempDir;
using testing::write_job_file;

// Seventy equals signs frame the closing summary; it is compared as a whole line, so another width
// fails.
const std::string kRule(70, '=');

// What one run returned and printed. The code starts at -1, so a run that stored no code cannot
// pass for 0 or 1.
struct FlattenRun {
  int code = -1;
  std::vector<std::string> lines;
  std::string text;
  // Lines that start with the result marker.
  std::vector<std::string> results() const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      // rfind with position 0 can match only at the start of the line, so a marker further in is
      // not counted.
      if (l.rfind("PYMSG", 0) == 0) out.push_back(l);
    }
    return out;
  }
  bool has_line(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Builds a full parameter object for one hot folder. The entries of `extra` are written last, so
// they replace defaults: {{"tol_flat", 0.0}} turns 0.01 into 0.0. Keys with no default are added
// as they are, which BindingErrors uses to send an unknown one.
Json settings(const fs::path& hot, Json extra = Json::object()) {
  Json s = Json::object();
  s["hotfolder"] = hot.string();
  s["tol_flat"] = 0.01;
  s["rdp_eps"] = 0.01;
  s["rdp_eps_curve"] = 0.005;
  s["min_seg"] = 0.03;
  s["decimals"] = 3;
  s["offset"] = 0.0;
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

FlattenRun run_flatten(const Json& params) {
  CaptureStream capture;
  FlattenRun r;
  {
    // The inner scope ends the redirect before the text is read and before any assertion can
    // print, so test output does not mix with captured output.
    StdoutRedirect redirect(capture);
    r.code = svg_flatten(params);
  }
  r.text = capture.text;
  std::istringstream in(capture.text);
  // getline strips the newline and adds no entry for a final one, so lines.back() is the last
  // printed line. Blank lines in between stay as "" entries.
  for (std::string line; std::getline(in, line);) r.lines.push_back(line);
  return r;
}

// Dates a file back from now, so a larger age means an older file. Tests can order source and twin
// this way without sleeping.
void set_age(const fs::path& p, std::chrono::seconds age) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// Two entries under queued hold no derived/svg folder, so the totals of 2 also show that these are
// passed over without an error.
TEST(FlattenRunner, FlattensEveryJobAndReportsEachFile) {
  TempDir hot;
  const fs::path a = write_job_file(hot, "job1", "job1.svg", square_svg(10));
  const fs::path b = write_job_file(hot, "job2", "job2.svg", square_svg(20));
  hot.write("queued/plain.txt", "not a job");
  hot.write("queued/job3/ticket.json", "{}");  // no derived/svg

  const FlattenRun r = run_flatten(settings(hot.path()));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.lines.front(), "---> " + hot.path().string() + " hotfolder start flatten_svg_paths");
  // The settings give no worker count here; two files lead to two workers.
  EXPECT_TRUE(r.has_line("총 2개 파일 처리 시작 (2 워커)"));
  EXPECT_TRUE(r.has_line("처리 중: job1.svg"));
  EXPECT_TRUE(r.has_line("  ✓ 완료: 1개 path → 1개 polygon"));
  EXPECT_TRUE(r.has_line("  → job2_flattened.svg"));
  // Workers may finish in any order, but the summary comes after all of them, so the last four
  // lines are fixed. Stepping back by 4 needs at least four lines of output.
  const std::vector<std::string> tail(r.lines.end() - 4, r.lines.end());
  EXPECT_THAT(tail, ElementsAre("", kRule, "완료: 2/2 파일 처리 성공", kRule));

  // Builds the expected result line with its keys in fixed order. Paths are pasted in without JSON
  // escaping, so the comparison holds for folder names that need none.
  auto record = [](const fs::path& src, const std::string& stem) {
    const fs::path out = src.parent_path() / (stem + "_flattened.svg");
    return "PYMSG{\"input_file\": \"" + src.string() + "\", \"output_file\": \"" + out.string() +
           "\", \"filename\": \"" + stem + ".svg\", \"output_filename\": \"" + stem +
           "_flattened.svg\", \"path_count\": 1, \"polygon_count\": 1, \"offset\": 0.0, \"status\": \"success\"}";
  };
  std::vector<std::string> results = r.results();
  std::sort(results.begin(), results.end());  // completion order varies
  EXPECT_THAT(results, ElementsAre(record(a, "job1"), record(b, "job2")));

  // The polygon keeps id and fill, loses d and gets points as its last attribute. The closing
  // point is not repeated, so the square has four pairs, and the line break that followed the path
  // goes with it.
  EXPECT_THAT(read_file(a.parent_path() / "job1_flattened.svg"),
              HasSubstr("<metadata><pdf width=\"10\" height=\"10\"/></metadata>\n"
                        "  <polygon id=\"cut\" fill=\"none\" points=\"0.0,0.0 10.0,0.0 10.0,10.0 0.0,10.0\"/></svg>"));

  // A second run finds every source flattened.
  const FlattenRun again = run_flatten(settings(hot.path()));
  // Finding nothing left to do returns 0, though the same message comes with code 1 when a folder
  // is missing.
  EXPECT_EQ(again.code, 0);
  EXPECT_TRUE(again.has_line("오류: SVG 파일을 찾을 수 없습니다."));
  EXPECT_TRUE(again.results().empty());
}

// A twin is matched by taking every "_flattened" out of its name: b_flattened_part.svg and
// c_flattened_flattened.svg stand for b_part.svg and c.svg. Files that carry the marker are not
// taken as sources themselves. The last case shows that dd_flattened.svg does not cover d.svg, and
// that the .svg ending is matched with its case.
TEST(FlattenRunner, TwinRule) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> flattened;  // sources taken
  };
  const std::vector<Case> cases = {
      {"source with its twin", {"a.svg", "a_flattened.svg"}, {}},
      {"source alone", {"a.svg"}, {"a.svg"}},
      {"twin alone", {"a_flattened.svg"}, {}},
      {"marker inside the stem", {"b_flattened_part.svg", "b_part.svg"}, {}},
      {"every marker removed", {"c_flattened_flattened.svg", "c.svg"}, {}},
      {"other names are not twins", {"d.svg", "dd_flattened.svg", "notes.txt", "e.SVG"}, {"d.svg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir hot;
    for (const auto& f : c.files) {
      const fs::path p = write_job_file(hot, "job", f, square_svg());
      // Twins written after their sources, as the runner writes them.
      set_age(p, std::chrono::seconds(f.find("_flattened") == std::string::npos ? 60 : 10));
    }
    const FlattenRun r = run_flatten(settings(hot.path()));
    std::vector<std::string> taken;
    for (const auto& l : r.lines) {
      // The prefix is cut by its size in bytes, which for Korean text is more than its number of
      // characters.
      if (l.rfind("처리 중: ", 0) == 0) taken.push_back(l.substr(std::string("처리 중: ").size()));
    }
    // No case expects more than one source, so the order in which workers finish cannot change
    // this list.
    EXPECT_EQ(taken, c.flattened);
  }
}

// A twin counts only if it is not older than its source and can be read as a whole document. The
// first case fails on age (source 10 seconds old, twin 60), the next two on content although the
// twin is newer.
TEST(FlattenRunner, StaleOrBrokenTwinIsFlattenedAgain) {
  struct Case {
    const char* name;
    std::string twin;
    int source_age, twin_age;  // seconds
    bool taken;
  };
  const std::vector<Case> cases = {
      {"source changed after flattening", square_svg(), 10, 60, true},
      {"twin cut short", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><polyg", 60, 10,
       true},
      {"empty twin", "", 60, 10, true},
      {"twin up to date", square_svg(), 60, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir hot;
    const fs::path src = write_job_file(hot, "job", "job.svg", square_svg(30));
    const fs::path twin = write_job_file(hot, "job", "job_flattened.svg", c.twin);
    set_age(src, std::chrono::seconds(c.source_age));
    set_age(twin, std::chrono::seconds(c.twin_age));
    const FlattenRun r = run_flatten(settings(hot.path()));
    EXPECT_EQ(r.results().size(), c.taken ? 1u : 0u);
    // The source has side 30 and the complete twins side 10, so "30.0,30.0" is in the twin only
    // after a rewrite. The source itself writes that corner as "30 30".
    EXPECT_EQ(read_file(twin).find("30.0,30.0") != std::string::npos, c.taken);
  }
}

TEST(FlattenRunner, FailedFilesAreCountedAndTheOthersGoOn) {
  TempDir hot;
  write_job_file(hot, "good", "good.svg", square_svg());
  // The path element is never closed, so this document fails as XML before any path data is looked
  // at.
  write_job_file(hot, "bad", "bad.svg", "<svg><path d=\"M 0 0\"></svg>");
  const FlattenRun r = run_flatten(settings(hot.path()));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.results().size(), 1u);
  EXPECT_THAT(r.text, HasSubstr("  ✗ 실패: "));
  EXPECT_TRUE(r.has_line("완료: 1/2 파일 처리 성공"));
  EXPECT_TRUE(r.has_line("실패: 1개 파일"));
  // A failed source leaves no twin, so a later run does not mistake it for one already done.
  EXPECT_FALSE(fs::exists(hot.path() / "queued/bad/derived/svg/bad_flattened.svg"));

  // When every source fails, the request fails.
  TempDir all_bad;
  write_job_file(all_bad, "bad", "bad.svg", "not xml");
  const FlattenRun failed = run_flatten(settings(all_bad.path()));
  // One success among failures is enough for code 0; with none, the code is 1.
  EXPECT_EQ(failed.code, 1);
  EXPECT_TRUE(failed.has_line("완료: 0/1 파일 처리 성공"));
}

// A tolerance of 0 means skip, not an error. Skipped files have no result line and are counted on
// the failure line, yet the code stays 0, unlike a run in which every source breaks.
TEST(FlattenRunner, ZeroToleranceSkipsEveryFile) {
  TempDir hot;
  for (const char* job : {"j1", "j2", "j3"}) write_job_file(hot, job, std::string(job) + ".svg", square_svg());
  const FlattenRun r = run_flatten(settings(hot.path(), {{"tol_flat", 0.0}}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "  → 평탄화 건너뜀 (--no-flatten 옵션)"), 3);
  EXPECT_TRUE(r.results().empty());
  EXPECT_TRUE(r.has_line("완료: 0/3 파일 처리 성공"));
  EXPECT_TRUE(r.has_line("실패: 3개 파일"));
}

// The printed line has a sign and three decimals, so -0.2 shows as -0.200, while the JSON keeps
// the value itself. An offset as small as 1e-10 prints no line but is still reported in the JSON.
TEST(FlattenRunner, OffsetLine) {
  struct Case {
    double offset;
    const char* line;  // nullptr: no offset line
    const char* json;
  };
  const Case cases[] = {
      {0.0, nullptr, "0.0"},
      {1e-10, nullptr, "1e-10"},
      {-0.2, "       Offset -0.200 적용됨", "-0.2"},
      {0.01, "       Offset +0.010 적용됨", "0.01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    TempDir hot;
    write_job_file(hot, "job", "job.svg", square_svg());
    const FlattenRun r = run_flatten(settings(hot.path(), {{"offset", c.offset}}));
    // Looks for an offset line with any value, so the cases without one also catch a line with an
    // unexpected number.
    const bool any = std::any_of(r.lines.begin(), r.lines.end(),
                                 [](const std::string& l) { return l.rfind("       Offset ", 0) == 0; });
    EXPECT_EQ(any, c.line != nullptr);
    if (c.line) {
      EXPECT_TRUE(r.has_line(c.line));
    }
    ASSERT_EQ(r.results().size(), 1u);
    EXPECT_THAT(r.results()[0], HasSubstr(std::string("\"offset\": ") + c.json + ", "));
  }
}

// The missing folder is checked against the complete output: header, reason and the no-files
// message, in that order. The second run has a hot folder without queued and fails in the same
// way.
TEST(FlattenRunner, MissingFoldersFailTheRequest) {
  TempDir hot;
  const std::string missing = (hot.path() / "nowhere").string();
  FlattenRun r = run_flatten(settings(missing));
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.lines, ElementsAre("---> " + missing + " hotfolder start flatten_svg_paths",
                                   "경로가 존재하지 않거나 디렉토리가 아닙니다: " + missing,
                                   "오류: SVG 파일을 찾을 수 없습니다."));
  r = run_flatten(settings(hot.path()));
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.has_line("queued 디렉토리가 존재하지 않습니다: " + (hot.path() / "queued").string()));
  // An empty queue is nothing to do, not a failure.
  fs::create_directories(hot.path() / "queued");
  EXPECT_EQ(run_flatten(settings(hot.path())).code, 0);
}

// Parameters are bound before anything else is printed, so these failures give just the error and
// the hint, with no header. The lists are compared whole to keep it so.
TEST(FlattenRunner, BindingErrors) {
  TempDir hot;
  write_job_file(hot, "job", "job.svg", square_svg());
  const std::string hint = "필수 파라미터(queued_dir)가 없거나 잘못된 파라미터가 포함되었는지 확인하세요.";
  struct Case {
    const char* name;
    Json params;
    std::vector<std::string> lines;
  };
  // The key must be erased before the table is built, because the table takes its own copy of the
  // object.
  Json no_hot = settings(hot.path());
  no_hot.erase("hotfolder");
  const std::vector<Case> cases = {
      {"unknown key",
       settings(hot.path(), {{"queued_dir", "x"}}),
       {"함수 호출 오류: start_flatten_svg_paths() got an unexpected keyword argument 'queued_dir'", hint}},
      {"no hotfolder",
       no_hot,
       {"함수 호출 오류: start_flatten_svg_paths() missing 1 required positional argument: 'hotfolder'", hint}},
      {"worker count of the wrong kind",
       settings(hot.path(), {{"num_workers", "two"}}),
       {"함수 호출 오류: 'num_workers' must be an integer, not str", hint}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlattenRun r = run_flatten(c.params);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.lines, c.lines);
  }
  // A pool below one worker fails after the header lines; nothing is flattened.
  const FlattenRun r = run_flatten(settings(hot.path(), {{"num_workers", 0}}));
  // Zero is an integer and passes binding; it is refused only when the pool is set up, after the
  // header has shown "0 워커".
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.has_line("총 1개 파일 처리 시작 (0 워커)"));
  EXPECT_EQ(r.lines.back(), "알 수 없는 오류 발생: max_workers must be greater than 0");
  EXPECT_FALSE(fs::exists(hot.path() / "queued/job/derived/svg/job_flattened.svg"));
}

// The handler's step: settings already read run with the entry's lines,
// its errors told the same way.
TEST(FlattenRunner, SettingsAlreadyReadRunAsTheEntryRunsThem) {
  // The refused runs come first on purpose. They write no twin, so the direct call and run_flatten
  // see the same folder and can be compared text for text, and the source is still waiting for the
  // run with one worker.
  TempDir hot;
  write_job_file(hot, "job", "job.svg", square_svg());
  FlattenRunParams p = bind_flatten_params(settings(hot.path(), {{"num_workers", 0}}));
  CaptureStream refused;
  int code = 0;
  {
    StdoutRedirect redirect(refused);
    code = run_svg_flatten(p);
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(refused.text, run_flatten(settings(hot.path(), {{"num_workers", 0}})).text);
  EXPECT_THAT(refused.text, HasSubstr("알 수 없는 오류 발생: max_workers must be greater than 0"));

  // The bound parameters can be used again; only the worker count changes between the two runs.
  p.num_workers = 1;
  CaptureStream done;
  {
    StdoutRedirect redirect(done);
    code = run_svg_flatten(p);
  }
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(hot.path() / "queued/job/derived/svg/job_flattened.svg"));
}

// The registry entry takes the settings as one positional argument and returns the code as JSON. A
// call with no arguments throws TypeError instead of returning a failure code.
TEST(FlattenRunner, EntryThroughTheRegistry) {
  TempDir hot;
  write_job_file(hot, "job", "job.svg", square_svg());
  ModuleRegistry registry;
  register_convert_pdf_svg_flatten(registry);
  const EntryFn& entry = registry.entry("quorvane_tool.mods.convert_pdf_svg_flatten", "svg_flatten");
  CaptureStream capture;
  Json code;
  {
    StdoutRedirect redirect(capture);
    code = entry(Call{Json::array({settings(hot.path(), {{"num_workers", 8}})}), Json::object()});
  }
  EXPECT_EQ(code, Json(0));
  // A count given in the settings is used as given: 8 workers for a single file.
  EXPECT_THAT(capture.text, HasSubstr("총 1개 파일 처리 시작 (8 워커)"));
  EXPECT_THROW(entry(Call{Json::array(), Json::object()}), TypeError);
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg_flatten
