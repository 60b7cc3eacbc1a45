// The conversion type driven through the built program, as the host drives it:
// request lines on standard input, files in a temporary hot folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "tests/mods/simplify_path/cutline_svgs.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::cutline_metadata;
using testing::cutline_svg;
using testing::path_element;
using testing::read_file;
using testing::rounded_rect_d;
using testing::run_tool;
using testing::square_d;
using testing::TempDir;

// One request as the daemon reads it: a JSON object on a line of its own. The keys of `extra` are
// copied after the type and the folder, so a key given there replaces the one set here.
std::string request(const std::string& id, const fs::path& hot, Json extra = Json::object()) {
  Json args = Json::object();
  args["type"] = "simplify_path";
  args["hotfolder"] = hot.string();
  for (auto& [k, v] : extra.items()) args[k] = v;
  Json req = Json::object();
  req["req_id"] = id;
  req["cmd"] = "convert";
  req["args"] = args;
  return to_json(req) + "\n";
}

// The job name serves as both folder and file stem, so job "good" gives
// queued/good/derived/svg/good.svg and its results carry the name good.svg. Two sources with one
// job name would overwrite each other.
fs::path job_svg(const TempDir& hot, const std::string& job, const std::string& content) {
  return hot.write(fs::path("queued") / job / "derived" / "svg" / (job + ".svg"), content);
}

// The output sits beside its source: job.svg gives job_flattened.svg in the same folder.
fs::path flattened_of(const fs::path& src) { return src.parent_path() / (src.stem().string() + "_flattened.svg"); }

// The lines of one request, from its first progress line to its closing line.
std::vector<std::string> lines_of(const std::vector<std::string>& all, const std::string& id) {
  std::vector<std::string> out;
  // Lines gather here until a closing line ends the request, whichever id it has. This relies on
  // requests being answered one after another; an id that is never closed gives an empty list.
  std::vector<std::string> pending;
  for (const std::string& l : all) {
    // The ready line comes before any request. Left in, it would count as a line of the first one
    // and break the exact comparisons.
    if (l == "PYMSG{\"_daemon\": \"ready\"}") continue;
    pending.push_back(l);
    // Result lines also carry a req_id, but at their end, so the prefix test picks out closing
    // lines alone.
    if (l.rfind("PYMSG{\"req_id\": \"", 0) == 0 && l.find("\"_done\": true") != std::string::npos) {
      // The quote after the id belongs to the match: without it "r1" would also match "r10".
      if (l.rfind("PYMSG{\"req_id\": \"" + id + "\"", 0) == 0) out = pending;
      pending.clear();
    }
  }
  return out;
}

std::vector<std::string> results(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // Closing lines begin with req_id instead of type and so drop out here.
    if (l.rfind("PYMSG{\"type\"", 0) == 0) out.push_back(l);
  }
  // The order in which the queue's folders are visited is not fixed, so the lines are sorted
  // before a test compares them.
  std::sort(out.begin(), out.end());
  return out;
}

