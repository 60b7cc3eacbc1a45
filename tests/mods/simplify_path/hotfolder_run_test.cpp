// The hot-folder run of the conversion type, in process.

#include "quorvane_tool/mods/simplify_path/hotfolder_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/mods/simplify_path/cutline_svgs.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::simplify_path {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::cutline_svg;
using testing::path_element;
using testing::read_file;
using testing::rounded_rect_d;
using testing::square_d;
using testing::TempDir;

// Round brackets matter: with braces the string would hold the two characters of code 60 and '='
// instead of sixty '='.
const std::string kRule(60, '=');

// What one run left behind: its exit code, its standard output and its log, kept apart so that a
// test can require one of them to be empty.
struct HotRun {
  int code = -1;
  std::vector<std::string> lines;
  std::vector<std::string> log;
  // Result lines in the order they were printed, which follows the folder walk; tests with several
  // sources sort them or look for one.
  std::vector<std::string> results() const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.rfind("PYMSG", 0) == 0) out.push_back(l);
    }
    return out;
  }
  // Compares whole lines, so leading spaces count and a longer line that contains the text does
  // not match.
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// Empty lines inside the text are kept, but a final newline adds no empty entry: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a newline is still taken; pos then passes the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

HotRun run(const HotfolderSettings& s) {
  CaptureStream sink;
  LogCapture log;
  HotRun r;
  {
    // The redirect lives in a block of its own, so it ends before the text is read, and also when
    // process_hotfolder throws, as some tests expect.
    StdoutRedirect redirect(sink);
    r.code = process_hotfolder(s);
  }
  r.lines = split_lines(sink.text);
  r.log = log.lines();
  return r;
}

// Only the folder is set. The other settings keep their defaults, which the expected report lines
// rely on.
HotfolderSettings settings_for(const TempDir& hot) {
  HotfolderSettings s;
  s.hotfolder_path = hot.path().string();
  return s;
}

// Job and file name are separate here, so one job can hold several sources, and a name may include
// a subfolder such as "deeper/inner.svg".
fs::path job_svg(const TempDir& hot, const std::string& job, const std::string& name, const std::string& content) {
  return hot.write(fs::path("queued") / job / "derived" / "svg" / name, content);
}

fs::path flattened_of(const fs::path& src) {
  return src.parent_path() / (src.stem().string() + "_flattened.svg");
}

// Dates `p` relative to `like`: a positive delta makes it newer, a negative one older. Setting the
// times outright spares the tests from waiting for the file clock.
void set_age(const fs::path& p, const fs::path& like, std::chrono::nanoseconds delta) {
  fs::last_write_time(p, fs::last_write_time(like) + delta);
}

// Built during static initialization. That works because the metadata string they use is a static
// inside a function, created on its first call.
const std::string kGood = cutline_svg(path_element("cut", rounded_rect_d(10, 10, 60, 40, 8)));
// Well-formed XML whose path data uses relative commands, so it parses as a document and fails
// only at the path step.
const std::string kRelative = cutline_svg(path_element("cut", "m 0 0 l 10 0 l 0 10 z"));

TEST(ProcessHotfolder, MissingQueueAnswersFailure) {
  TempDir hot;
  const HotRun r = run(settings_for(hot));
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.lines, ElementsAre("❌ Queued 폴더가 존재하지 않음: " + (hot.path() / "queued").string()));
  HotfolderSettings here;  // an empty hot folder is the working folder
  // The working folder belongs to the whole process, so it is put back before the check and before
  // the temporary folder goes away.
  const fs::path old = fs::current_path();
  fs::current_path(hot.path());
  const HotRun r2 = run(here);
  fs::current_path(old);
  EXPECT_THAT(r2.lines, ElementsAre("❌ Queued 폴더가 존재하지 않음: queued"));
}

