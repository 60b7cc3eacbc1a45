// calculate_offset_pos through the daemon, over a nesting run folder whose
// jobs were made by the real cut-line and flattening steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/nesting_run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kA = "0123456789abcdef0123456789abcdef";
const std::string kKorean = "스티커";

std::string request(const std::string& id, const fs::path& hot, const std::string& run) {
  Json req = {
      {"req_id", id},
      {"cmd", "convert"},
      {"args",
       {{"type", "calculate_offset_pos"}, {"hotfolder", hot.string()}, {"process_id", run}}}};
  return req.dump() + "\n";
}

// The lines of one request: from its first line to its closing line.
std::vector<std::string> request_lines(const std::vector<std::string>& lines,
                                       const std::string& req_id) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : lines) {
    if (l.starts_with("--- Processing Nesting UUID: ")) in = true;
    if (!in) continue;
    out.push_back(l);
    if (l.find("\"_done\": true") != std::string::npos) {
      if (l.find("\"req_id\": \"" + req_id + "\"") != std::string::npos) return out;
      out.clear();
      in = false;
    }
  }
  return {};
}

TEST(CalculateOffsetPosE2E, TheDaemonWritesOffsetJsonAndSurvivesFailures) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  ASSERT_TRUE(make_nest_jobs(
      hot, {{kA}, {"job_b", 300, 200, 40, 50, 120, 60}, {kKorean, 120, 120, 10, 10, 60, 90}}));
  // The host nests pre-nesting's polygons and names each part by its polygon
  // id, a copy suffix added; one part it names by its job's PDF path.
  std::map<std::string, std::string> input = run_pre_nesting(hot, "run1");
  ASSERT_EQ(input.size(), 3u);
  const std::vector<PlacedPart> parts = {
      {kA + "_1", input[kA], "translate(120 40) rotate(90)"},
      {kA + "_2", input[kA], "translate(10 10)"},  // unrotated: its offset too
      {"queued/job_b/original.pdf", input["job_b"], "translate(10 200) rotate(-90)"},
      {kKorean + "_1", input[kKorean], "translate(400 200) rotate(270)"},
      {"gone_1", input[kA], "rotate(90)"},
  };
  const fs::path run1 = write_nesting_run(hot, "run1", nested_result_svg(parts));
  // run2 cannot be written: a folder stands where offset.json goes.
  const fs::path run2 = write_nesting_run(hot, "run2", nested_result_svg({parts[0]}));
  fs::create_directories(run2 / "offset.json" / "x");
  // runq: pre-nesting made two copies of job A under random ids.
  std::map<std::string, std::string> copies = run_pre_nesting(hot, "runq", {{kA, 2}});
  ASSERT_EQ(copies.size(), 2u);
  ASSERT_EQ(copies.count(kA), 0u);
  std::vector<PlacedPart> copy_parts;
  for (const auto& [id, points] : copies) copy_parts.push_back({id + "_1", points, "rotate(180)"});
  write_nesting_run(hot, "runq", nested_result_svg(copy_parts));

  const ToolRun tool =
      run_tool({"daemon"}, request("o1", hot, "run1") + request("o2", hot, "run2") +
                               request("o3", hot, "run3") + request("o4", hot, "../run1") +
                               request("o5", hot, "runq"));
  ASSERT_EQ(tool.status, 0) << tool.err;
  const std::vector<std::string> lines = tool.out_lines();

  const fs::path out1 = run1 / "offset.json";
  EXPECT_THAT(
      request_lines(lines, "o1"),
      ElementsAre("--- Processing Nesting UUID: run1 ---",
                  "Input: " + (run1 / "nested_result.svg").string(),
                  "Calculated " + kA + "_1: rotate=90.0, offset=(29.90, 9.90)",
                  "Calculated " + kA + "_2: rotate=0.0, offset=(9.90, 19.90)",
                  "Calculated queued/job_b/original.pdf: rotate=-90.0, offset=(89.90, 139.90)",
                  "Calculated " + kKorean + "_1: rotate=270.0, offset=(19.90, 49.90)",
                  "[Warning] Flattened SVG not found: " +
                      (hot / "queued/gone/derived/svg/gone_flattened.svg").string(),
                  "PYMSG Saved to: " + out1.string() + " ---",
                  "PYMSG{\"req_id\": \"o1\", \"_done\": true, \"exit_code\": 0}"));

  const fs::path golden =
      fs::path(QV_SOURCE_DIR) / "tests/mods/calculate_offset_pos/golden/offset.json";
  const std::string written = read_file(out1);
  if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(golden, std::ios::binary) << written;
  }
  EXPECT_EQ(written, read_file(golden));

  const std::vector<std::string> two = request_lines(lines, "o2");
  ASSERT_GE(two.size(), 2u) << tool.out;
  EXPECT_THAT(two[two.size() - 2], HasSubstr("[Error] Saving JSON: "));
  EXPECT_EQ(two.back(), "PYMSG{\"req_id\": \"o2\", \"_done\": true, \"exit_code\": 1}");
  EXPECT_THAT(request_lines(lines, "o3"),
              ElementsAre("--- Processing Nesting UUID: run3 ---",
                          "Input: " + (hot / "processing/nesting/run3/nested_result.svg").string(),
                          "[Error] Nested result file not found: " +
                              (hot / "processing/nesting/run3/nested_result.svg").string(),
                          "No items to process or file not found.",
                          "PYMSG{\"req_id\": \"o3\", \"_done\": true, \"exit_code\": 1}"));
  // A run id with a path in it never reaches the files.
  EXPECT_THAT(lines, Contains("PYMSG{\"req_id\": \"o4\", \"_done\": true, \"exit_code\": 1}"));
  EXPECT_THAT(tool.err, HasSubstr("[calculate_offset_pos] 오류: invalid process_id: '../run1'"));

  // Copies are computed from their origin job's flattened SVG.
  std::vector<std::string> expected_copies;
  for (const auto& [id, points] : copies) {
    expected_copies.push_back("Calculated " + id + "_1: rotate=180.0, offset=(89.90, 29.90)");
  }
  std::vector<std::string> five = request_lines(lines, "o5");
  ASSERT_EQ(five.size(), 6u) << tool.out;
  EXPECT_THAT(std::vector<std::string>(five.begin() + 2, five.begin() + 4),
              ::testing::UnorderedElementsAreArray(expected_copies));
  EXPECT_EQ(five.back(), "PYMSG{\"req_id\": \"o5\", \"_done\": true, \"exit_code\": 0}");
}

// A group that turns before it translates: its rotation is read from its
// own transform text, and the part it names is looked up like any other
// (here a job that has no flattened SVG).
TEST(CalculateOffsetPosE2E, AGroupThatTurnsBeforeItTranslatesKeepsItsPart) {
  TempDir tmp;
  const fs::path hot = tmp.path() / "hot";
  const fs::path run = write_nesting_run(
      hot, "turned",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 60 40\">"
      "<g transform=\"rotate(90) translate(5 5)\"><polygon id=\"a\" points=\"0,0 1,0 1,1\"/></g>"
      "</svg>\n");
  const ToolRun tool = run_tool({"daemon"}, request("t", hot, "turned"));
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_THAT(request_lines(tool.out_lines(), "t"),
              ElementsAre("--- Processing Nesting UUID: turned ---",
                          "Input: " + (run / "nested_result.svg").string(),
                          "[Warning] Flattened SVG not found: " +
                              (hot / "queued/a/derived/svg/a_flattened.svg").string(),
                          "PYMSG Saved to: " + (run / "offset.json").string() + " ---",
                          "PYMSG{\"req_id\": \"t\", \"_done\": true, \"exit_code\": 0}"));
}

}  // namespace
}  // namespace quorvane::testing
