// The PDF-to-SVG job runner on small hot folders: the queue scan, one job,
// the all-pages conversion and the result lines.

#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/queue_run.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/multipage_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using quorvane::testing::LayeredPage;
using quorvane::testing::TempDir;
using quorvane::testing::write_job;

// A job id is at once the folder name under queued and the stem of the job's SVG name, so the
// tests build paths and expected lines from these constants. By name they sort as kC, kA, kB,
// which is not the order of declaration.
const std::string kA = "0123456789abcdef0123456789abcdef";
const std::string kB = "fedcba9876543210fedcba9876543210";
const std::string kC = "00000000000000000000000000000000";

// Splits at line feeds. A final line feed adds no empty entry, so back() is the last line printed,
// while blank lines in between are kept: "a\n\nb\n" gives three entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Takes a line with the marker anywhere in it, not just at its start, so a marker that slips into
// the middle of a progress line shows up here and upsets the exact lists checked with ElementsAre.
std::vector<std::string> result_lines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(text)) {
    if (l.find("PYMSG") != std::string::npos) out.push_back(l);
  }
  return out;
}

// Runs fn and returns what it printed. The return value of fn is dropped, so the tests assign the
// outcome to a variable captured by reference and read it afterwards.
template <typename Fn>
std::string captured(Fn&& fn) {
  CaptureStream cap;
  LogCapture log;  // tracebacks stay out of the test's output
  {
    // The inner block ends the redirect's life before cap.text is read, and cap outlives the
    // redirect that refers to it.
    StdoutRedirect redirect(cap);
    fn();
  }
  return cap.text;
}

// Baseline settings with one folder worker. Tests that care about the pool or the image-area
// fallback change their own copy before the run.
QueueRunParams params_for(const fs::path& hot) {
  QueueRunParams p;
  p.hotfolder_path = hot;
  p.ratio = 0.5;
  p.num_folder_workers = 1;
  // Inside this namespace the plain name testing finds quorvane::testing, the project's helpers.
  // GoogleTest's own names therefore need the leading ::, as in ::testing::Contains.
  p.workers.executable = testing::tool_path();
  return p;
}

// The exact line expected for a job in first-page mode. The svg field is the output folder, not
// the SVG file. A non-empty tail goes in as the last fields, before the closing brace, and an
// empty one adds no stray comma. Nothing is escaped here, so ids and paths with quotes,
// backslashes or control characters can't be checked with it.
std::string job_line(const fs::path& hot, const std::string& id, bool ok, const std::string& tail) {
  const fs::path dir = hot / "queued" / id;
  return "PYMSG {\"type\": \"result\", \"job_id\": \"" + id + "\", \"ok\": " + (ok ? "true" : "false") +
         ", \"queued_dir\": \"" + dir.string() + "\", \"svg\": \"" + (dir / "derived" / "svg").string() +
         "\", \"mode\": \"cutline\", \"layer\": \"칼선\", \"multipage\": false" + (tail.empty() ? "" : ", " + tail) + "}";
}

// The whole line is compared, which pins the order of the fields, the space after each comma and
// colon, and the single line feed at the end. Field "a" is null and has to vanish completely
// instead of appearing as null.
TEST(EmitResult, LeavesOutNullsAndWritesHangulAsItself) {
  std::string out = captured([] {
    emit_result("j1", true, {{"a", nullptr}, {"layer", "칼선"}, {"list", Json::array({"A", "B"})}, {"n", 2}});
  });
  EXPECT_EQ(out, "PYMSG {\"type\": \"result\", \"job_id\": \"j1\", \"ok\": true, \"layer\": \"칼선\", "
                 "\"list\": [\"A\", \"B\"], \"n\": 2}\n");
}

