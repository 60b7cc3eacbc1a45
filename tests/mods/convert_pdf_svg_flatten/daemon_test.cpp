// The conversion type driven through the built program, as the host drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "tests/mods/convert_pdf_svg_flatten/hot_folder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::convert_pdf_svg_flatten {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::read_file;
using testing::run_tool;
using testing::square_svg;
using testing::TempDir;
using testing::write_job_file;

// One request as a single line of JSON; the line feed at the end closes it. The id comes back in
// the lines that answer this request, and offset is the only setting given besides the folder.
std::string request(const std::string& id, const fs::path& hot, double offset) {
  Json args = Json::object();
  args["type"] = "convert_pdf_svg_flatten";
  args["hotfolder"] = hot.string();
  args["offset"] = offset;
  Json req = Json::object();
  req["req_id"] = id;
  req["cmd"] = "convert";
  req["args"] = args;
  return to_json(req) + "\n";
}

// Five job folders: two that convert, one with its result already present, one without an SVG
// folder and one whose SVG is broken off. Each kind must be counted or passed over in its own way.
TEST(FlattenDaemon, HotFolderEndToEnd) {
  TempDir hot;
  const fs::path a = write_job_file(hot, "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef.svg",
                                    square_svg(10));
  const fs::path b = write_job_file(hot, "fedcba9876543210fedcba9876543210", "fedcba9876543210fedcba9876543210.svg",
                                    square_svg(10));
  const fs::path done = write_job_file(hot, "job3", "job3.svg", square_svg(10));
  write_job_file(hot, "job3", "job3_flattened.svg", square_svg(10));  // already flattened
  hot.write("queued/job4/original.pdf", "%PDF-1.4");                 // no derived/svg
  write_job_file(hot, "job5", "job5.svg", "<svg><path d=");            // malformed

  // The status belongs to the program as a whole. The result of the request itself is the
  // exit_code in the closing line on standard output.
  const auto run = run_tool({"daemon"}, request("r1", hot.path(), 1.0));
  ASSERT_EQ(run.status, 0) << run.err;
  if (run.err.find("is not available in this build") != std::string::npos) {
    GTEST_SKIP() << "the convert_pdf_svg_flatten handler is not built yet";
  }

  std::vector<std::string> results;
  for (const auto& line : run.out_lines()) {
    // Matches only lines that start with the input_file field, which leaves out the closing line
    // with _done.
    if (line.rfind("PYMSG{\"input_file\"", 0) == 0) results.push_back(line);
  }
  // The exact line for one converted file. The offset is printed as 1.0, not 1, and req_id comes
  // after the fields of the record.
  auto record = [](const fs::path& src) {
    const std::string stem = src.stem().string();
    return "PYMSG{\"input_file\": \"" + src.string() + "\", \"output_file\": \"" +
           (src.parent_path() / (stem + "_flattened.svg")).string() + "\", \"filename\": \"" + stem +
           ".svg\", \"output_filename\": \"" + stem +
           "_flattened.svg\", \"path_count\": 1, \"polygon_count\": 1, \"offset\": 1.0, \"status\": \"success\", "
           "\"req_id\": \"r1\"}";
  };
  // The files may be reported in either order, so the lines are sorted first. Both paths share the
  // same beginning, which leaves the job ids to decide: 0123... comes before fedc...
  std::sort(results.begin(), results.end());
  EXPECT_THAT(results, ElementsAre(record(a), record(b)));

  const auto lines = run.out_lines();
  // Three files are counted: the two good ones and the malformed one. The finished job3 and job4
  // without an SVG are not part of the total. One failed file does not fail the request, so its
  // exit_code is still 0.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "완료: 2/3 파일 처리 성공"), lines.end()) << run.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "실패: 1개 파일"), lines.end());
  EXPECT_EQ(lines.back(), "PYMSG{\"req_id\": \"r1\", \"_done\": true, \"exit_code\": 0}");
  EXPECT_THAT(run.err, HasSubstr("[convert:svg_flatten] 완료!"));

  const std::string flat = read_file(a.parent_path() / (a.stem().string() + "_flattened.svg"));
  EXPECT_THAT(flat, HasSubstr("<metadata><pdf width=\"10\" height=\"10\"/></metadata>"));
  // With an offset of 1.0 the square of side 10 grows by about 1 on every side, from 0 and 10 to
  // roughly -1 and 11. The digits are compared as text, so a different order of the floating-point
  // steps may change them and fail the test.
  EXPECT_THAT(flat, HasSubstr("<polygon id=\"cut\" fill=\"none\" points=\"-0.9999999999999998,-0.9999999999999998 "
                              "11.0,-0.9999999999999998 11.0,11.0 -0.9999999999999998,11.0\"/>"));
  // The twin that was already there is left alone.
  EXPECT_EQ(read_file(done.parent_path() / "job3_flattened.svg"), square_svg(10));
}

// A folder that isn't there fails the request, not the program: exit_code is 1 while the process
// still ends with status 0.
TEST(FlattenDaemon, MissingHotFolderAnswersFailure) {
  TempDir hot;
  const auto run = run_tool({"daemon"}, request("r2", hot.path() / "missing", 0.01));
  ASSERT_EQ(run.status, 0) << run.err;
  if (run.err.find("is not available in this build") != std::string::npos) {
    GTEST_SKIP() << "the convert_pdf_svg_flatten handler is not built yet";
  }
  const auto lines = run.out_lines();
  // The missing folder is reported in the same words as finding no SVG files, and on standard
  // output; the handler's own failure line goes to standard error.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "오류: SVG 파일을 찾을 수 없습니다."), lines.end());
  EXPECT_EQ(lines.back(), "PYMSG{\"req_id\": \"r2\", \"_done\": true, \"exit_code\": 1}");
  EXPECT_THAT(run.err, HasSubstr("[convert:svg_flatten] 실패!"));
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg_flatten
