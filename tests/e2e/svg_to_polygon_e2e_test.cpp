// svg_to_polygon through the daemon, as the host drives it: a job folder of
// cut-line SVGs, one request line per job, the result and closing lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;

const fs::path kFixtures = fs::path(QV_SOURCE_DIR) / "tests/mods/convert_svg_polygon/fixtures";

// Builds one newline-terminated request line. num_samples is a Json value so a caller can send a
// string, as r1 does with "3", or a number, as the other two jobs do with 50.
std::string request(const std::string& id, const fs::path& job, const Json& num_samples) {
  Json args = Json::object();
  args["type"] = "svg_to_polygon";
  // The job id is the last component of the folder path, so queued/작업1 gives 작업1, and the answers
  // below are matched against that name.
  args["job_id"] = job.filename().string();
  args["queued_dir"] = job.string();
  args["tolerance"] = 0.5;
  args["num_samples"] = num_samples;
  Json req = Json::object();
  req["req_id"] = id;
  req["cmd"] = "convert";
  req["args"] = args;
  return to_json(req, JsonStyle{.ensure_ascii = false}) + "\n";
}

// Keeps the protocol lines in their order and drops the readable progress text that shares
// standard output, so the fixed indices below count protocol lines alone.
std::vector<std::string> pymsg_lines(const testing::ToolRun& run) {
  std::vector<std::string> out;
  for (const std::string& line : run.out_lines()) {
    if (line.rfind("PYMSG", 0) == 0) out.push_back(line);
  }
  return out;
}

TEST(SvgToPolygonE2E, JobsAnswerTheirResultLineAndExitCode) {
  TempDir hot;
  const fs::path job = hot.path() / "queued" / "작업1";
  fs::create_directories(job / "derived" / "svg");
  for (const char* name : {"hole", "arc_flags"}) {
    fs::copy_file(kFixtures / (std::string(name) + ".svg"), job / "derived/svg" / (std::string(name) + ".svg"));
  }
  // A third SVG with the _flattened suffix lies beside the two sources. It must be left out:
  // num_total stays 2 and no hole_flattened.json appears.
  fs::copy_file(kFixtures / "square.svg", job / "derived/svg/hole_flattened.svg");
  const fs::path empty_job = hot.path() / "queued" / "empty";
  fs::create_directories(empty_job / "derived" / "svg");
  // Its only SVG holds a polygon and no path: every file fails.
  const fs::path flat_job = hot.path() / "queued" / "flat";
  hot.write("queued/flat/derived/svg/only.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
            "<polygon points=\"0,0 10,0 10,10\"/></svg>");

  // All three requests are handed to one daemon run. The process status is 0 although two jobs
  // fail, because a job's failure shows only in its own closing line.
  const testing::ToolRun run = run_tool(
      {"daemon"}, request("r1", job, "3") + request("r2", empty_job, 50) + request("r3", flat_job, 50));
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = pymsg_lines(run);
  // One ready line plus a result and a closing line for each of three jobs: 1 + 3 × 2 = 7. This
  // must be an ASSERT, since the code below indexes up to lines[6].
  ASSERT_EQ(lines.size(), 7u) << run.out;
  EXPECT_EQ(lines[0], "PYMSG{\"_daemon\": \"ready\"}");

  // Two files run in worker processes; the one result line carries the request id.
  const Json r1 = Json::parse(lines[1].substr(5));
  EXPECT_EQ(r1["type"], "polygon_result");
  EXPECT_EQ(r1["job_id"], "작업1");
  EXPECT_EQ(r1["ok"], true);
  EXPECT_EQ(r1["num_total"], 2);
  EXPECT_EQ(r1["num_converted"], 2);
  EXPECT_EQ(r1["num_samples"], 50);  // fewer than five samples fall back to 50
  EXPECT_EQ(r1["req_id"], "r1");
  EXPECT_NE(lines[1].find("\"job_id\": \"작업1\""), std::string::npos);  // non-ASCII as itself
  EXPECT_EQ(lines[2], "PYMSG{\"req_id\": \"r1\", \"_done\": true, \"exit_code\": 0}");

  const Json hole = Json::parse(read_file(job / "derived/polygon/hole.json"));
  EXPECT_EQ(hole["polygons"].size(), 1u);  // the outline alone, without its holes
  EXPECT_EQ(hole["metadata"]["source"], (job / "derived/svg/hole.svg").string());
  EXPECT_FALSE(fs::exists(job / "derived/polygon/hole_flattened.json"));

  // The whole line is compared as text, which also pins key order and spacing, with req_id
  // appended last.
  EXPECT_EQ(lines[3], "PYMSG{\"type\": \"polygon_result\", \"job_id\": \"empty\", \"ok\": false, \"queued_dir\": \"" +
                          empty_job.string() + "\", \"error\": \"No SVG files found\", \"req_id\": \"r2\"}");
  EXPECT_EQ(lines[4], "PYMSG{\"req_id\": \"r2\", \"_done\": true, \"exit_code\": 1}");
  // This message has no PYMSG prefix, so it is searched for in the raw output.
  EXPECT_NE(run.out.find("  ✗ SVG 파일 없음: " + (empty_job / "derived/svg").string()), std::string::npos);

  const Json r3 = Json::parse(lines[5].substr(5));
  EXPECT_EQ(r3["ok"], false);
  EXPECT_EQ(r3["num_converted"], 0);
  // Unlike the empty job, this one had a file to try, but with nothing converted the result omits
  // the polygon_files key altogether.
  EXPECT_FALSE(r3.contains("polygon_files"));
  EXPECT_EQ(lines[6], "PYMSG{\"req_id\": \"r3\", \"_done\": true, \"exit_code\": 1}");
}

}  // namespace
}  // namespace quorvane