bool xmllint_accepts(const fs::path& file) {
  // The option --nonet keeps the check off the network. If xmllint is not installed the shell's
  // status is not 0, so the test fails instead of passing unchecked.
  const std::string cmd = "xmllint --noout --nonet '" + file.string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The whole line is compared as text, so key order and spacing count. The daemon's form has no
// space after PYMSG and ends with the req_id, unlike the lines of the in-process run.
std::string ok_line(const std::string& name, int polygons, const std::string& id) {
  return "PYMSG{\"type\": \"simplify_path\", \"filename\": \"" + name + "\", \"ok\": true, \"polygons\": " +
         std::to_string(polygons) + ", \"req_id\": \"" + id + "\"}";
}

// Five requests go through one process. r2 repeats r1 on the same folder and must find its
// outputs; r5 comes after the failing files of r4 and shows that the daemon still answers.
TEST(SimplifyPathDaemon, HotFolderRunsEndToEnd) {
  TempDir hot, adaptive_hot, hostile_hot, empty_hot;
  // A sticker outline with rounded corners and a hole drawn as a path of its own.
  const fs::path sticker = job_svg(hot, "0123456789abcdef0123456789abcdef",
                                   cutline_svg(path_element("cut", rounded_rect_d(10, 10, 120, 70, 12)) +
                                               path_element("hole", square_d(40, 30, 20))));
  // A path of two parts.
  const fs::path pair = job_svg(hot, "fedcba9876543210fedcba9876543210",
                                cutline_svg(path_element("cut", square_d(0, 0, 30) + " " + square_d(50, 0, 30))));
  // The top side lies on y = 0, so any outward push gives negative coordinates. With the four
  // samples of r3, a corner of radius 20 strays about 20 * (1 - cos(11.25 deg)) = 0.38 from its
  // chords, enough for a visible offset.
  const fs::path adaptive = job_svg(adaptive_hot, "job", cutline_svg(path_element("cut", rounded_rect_d(0, 0, 80, 50, 20))));
  // Hostile sources beside a good one.
  const fs::path good = job_svg(hostile_hot, "good", cutline_svg(path_element("cut", square_d(0, 0, 10))));
  // The path data is fine, but path, g and svg are never closed, so the failure has to come from
  // the XML.
  job_svg(hostile_hot, "unclosed", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g><path d=\"M 0 0 L 5 5 L 5 0 Z\">");
  // Entity a holds 12 characters, and each of the ten entities b to k repeats the one before it
  // ten times. Expanding &k; in full would give 10^10 copies of a, about 120 GB, from a file of
  // under a kilobyte.
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n <!ENTITY a \"0 0 L 1 1 L \">\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    bomb += std::string(" <!ENTITY ") + c + " \"";
    for (int k = 0; k < 10; ++k) bomb += std::string("&") + static_cast<char>(c - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M &k; 0 0 Z\"/></svg>\n";
  job_svg(hostile_hot, "bomb", bomb);
  std::string million = "M 0 0";
  // An added command takes at most 8 characters, such as " L 999 6", so 9,000,000 covers the
  // million of them without a regrowth.
  million.reserve(9'000'000);
  for (int i = 0; i < 1'000'000; ++i) million += " L " + std::to_string(i % 1000) + " " + std::to_string(i % 7);
  const fs::path million_svg = job_svg(hostile_hot, "million", cutline_svg(path_element("cut", million + " Z")));
  // An older flattened file from before the source was changed.
  const fs::path old_output = hostile_hot.write("queued/million/derived/svg/million_flattened.svg", "<svg/>");
  // The output must be older than its source. Were it as new, the source would be skipped, and
  // neither its failure nor the removal of the old output would be seen.
  fs::last_write_time(old_output, fs::last_write_time(million_svg) - std::chrono::seconds(60));

  Json fixed = Json::object();
  fixed["offset_px"] = 0.5;
  Json adapt = Json::object();
  adapt["offset_adaptive"] = true;
  adapt["offset_k"] = 0.7;
  adapt["bezier_samples"] = 4;
  // r4 sends no settings and so runs on the defaults; r1 and r2 share theirs, which leaves file
  // times as the only reason for r2 to skip.
  const std::string input = request("r1", hot.path(), fixed) + request("r2", hot.path(), fixed) +
                            request("r3", adaptive_hot.path(), adapt) + request("r4", hostile_hot.path()) +
                            request("r5", empty_hot.path());
  const auto run = run_tool({"daemon"}, input);
  // The process ends with 0 although r5 fails: a failed request shows only in the exit_code of its
  // closing line.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> all = run.out_lines();

  // First run: both jobs, the hole removed, the offset applied, metadata unchanged.
  const auto r1 = lines_of(all, "r1");
  // Stops the test here if r1 has no closing line, since back() on an empty list below would be
  // undefined.
  ASSERT_FALSE(r1.empty()) << run.out;
  // The sticker has two paths but one polygon, because the hole lies inside the outline. The pair
  // has one path but two polygons, one for each closed part.
  EXPECT_THAT(results(r1), ElementsAre(ok_line(sticker.filename(), 1, "r1"), ok_line(pair.filename(), 2, "r1")));
  EXPECT_THAT(r1, Contains("설정: bezier_samples=20.0, line_epsilon=0.1"));
  EXPECT_THAT(r1, Contains("offset: fixed=0.5, adaptive=False, k=0.0"));
  EXPECT_THAT(r1, Contains("처리 완료"));
  EXPECT_THAT(r1, Contains("✓ 성공: 2개"));
  EXPECT_THAT(r1, Contains("✗ 실패: 0개"));
  EXPECT_EQ(r1.back(), "PYMSG{\"req_id\": \"r1\", \"_done\": true, \"exit_code\": 0}");
  const std::string flat = read_file(flattened_of(sticker));
  EXPECT_THAT(flat, HasSubstr(cutline_metadata()));
  EXPECT_THAT(flat, HasSubstr("<polygon id=\"cut\" fill=\"none\" stroke=\"black\" stroke-width=\"0.005000\" points=\""));
  // The outline's top side is at y = 10 and the fixed offset is 0.5, hence 9.5.
  EXPECT_THAT(flat, HasSubstr(",9.5 "));  // the top side pushed out by the offset
  EXPECT_THAT(flat, Not(HasSubstr("id=\"hole\"")));
  const std::string two = read_file(flattened_of(pair));
  // Ids get a _part suffix when one path gives several polygons; the sticker's single polygon
  // above keeps the plain id.
  EXPECT_THAT(two, HasSubstr("id=\"cut_part1\""));
  EXPECT_THAT(two, HasSubstr("id=\"cut_part2\""));
  EXPECT_TRUE(xmllint_accepts(flattened_of(sticker)));
  EXPECT_TRUE(xmllint_accepts(flattened_of(pair)));

  // Second run: nothing newer to do.
  const auto r2 = lines_of(all, "r2");
  // The exact list also proves that a skipped file gets no result line of its own.
  EXPECT_THAT(r2, ElementsAre("변환할 SVG 파일이 없습니다. (최신 출력 보유로 스킵: 2개)",
                              "PYMSG{\"req_id\": \"r2\", \"_done\": true, \"exit_code\": 0}"));

  // Adaptive offset: sized from the measured chord error, reported on standard error.
  const auto r3 = lines_of(all, "r3");
  EXPECT_THAT(results(r3), ElementsAre(ok_line("job.svg", 1, "r3")));
  EXPECT_THAT(r3, Contains(::testing::StartsWith("[3단계] 폴리곤 외부 확장 (")));
  EXPECT_THAT(read_file(flattened_of(adaptive)), HasSubstr(",-0."));  // the top side moved above y = 0
  // Standard error is not split by request, so the text itself has to name the job it belongs to.
  EXPECT_THAT(run.err, HasSubstr("[AdaptiveOffset] job path1: chord_dev="));
  EXPECT_THAT(run.err, HasSubstr(" dominant=chord(대형) | fixed=0.0 vs adaptive="));
  EXPECT_TRUE(xmllint_accepts(flattened_of(adaptive)));

  // Hostile files fail one by one; the good one is converted; the daemon serves on.
  const auto r4 = lines_of(all, "r4");
  const auto r4_results = results(r4);
  ASSERT_EQ(r4_results.size(), 4u) << ::testing::PrintToString(r4_results);
  EXPECT_THAT(r4_results, Contains(ok_line("good.svg", 1, "r4")));
  for (const char* name : {"unclosed.svg", "bomb.svg", "million.svg"}) {
    EXPECT_EQ(std::count_if(r4_results.begin(), r4_results.end(),
                            [&](const std::string& l) {
                              // The match ends at the opening quote of the error text, which
                              // leaves the parser's wording open while still requiring exactly one
                              // failure line for each file.
                              return l.rfind(std::string("PYMSG{\"type\": \"simplify_path\", \"filename\": \"") + name +
                                                 "\", \"ok\": false, \"error\": \"",
                                             0) == 0;
                            }),
              1)
        << name;
    EXPECT_THAT(r4, Contains(std::string("✗ 실패: ") + name));
    EXPECT_THAT(run.err, HasSubstr(std::string("[SimplifyFail] ") + name + ": "));
  }
  EXPECT_THAT(r4_results, Contains(HasSubstr("path data too long: more than 100000 commands")));
  EXPECT_THAT(run.err, HasSubstr("[SimplifyFail] 3/4개 변환 실패 — _flattened 미생성(해당 파트 네스팅 제외)"));
  EXPECT_FALSE(fs::exists(old_output));  // a failed source keeps no outdated polygon
  EXPECT_TRUE(fs::exists(flattened_of(good)));
  // One converted file is enough for exit code 0, even with three failures beside it.
  EXPECT_EQ(r4.back(), "PYMSG{\"req_id\": \"r4\", \"_done\": true, \"exit_code\": 0}");

  // No queue: one line and a failure.
  const auto r5 = lines_of(all, "r5");
  EXPECT_THAT(r5, ElementsAre("❌ Queued 폴더가 존재하지 않음: " + (empty_hot.path() / "queued").string(),
                              "PYMSG{\"req_id\": \"r5\", \"_done\": true, \"exit_code\": 1}"));
}

// The folder holds a convertible job, so only the settings can make these requests fail. Neither
// prints a report line: the refusal comes before the run starts to report.
TEST(SimplifyPathDaemon, BadSettingsAnswerFailure) {
  TempDir hot;
  job_svg(hot, "job", cutline_svg(path_element("cut", square_d(0, 0, 10))));
  Json negative = Json::object();
  negative["line_epsilon"] = -1.0;
  Json words = Json::object();
  words["bezier_samples"] = "abc";
  const auto run = run_tool({"daemon"}, request("n", hot.path(), negative) + request("w", hot.path(), words));
  ASSERT_EQ(run.status, 0);
  const auto all = run.out_lines();
  EXPECT_THAT(lines_of(all, "n"), ElementsAre("PYMSG{\"req_id\": \"n\", \"_done\": true, \"exit_code\": 1}"));
  EXPECT_THAT(lines_of(all, "w"), ElementsAre("PYMSG{\"req_id\": \"w\", \"_done\": true, \"exit_code\": 1}"));
  EXPECT_THAT(run.err, HasSubstr("[convert:simplify_path] 오류: line_epsilon must be 0 or more, not -1.0"));
  // A refused setting must leave the folder as it was, without an output made from some other
  // value.
  EXPECT_FALSE(fs::exists(hot.path() / "queued/job/derived/svg/job_flattened.svg"));
}

}  // namespace
}  // namespace quorvane