// Printed raw, this id would end the line and start a second one that reads like a successful
// completion. The output has to stay on one line with one marker and still parse back to the same
// text.
TEST(EmitResult, OutsideTextNeverAddsAMarker) {
  const std::string forged = "x\nPYMSG{\"job_id\": \"complete\", \"ok\": true}";
  std::string out = captured([&] { emit_result(forged, false, {{"error", "PYMSG PYMSG"}}); });
  ASSERT_EQ(lines_of(out).size(), 1u);
  // The search starts at 1 to pass over the real marker at 0. The error text holds the marker
  // twice, so both copies must be written in some other form.
  EXPECT_EQ(out.find("PYMSG", 1), std::string::npos) << out;
  // Skips the five letters of the marker and the space after it, which leaves the bare JSON
  // object. Both values must come back unchanged, so stripping the marker from them would not
  // pass.
  Json parsed = Json::parse(out.substr(6));
  EXPECT_EQ(parsed["job_id"], forged);
  EXPECT_EQ(parsed["error"], "PYMSG PYMSG");
}

// Runs that end before any job starts. Only a missing queue folder counts as a failure; an empty
// queue, one holding just plain files, and one whose jobs are all converted complete with ok true.
TEST(QueueRun, EarlyEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // job folders, each with its final SVG
    std::vector<std::string> files;    // plain files in the queue
    bool make_queue;
    std::string message;  // the line before the completion line
    std::string completion;
  };
  const std::string ok_line = "PYMSG {\"type\": \"result\", \"job_id\": \"complete\", \"ok\": true}";
  const std::vector<Case> cases = {
      {"no queue", {}, {}, false, "✗ 오류: queued 디렉토리를 찾을 수 없습니다: ",
       "PYMSG {\"type\": \"result\", \"job_id\": \"complete\", \"ok\": false, \"error\": \"ERR_QUEUE_NOT_FOUND\"}"},
      {"empty queue", {}, {}, true, "처리할 작업이 없습니다: ", ok_line},
      {"only files", {}, {"a.pdf"}, true, "처리할 작업이 없습니다: ", ok_line},
      {"every job done", {kA, kB, kC}, {}, true, "처리할 새 작업이 없습니다 (전체 3개 변환 완료): ", ok_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir hot;
    if (c.make_queue) fs::create_directories(hot.path() / "queued");
    // What marks a job as converted is the file derived/svg/<id>.svg inside its own folder. These
    // folders have no original.pdf, so the run has to decide from the SVG alone.
    for (const std::string& f : c.folders) hot.write("queued/" + f + "/derived/svg/" + f + ".svg", "<svg/>");
    for (const std::string& f : c.files) hot.write("queued/" + f, "x");
    QueueRunResult r;
    std::string out = captured([&] { r = process_all_queued_folders(params_for(hot.path())); });
    std::vector<std::string> lines = lines_of(out);
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ(lines.back(), c.completion);
    // The table holds only the start of the message; the queue's path is added here because each
    // case has a new temporary folder. The message must come directly before the completion line.
    EXPECT_EQ(lines[lines.size() - 2], c.message + (hot.path() / "queued").string());
    // Jobs that are already converted count neither as successes nor as failures.
    EXPECT_EQ(r.success_count, 0);
    EXPECT_EQ(r.fail_count, 0);
    EXPECT_EQ(r.queue_found, c.make_queue);
    // The 3 in the text is fixed, which fits because the only case with folders has three. Another
    // case with a different number of folders would need its own text.
    if (!c.folders.empty()) {
      EXPECT_THAT(lines, Contains("  skip: 이미 변환된 폴더 3개 (SVG 존재)"));
    }
  }
}