// Two real sources among files that must be passed over. The total of 2 and the skip count of 0
// show that passed-over files enter neither number.
TEST(ProcessHotfolder, ConvertsPendingSourcesWithReportLines) {
  TempDir hot;
  const fs::path a = job_svg(hot, "job1", "job1.svg", kGood);
  const fs::path b = job_svg(hot, "job2", "job2.svg", kGood);
  job_svg(hot, "job2", "shape_polygonal.svg", kGood);  // excluded names, not counted
  job_svg(hot, "job2", "x_flattened_old.svg", kGood);
  job_svg(hot, "job2", "deeper/inner.svg", kGood);     // below derived/svg: ignored
  hot.write("queued/job1/other.svg", kGood);           // outside derived/svg
  hot.write("queued/loose.svg", kGood);                // a plain file in the queue
  hot.write("queued/job3/original.pdf", "%PDF-1.4");  // a job without derived/svg

  HotfolderSettings s = settings_for(hot);
  s.bezier_samples = 20.0;
  const HotRun r = run(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(fs::exists(flattened_of(a)));
  EXPECT_TRUE(fs::exists(flattened_of(b)));
  EXPECT_FALSE(fs::exists(hot.path() / "queued/job2/derived/svg/shape_polygonal_flattened.svg"));
  EXPECT_TRUE(r.has("SVG → Polygon 일괄 변환"));
  EXPECT_TRUE(r.has("총 2개 파일 발견 (최신 출력 보유로 스킵: 0개)"));
  EXPECT_TRUE(r.has("설정: bezier_samples=20.0, line_epsilon=0.1"));
  EXPECT_TRUE(r.has("offset: fixed=0.0, adaptive=False, k=0.0"));
  // Either job may come first, since the order of a directory listing is not fixed.
  EXPECT_TRUE(r.has("[1/2] job1.svg") || r.has("[1/2] job2.svg"));
  EXPECT_TRUE(r.has("[2/2] job1.svg") || r.has("[2/2] job2.svg"));
  EXPECT_TRUE(r.has("✓ 성공: job1.svg → job1_flattened.svg"));
  std::vector<std::string> results = r.results();
  std::sort(results.begin(), results.end());
  EXPECT_THAT(results, ElementsAre("PYMSG {\"type\": \"simplify_path\", \"filename\": \"job1.svg\", \"ok\": true, \"polygons\": 1}",
                                   "PYMSG {\"type\": \"simplify_path\", \"filename\": \"job2.svg\", \"ok\": true, \"polygons\": 1}"));
  // The last eight lines are the closing block. Its final "" is a blank line really printed,
  // because split_lines adds none for the last newline.
  const std::vector<std::string> closing(r.lines.end() - 8, r.lines.end());
  EXPECT_THAT(closing, ElementsAre("", kRule, "처리 완료", kRule, "✓ 성공: 2개", "✗ 실패: 0개", kRule, ""));
  // A run without failures or capped settings writes nothing to the log.
  EXPECT_THAT(r.log, IsEmpty());
}

TEST(ProcessHotfolder, AnOutputAtLeastAsNewAsItsSourceIsKept) {
  TempDir hot;
  const fs::path a = job_svg(hot, "a", "a.svg", kGood);
  const fs::path b = job_svg(hot, "b", "b.svg", kGood);
  const fs::path c = job_svg(hot, "c", "c.svg", kGood);
  // Each output holds the marker "<svg/>", which a conversion would replace, so reading it back
  // tells whether the file was remade. The path is made relative because TempDir::write takes one
  // below its folder.
  for (const fs::path& p : {a, b, c}) {
    hot.write(fs::relative(flattened_of(p), hot.path()), "<svg/>");
    set_age(flattened_of(p), p, std::chrono::seconds(1));
  }
  const HotRun fresh = run(settings_for(hot));
  EXPECT_EQ(fresh.code, 0);
  // With nothing pending, this one line is the whole output, without header or closing block, and
  // the run counts as a success.
  EXPECT_THAT(fresh.lines, ElementsAre("변환할 SVG 파일이 없습니다. (최신 출력 보유로 스킵: 3개)"));

  // The same time (both written within one tick of the file clock) is
  // fresh: whether a file is remade must not depend on the tick.
  set_age(flattened_of(a), a, std::chrono::seconds(0));
  const HotRun same = run(settings_for(hot));
  EXPECT_THAT(same.lines, ElementsAre("변환할 SVG 파일이 없습니다. (최신 출력 보유로 스킵: 3개)"));
  EXPECT_EQ(read_file(flattened_of(a)), "<svg/>");

  // An older output is converted again and replaced.
  set_age(flattened_of(b), b, std::chrono::milliseconds(-4));
  // Only b is pending now: a has its source's time and c is a second newer, which makes the 2
  // skipped. The gap of 4 ms also needs a comparison finer than whole seconds.
  const HotRun again = run(settings_for(hot));
  EXPECT_TRUE(again.has("총 1개 파일 발견 (최신 출력 보유로 스킵: 2개)"));
  EXPECT_NE(read_file(flattened_of(b)), "<svg/>");
  EXPECT_EQ(read_file(flattened_of(a)), "<svg/>");
}

TEST(ProcessHotfolder, FailedSourcesAreReportedAndLoseTheirOldOutput) {
  TempDir hot;
  job_svg(hot, "a", "a.svg", kGood);
  const fs::path bad = job_svg(hot, "b", "b.svg", kRelative);
  job_svg(hot, "c", "c.svg", kGood);
  // An older flattened file of the failing source: nesting must not use it.
  hot.write(fs::relative(flattened_of(bad), hot.path()), "<svg/>");
  // Being older makes b pending. A newer output would let it be skipped, and the bad source would
  // never be read.
  set_age(flattened_of(bad), bad, std::chrono::seconds(-10));

  const HotRun r = run(settings_for(hot));
  EXPECT_EQ(r.code, 0);  // some succeeded
  // The message names each unsupported command once and in sorted order: the data "m 0 0 l 10 0 l
  // 0 10 z" has l twice, and its z is accepted.
  const std::string message =
      "unsupported path command(s) ['l', 'm']: 절대좌표 M/L/C/Z만 지원 (H/V/S/Q/T/A·상대좌표 m/l/c·지수표기 미지원)";
  EXPECT_TRUE(r.has("✗ 실패: b.svg"));
  EXPECT_TRUE(r.has("  에러: " + message));
  EXPECT_THAT(r.results(), ::testing::Contains("PYMSG {\"type\": \"simplify_path\", \"filename\": \"b.svg\", \"ok\": false, "
                                              "\"error\": \"" + message + "\"}"));
  EXPECT_TRUE(r.has("✓ 성공: 2개"));
  EXPECT_TRUE(r.has("✗ 실패: 1개"));
  // The log gets one line for each failed file and then a summary, here 1 of 3.
  EXPECT_THAT(r.log, ElementsAre("[SimplifyFail] b.svg: " + message,
                                 "[SimplifyFail] 1/3개 변환 실패 — _flattened 미생성(해당 파트 네스팅 제외)"));
  EXPECT_FALSE(fs::exists(flattened_of(bad)));
}

// One source fails on its path commands, the other on XML cut off inside an attribute. With no
// success at all the exit code is 1, where the mixed run above gives 0.
TEST(ProcessHotfolder, EveryFileFailedAnswersFailure) {
  TempDir hot;
  job_svg(hot, "a", "a.svg", kRelative);
  job_svg(hot, "b", "b.svg", "<svg><path d=");
  const HotRun r = run(settings_for(hot));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.results().size(), 2u);
  EXPECT_TRUE(r.has("✗ 실패: 2개"));
}