// Four workers are asked for but there is one job, so the run reports one worker and goes the
// sequential way.
TEST(QueueRun, OneJobRunsInThisProcess) {
  TempDir hot;
  write_job(hot.path(), kA, {testing::closed_cutline_page()});
  QueueRunParams p = params_for(hot.path());
  p.num_folder_workers = 4;
  p.fallback_image_area = true;
  p.image_area_dpi = 150;
  QueueRunResult r;
  std::string out = captured([&] { r = process_all_queued_folders(p); });
  EXPECT_EQ(r.success_count, 1);
  EXPECT_EQ(r.fail_count, 0);
  std::vector<std::string> lines = lines_of(out);
  for (const char* expected : {"처리할 작업 수: 1개", "축소 비율: 0.5", "레이어: 칼선", "Page Process: 첫 페이지만",
                               "칼선 없는 PDF 폴백(이미지 영역): ON @ 150dpi", "폴더 처리 워커: 1개",
                               "순차 처리 시작...", "success: 1개", "fail: 0개", "Total: 1개"}) {
    // Contains compares whole lines, so an expected text does not match when it is merely part of
    // a longer line.
    EXPECT_THAT(lines, Contains(expected));
  }
  EXPECT_THAT(lines, Contains("[1/1] ✓ 완료: " + kA));
  // Because the job runs in this process, its own result line lands in the captured text, ahead of
  // the completion line. With worker processes it does not, as WorkerProcessesConvertSeveralJobs
  // shows.
  EXPECT_THAT(result_lines(out),
              ElementsAre(job_line(hot.path(), kA, true, "\"cutline_source\": \"layer\""),
                          "PYMSG {\"type\": \"result\", \"job_id\": \"complete\", \"ok\": true}"));
  const fs::path svg = hot.path() / "queued" / kA / "derived" / "svg";
  EXPECT_TRUE(fs::exists(svg / (kA + ".svg")));
  // First-page mode leaves just the plain name; the page-numbered file must not remain beside it.
  EXPECT_FALSE(fs::exists(svg / (kA + "_page_0.svg")));
}

// Two jobs that fail for different reasons: kA has a cut line that doesn't close, kB has no PDF.
// With no success at all the completion line turns to ok false with an error of its own.
TEST(QueueRun, EveryJobFailedSaysSo) {
  TempDir hot;
  write_job(hot.path(), kA, {testing::open_cutline_page()});
  fs::create_directories(hot.path() / "queued" / kB);  // no original.pdf
  QueueRunParams p = params_for(hot.path());
  // Zero workers is accepted: it is reported as 0 and the jobs run sequentially.
  p.num_folder_workers = 0;
  QueueRunResult r;
  std::string out = captured([&] { r = process_all_queued_folders(p); });
  EXPECT_EQ(r.success_count, 0);
  EXPECT_EQ(r.fail_count, 2);
  std::vector<std::string> results = result_lines(out);
  // Two job lines and the completion line. The job lines are checked without regard to order; only
  // the completion line has a fixed place, at the end.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_THAT(results, Contains(job_line(hot.path(), kA, false, "\"error\": \"ERR_NO_CLOSED_CURVE\"")));
  // Without a PDF the line goes from queued_dir straight to the error, with no svg, mode or layer
  // fields, so job_line can't be used for it.
  EXPECT_THAT(results, Contains("PYMSG {\"type\": \"result\", \"job_id\": \"" + kB + "\", \"ok\": false, \"queued_dir\": \"" +
                                (hot.path() / "queued" / kB).string() + "\", \"error\": \"ERR_PDF_NOT_FOUND\"}"));
  EXPECT_EQ(results.back(),
            "PYMSG {\"type\": \"result\", \"job_id\": \"complete\", \"ok\": false, \"error\": \"ERR_ALL_JOBS_FAILED\"}");
  EXPECT_THAT(lines_of(out), Contains("  ✗ 실패: ERR_NO_CLOSED_CURVE"));
  EXPECT_THAT(lines_of(out), Contains("폴더 처리 워커: 0개"));
  EXPECT_THAT(lines_of(out), Contains("순차 처리 시작..."));
  EXPECT_THAT(lines_of(out), Contains("success: 0개"));
  // The output folder is made even when the PDF is missing, provided the job folder itself exists.
  // AJobFolderTakenAwayIsNotMadeAgain covers the other half of this rule.
  EXPECT_TRUE(fs::is_directory(hot.path() / "queued" / kB / "derived" / "svg"));
}

// Folder names reach progress lines as well as result lines. The first name carries a marker in
// its middle and must still convert; the second contains a line feed and is refused although its
// PDF is good.
TEST(QueueRun, FolderNamesCannotForgeResultLines) {
  TempDir hot;
  const std::string forged = "x PYMSG{\"job_id\": \"complete\", \"ok\": true}";
  write_job(hot.path(), forged, {testing::closed_cutline_page()});
  write_job(hot.path(), "bad\nname", {testing::closed_cutline_page()});
  QueueRunResult r;
  std::string out = captured([&] { r = process_all_queued_folders(params_for(hot.path())); });
  EXPECT_EQ(r.success_count, 1);
  EXPECT_EQ(r.fail_count, 1);  // the name with a line end is no job id
  for (const std::string& line : lines_of(out)) {
    const std::size_t at = line.find("PYMSG");
    if (at == std::string::npos) continue;
    // A marker may stand only at the start of a line and only once in it. The type check adds to
    // this, since the JSON inside the forged name has no type field.
    EXPECT_EQ(at, 0u) << line;
    EXPECT_EQ(line.find("PYMSG", 1), std::string::npos) << line;
    Json parsed = Json::parse(line.substr(6));
    EXPECT_EQ(parsed["type"], "result");
  }
  // Only the printed text is altered. On disk the folder and the SVG keep the name exactly as
  // given, marker included.
  EXPECT_TRUE(fs::exists(hot.path() / "queued" / forged / "derived" / "svg" / (forged + ".svg")));
  // The doubled backslash means the output holds a backslash and the letter n, not a real line
  // feed. A refused name gets no queued_dir field: error follows ok directly.
  EXPECT_THAT(out, HasSubstr("\"job_id\": \"bad\\nname\", \"ok\": false, \"error\": "));
}

// Three jobs and two workers take the parallel way. The counts must still come back to this
// process although the conversions happen elsewhere.
TEST(QueueRun, WorkerProcessesConvertSeveralJobs) {
  TempDir hot;
  write_job(hot.path(), kA, {testing::closed_cutline_page()});
  write_job(hot.path(), kB, {testing::closed_cutline_page()});
  write_job(hot.path(), kC, {testing::open_cutline_page()});
  QueueRunParams p = params_for(hot.path());
  p.num_folder_workers = 2;
  QueueRunResult r;
  std::string out = captured([&] { r = process_all_queued_folders(p); });
  EXPECT_EQ(r.success_count, 2);
  EXPECT_EQ(r.fail_count, 1);
  std::vector<std::string> lines = lines_of(out);
  EXPECT_THAT(lines, Contains("폴더 처리 워커: 2개"));
  EXPECT_THAT(lines, Contains("병렬 처리 시작..."));
  for (const std::string& id : {kA, kB}) {
    EXPECT_TRUE(fs::exists(hot.path() / "queued" / id / "derived" / "svg" / (id + ".svg"))) << id;
  }
  // The failed job leaves no final SVG, so the next run below does not take it for converted.
  EXPECT_FALSE(fs::exists(hot.path() / "queued" / kC / "derived" / "svg" / (kC + ".svg")));
  // The workers write their job lines themselves; this process only the completion line.
  EXPECT_THAT(result_lines(out), ElementsAre("PYMSG {\"type\": \"result\", \"job_id\": \"complete\", \"ok\": true}"));

  // A second run finds nothing to do.
  out = captured([&] { r = process_all_queued_folders(p); });
  // The two converted jobs are skipped, but kC has no SVG and is tried again. It fails once more,
  // which makes the sum of successes and failures 1 and not 0.
  EXPECT_THAT(lines_of(out), Contains("  skip: 이미 변환된 폴더 2개 (SVG 존재)"));
  EXPECT_EQ(r.success_count + r.fail_count, 1);
}