TEST(ProcessHotfolder, BadSettingsAndQueuesAreErrors) {
  TempDir hot;
  job_svg(hot, "a", "a.svg", kGood);
  HotfolderSettings s = settings_for(hot);
  s.line_epsilon = -0.5;
  // The error leaves process_hotfolder as an exception instead of an exit code.
  EXPECT_THROW(run(s), ValueError);
  EXPECT_FALSE(fs::exists(hot.path() / "queued/a/derived/svg/a_flattened.svg"));

  TempDir file_queue;
  // Here the queue exists but is a plain file. That must throw, unlike a missing queue, which is
  // reported in a line and answered with 1.
  file_queue.write("queued", "not a folder");
  EXPECT_THROW(run(settings_for(file_queue)), std::exception);
}

TEST(ProcessHotfolder, HugeSampleCountsAreCapped) {
  TempDir hot;
  const fs::path a = job_svg(hot, "a", "a.svg", kGood);
  HotfolderSettings s = settings_for(hot);
  s.bezier_samples = 1e12;
  const HotRun r = run(s);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.has("  생성된 직선: 40004개"));  // 4 straight sides and 4 curves of 10,000
  // The cap is logged once for the run, not once for each of the four curves.
  EXPECT_THAT(r.log, ElementsAre("[SimplifyPath] bezier_samples 1000000000000.0 capped at 10000 a curve"));
}

TEST(BindHotfolderCall, PositionalAndKeywordArguments) {
  Call call;
  // Positional arguments fill the settings in order: the folder first, then bezier_samples.
  call.args = Json::array({"/hot", 8.0});
  call.kwargs = {{"line_epsilon", 0.5}, {"offset_adaptive", true}, {"offset_k", 0.7}};
  const HotfolderSettings s = bind_hotfolder_call(call);
  EXPECT_EQ(s.hotfolder_path, "/hot");
  EXPECT_EQ(s.bezier_samples, 8.0);
  EXPECT_EQ(s.line_epsilon, 0.5);
  EXPECT_TRUE(s.offset_adaptive);
  EXPECT_EQ(s.offset_k, 0.7);
  // Settings named in neither list keep their defaults.
  EXPECT_EQ(s.decimals, 3);
  EXPECT_TRUE(s.remove_nested);

  // Three calls that must be refused: a keyword no setting has, bezier_samples given both by
  // position and by name, and a call without the folder, the one argument that has to be there.
  Call unknown{Json::array({"/hot"}), {{"tolerance", 1}}};
  EXPECT_THROW(bind_hotfolder_call(unknown), TypeError);
  Call twice{Json::array({"/hot", 8.0}), {{"bezier_samples", 1}}};
  EXPECT_THROW(bind_hotfolder_call(twice), TypeError);
  Call missing{Json::array(), {{"bezier_samples", 1}}};
  EXPECT_THROW(bind_hotfolder_call(missing), TypeError);
}

}  // namespace
}  // namespace quorvane::simplify_path