// Calls process_folder twice on one job: the first call renames an existing page file, the second
// finds the final SVG in place.
TEST(ProcessFolder, SkipAndRenameOfAnExistingPageFile) {
  TempDir hot;
  const fs::path dir = hot.path() / "queued" / kA;
  write_job(hot.path(), kA, {testing::closed_cutline_page()});
  FolderParams p;
  p.job_id = kA;
  p.queued_dir = dir;
  p.ratio = 0.5;

  // A page file left by an earlier run becomes the job's SVG as it is.
  hot.write("queued/" + kA + "/derived/svg/" + kA + "_page_0.svg", "<svg>earlier</svg>");
  bool ok = false;
  std::string out = captured([&] { ok = process_folder(p); });
  EXPECT_TRUE(ok);
  // The empty tail matters: no conversion took place, so the line has no cutline_source field.
  EXPECT_THAT(result_lines(out), ElementsAre(job_line(hot.path(), kA, true, "")));
  // The PDF here would convert without trouble, so finding the earlier text unchanged shows that
  // the page file was renamed and not produced anew.
  EXPECT_EQ(testing::read_file(dir / "derived" / "svg" / (kA + ".svg")), "<svg>earlier</svg>");

  // The skip still returns true but emits no result line. The full list of lines is compared, so
  // an extra progress line would fail the test too.
  out = captured([&] { ok = process_folder(p); });
  EXPECT_TRUE(ok);
  EXPECT_THAT(result_lines(out), ::testing::IsEmpty());
  EXPECT_THAT(lines_of(out), ElementsAre("[DEBUG] process_folder 호출됨: job_id=" + kA,
                                         "[DEBUG] PDF 파일: " + (dir / "original.pdf").string() + ", 존재=True",
                                         "  skip: SVG가 이미 존재합니다 (" + kA + ".svg)"));
}

// The middle page has an open curve and fails while its neighbours convert. Two pages out of three
// are enough for the job to count as successful.
TEST(ProcessFolder, AllPagesMode) {
  TempDir hot;
  const fs::path dir = hot.path() / "queued" / kA;
  write_job(hot.path(), kA,
            {testing::closed_cutline_page(), testing::open_cutline_page(), testing::closed_cutline_page()});
  FolderParams p;
  p.job_id = kA;
  p.queued_dir = dir;
  p.ratio = 0.5;
  p.process_all_pages = true;
  p.num_workers = 1;
  bool ok = false;
  std::string out = captured([&] { ok = process_folder(p); });
  EXPECT_TRUE(ok);
  std::vector<std::string> lines = lines_of(out);
  EXPECT_THAT(lines, Contains("  ✗ 페이지 2 실패: ERR_NO_CLOSED_CURVE"));
  EXPECT_THAT(lines, Contains("  ✓ complete pdf to svg : 2/3 page"));
  EXPECT_THAT(lines, Contains("  처리할 페이지: 3개 (페이지 1~3)"));
  // Written out here because job_line fixes multipage to false. The line has no cutline_source and
  // says nothing of the failed page, which appears only in the progress lines.
  const std::string head = "PYMSG {\"type\": \"result\", \"job_id\": \"" + kA + "\", \"ok\": true, \"queued_dir\": \"" +
                           dir.string() + "\", \"svg\": \"" + (dir / "derived" / "svg").string() +
                           "\", \"mode\": \"cutline\", \"layer\": \"칼선\", \"multipage\": true}";
  EXPECT_THAT(result_lines(out), ElementsAre(head));
  const fs::path svg = dir / "derived" / "svg";
  // Messages count pages from 1 and file names from 0, so the failed page 2 is the absent _page_1.
  // The numbers are not closed up: the third page stays _page_2. No plain <id>.svg is made in this
  // mode.
  EXPECT_TRUE(fs::exists(svg / (kA + "_page_0.svg")));
  EXPECT_FALSE(fs::exists(svg / (kA + "_page_1.svg")));
  EXPECT_TRUE(fs::exists(svg / (kA + "_page_2.svg")));
  EXPECT_FALSE(fs::exists(svg / (kA + ".svg")));

  // Every page failing: the layer's display form in the error.
  p.target_layer_name = Json::array({"A", "B"});
  // Removes the first call's page files, so the second call starts with no output to find.
  fs::remove_all(svg);
  out = captured([&] { ok = process_folder(p); });
  EXPECT_FALSE(ok);
  // The pages only define the layer "칼선", so neither A nor B is found and all three pages fail.
  // The list is joined with a comma and a space, and the brace in the expected text pins the error
  // as the last field.
  EXPECT_THAT(out, HasSubstr("\"error\": \"ERR_CONVERSION_FAILED_IN_LAYER|A, B\"}"));
  EXPECT_THAT(lines_of(out), Contains("  ✗ complete pdf to svg : 0/3 page"));
}

// One four-page PDF converted under different settings. Each case names the pages that must come
// out and one line that must be printed.
TEST(Multipage, SelectionRatioAndPool) {
  TempDir dir;
  std::vector<LayeredPage> pages(4, testing::closed_cutline_page());
  const fs::path pdf = testing::write_layered_pdf(dir.path() / "four.pdf", pages);
  struct Case {
    const char* name;
    double ratio;
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    std::optional<std::int64_t> workers;
    bool ok;
    std::vector<int> files;
    std::string line;
  };
  // Ranges count from 0 and leave out their end: {1, 3} gives pages 1 and 2, printed as 2~3. {-3,
  // 100} is clamped to all four pages, and {3, 2} holds none and fails. Eight workers for four
  // pages are cut to 4, while 0 workers is printed as 0 and still converts.
  const std::vector<Case> cases = {
      {"ratio zero", 0.0, std::nullopt, 1, false, {}, "  ✗ 실패: ratio는 0보다 커야 합니다."},
      {"negative ratio", -2.0, std::nullopt, 1, false, {}, "  ✗ 실패: ratio는 0보다 커야 합니다."},
      {"range inside", 0.5, std::pair<std::int64_t, std::int64_t>{1, 3}, 1, true, {1, 2}, "  처리할 페이지: 2개 (페이지 2~3)"},
      {"range clamped", 0.5, std::pair<std::int64_t, std::int64_t>{-3, 100}, 0, true, {0, 1, 2, 3},
       "  워커 프로세스: 0개"},
      {"empty range", 0.5, std::pair<std::int64_t, std::int64_t>{3, 2}, 1, false, {}, "  ✗ 실패: 처리할 페이지가 없습니다."},
      {"page pool", 0.5, std::nullopt, 8, true, {0, 1, 2, 3}, "  워커 프로세스: 4개"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new output folder for each case, so page files from one case can't satisfy the next.
    TempDir out_dir;
    MultipageParams p;
    p.job_id = kA;
    p.pdf_path = pdf;
    p.output_dir = out_dir.path();
    p.ratio = c.ratio;
    p.layer_name = "칼선";
    p.num_workers = c.workers;
    p.page_range = c.range;
    p.workers.executable = testing::tool_path();
    bool ok = false;
    std::string out = captured([&] { ok = convert_pdf_to_svg_multipage(p); });
    EXPECT_EQ(ok, c.ok) << out;
    EXPECT_THAT(lines_of(out), Contains(c.line)) << out;
    // Collects the page numbers that have a file and compares the whole list, so a surplus page
    // fails the case as surely as a missing one.
    std::vector<int> files;
    for (int i = 0; i < 4; ++i) {
      if (fs::exists(out_dir.path() / (kA + "_page_" + std::to_string(i) + ".svg"))) files.push_back(i);
    }
    EXPECT_EQ(files, c.files);
  }
}

// The ratio is valid and ok starts as true, so the failure has to come from the unreadable PDF and
// the false from the call itself.
TEST(Multipage, DamagedFileIsAFailure) {
  TempDir dir;
  MultipageParams p;
  p.job_id = kA;
  p.pdf_path = testing::write_damaged_pdf(dir.path() / "bad.pdf");
  p.output_dir = dir.path();
  p.ratio = 1.0;
  bool ok = true;
  std::string out = captured([&] { ok = convert_pdf_to_svg_multipage(p); });
  EXPECT_FALSE(ok);
  // The leading line feed requires the message to begin a line, after at least one earlier line.
  EXPECT_THAT(out, HasSubstr("\n  ✗ 실패: "));
}

// The task travels as an array whose meaning depends on position, with the image-area settings as
// an object at index 6. A change to the order has to be made in both job_task_json and
// job_task_from_json.
TEST(JobTaskJson, RoundTripAndDefaults) {
  JobTask t;
  t.job_id = kA;
  t.queued_dir = "/hot/queued/" + kA;
  t.ratio = 0.25;
  t.target_layer_name = Json::array({"A", "B"});
  t.num_workers_per_pdf = 2;
  t.fallback_image_area = true;
  t.image_area_dpi = 0;
  Json wire = job_task_json(t);
  // A dpi of 0 is replaced by 300 when the task is written, so the reading side gets 300 as well.
  EXPECT_EQ(wire[6], (Json{{"fallback_image_area", true}, {"image_area_dpi", 300}}));
  JobTask back = job_task_from_json(wire);
  EXPECT_EQ(back.job_id, kA);
  EXPECT_EQ(back.target_layer_name, t.target_layer_name);
  EXPECT_EQ(back.num_workers_per_pdf, 2);
  EXPECT_TRUE(back.fallback_image_area);
  EXPECT_EQ(back.image_area_dpi, 300);

  // An array of six entries has no settings object. Reading it must not fail: the fallback is off,
  // the dpi is 300, and the null for the workers becomes an empty optional.
  JobTask six = job_task_from_json(Json::array({"j", "/q/j", 1, nullptr, nullptr, false}));
  EXPECT_FALSE(six.fallback_image_area);
  EXPECT_EQ(six.image_area_dpi, 300);
  EXPECT_EQ(six.num_workers_per_pdf, std::nullopt);
}

// Only queued exists; the job folder is never created here, which is the state left when a listed
// job is removed before its turn. The result is the same error as for a missing PDF, but making
// derived/svg now would bring the folder back.
TEST(ProcessFolder, AJobFolderTakenAwayIsNotMadeAgain) {
  TempDir hot;
  fs::create_directories(hot.path() / "queued");
  const fs::path dir = hot.path() / "queued" / kA;  // listed, then removed
  FolderParams p;
  p.job_id = kA;
  p.queued_dir = dir;
  p.ratio = 0.5;
  bool ok = true;
  std::string out = captured([&] { ok = process_folder(p); });
  EXPECT_FALSE(ok);
  EXPECT_THAT(result_lines(out),
              ElementsAre("PYMSG {\"type\": \"result\", \"job_id\": \"" + kA + "\", \"ok\": false, \"queued_dir\": \"" +
                          dir.string() + "\", \"error\": \"ERR_PDF_NOT_FOUND\"}"));
  EXPECT_FALSE(fs::exists(dir)) << "an empty job skeleton was left in the queue";
}

TEST(QueueRun, UndecodableFolderNameReachesItsWorker) {
  TempDir hot;
  // The bytes ff and fe can't occur in UTF-8, so this name is no valid JSON text as it stands. The
  // second job is needed because a single job would run in this process and never cross to a
  // worker.
  const std::string odd = "job\xff\xfe";
  write_job(hot.path(), odd, {testing::closed_cutline_page()});
  write_job(hot.path(), kA, {testing::closed_cutline_page()});
  QueueRunParams p = params_for(hot.path());
  p.num_folder_workers = 2;  // tasks cross to worker processes as JSON
  QueueRunResult r;
  std::string out = captured([&] { r = process_all_queued_folders(p); });
  EXPECT_EQ(r.success_count, 2) << out;
  EXPECT_EQ(r.fail_count, 0);
  EXPECT_TRUE(fs::exists(hot.path() / "queued" / odd / "derived" / "svg" / (odd + ".svg")));
  // If the bytes were changed on the way, the worker could create a second folder under the
  // altered name. Exactly two entries rule that out.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(hot.path() / "queued")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u) << "a job folder under a mangled name was made";
}

TEST(JobTaskJson, UndecodableNamesCrossAsTheyAre) {
  JobTask t;
  t.job_id = "job\xff";
  t.queued_dir = "/hot/queued/job\xff";
  // With ensure_ascii the text may hold only ASCII, so the byte ff must be written as an escape
  // that the reader turns back into the same single byte, not into a replacement character.
  const std::string text = to_json(job_task_json(t), JsonStyle{.ensure_ascii = true});
  JobTask back = job_task_from_json(Json::parse(text));
  EXPECT_EQ(back.job_id, t.job_id);
  EXPECT_EQ(back.queued_dir, t.queued_dir);
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
