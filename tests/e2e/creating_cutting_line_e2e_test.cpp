// creating_cutting_line through the daemon over a temporary hot folder.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// A background-free cut-out: an opaque disc on a transparent square.
void write_cutout(const fs::path& hot, const std::string& id, int size) {
  // The path under the queue is where the command looks for a job's input, as the "Input file not
  // found" message for norembg below confirms.
  fs::path p = hot / "queued" / id / "derived/rembg/original_rembg.png";
  fs::create_directories(p.parent_path());
  cv::Mat img(size, size, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  // The colour is in BGRA order and its alpha of 255 makes the disc opaque. The radius is 3/8 of
  // the side, so an 800 px square holds a 300 px radius disc with 100 px of transparent margin on
  // each side.
  cv::circle(img, {size / 2, size / 2}, size * 3 / 8, cv::Scalar(30, 60, 200, 255), cv::FILLED);
  // A failed ASSERT here returns from this helper only; the calling test goes on and fails later
  // for want of the input.
  ASSERT_TRUE(cv::imwrite(p.string(), img));
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CreatingCuttingLineE2E, DaemonRunsTheJobsAndWritesTheirFiles) {
  TempDir hot;
  const fs::path h = hot.path();
  write_cutout(h, "good", 800);
  write_cutout(h, "lowres", 200);
  // The job folder exists but holds no cut-out, so this job fails on its missing input while the
  // others run.
  fs::create_directories(h / "queued/norembg");

  // The four entries cover a full-resolution job, one without input, one without an id and one of
  // low resolution. The worker count is sent as text and must still be read as 2.
  Json args = {{"type", "creating_cutting_line"},
               {"hotfolder", h.string()},
               {"jobs", Json::parse(R"([{"job_id": "good"}, {"job_id": "norembg"},
                                        {"note": "no id"}, {"job_id": "lowres"}])")},
               {"option", {{"create_pdf", true}, {"target_size_mm", 50}, {"offset_mm", 2}}},
               {"num_workers", "2"}};
  Json request = {{"req_id", "c1"}, {"args", args}};
  ToolRun run = run_tool({"daemon"}, request.dump() + "\n");
  // The daemon itself ends with 0 although the request fails; the request's own result is the
  // exit_code in its closing line.
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<std::string> lines = run.out_lines();
  ASSERT_EQ(lines.size(), 5u) << run.out << run.err;  // ready, 2 jobs, summary, closing
  // Two workers may finish in either order, so the job lines are sorted before they are compared.
  // The failed job has no line of its own here and appears only in the summary.
  std::vector<std::string> ok(lines.begin() + 1, lines.begin() + 3);
  std::sort(ok.begin(), ok.end());
  EXPECT_EQ(ok, (std::vector<std::string>{
                    "PYMSG{\"ok\": true, \"job_id\": \"good\", \"req_id\": \"c1\"}",
                    "PYMSG{\"ok\": true, \"job_id\": \"lowres\", \"req_id\": \"c1\"}"}));
  // The total is 3, not 4, because the entry without a job_id is dropped before the jobs are
  // counted.
  ASSERT_TRUE(lines[3].starts_with("PYMSG{\"success\": false, \"total\": 3, \"success_count\": 2, "
                                   "\"fail_count\": 1, \"results\": ["))
      << lines[3];
  EXPECT_EQ(lines[4], "PYMSG{\"req_id\": \"c1\", \"_done\": true, \"exit_code\": 1}");

  const fs::path q = h / "queued";
  const std::string missing = (q / "norembg/derived/rembg/original_rembg.png").string();
  // This count is taken before the entry without an id is dropped, so it reads 4 where the summary
  // says 3.
  EXPECT_TRUE(has(run.err, "[creating_cutline] processing 4 jobs\n"));
  EXPECT_TRUE(has(run.err, "  offset: 2.0mm\n"));
  EXPECT_TRUE(has(run.err, "[creating_cutline] using 2 workers\n"));
  EXPECT_TRUE(has(run.err, "[creating_cutline] ✓ good (PDF: " + (q / "good/original.pdf").string() + ")\n"));
  EXPECT_TRUE(has(run.err, "[creating_cutline] ✗ norembg: Input file not found: " + missing + "\n"));
  // The figures come from the whole image width, not the disc: 200 px over 50 mm is 200 / 50 ×
  // 25.4 = 101.6 dpi, and 200 px at 300 dpi covers 16.93 mm. The 800 px job reaches 406.4 dpi and
  // passes.
  EXPECT_TRUE(has(run.err, "[Cutline] DPI 경고: lowres - 50.0mm에 300dpi 필요하나 원본은 101.6dpi만 "
                           "가능 (최대 16.93mm). 낮은 해상도로 PDF 생성을 계속합니다.\n"))
      << run.err;
  EXPECT_TRUE(has(run.err, "[creating_cutline] completed: 2 success, 1 failed\n"));

  // Dropping the first five characters removes the PYMSG prefix and leaves plain JSON.
  Json summary = Json::parse(lines[3].substr(5)).at("results");
  for (const Json& r : summary) {
    if (r.at("job_id") == "norembg") {
      EXPECT_EQ(r.size(), 5u);
      EXPECT_EQ(r.at("error"), "Input file not found: " + missing);
    } else {
      EXPECT_EQ(r.at("success"), true) << r.dump();
      EXPECT_TRUE(r.contains("dpi_check"));
    }
  }

  for (const char* id : {"good", "lowres"}) {
    SCOPED_TRACE(id);
    const fs::path job = q / id;
    const std::string s = id;
    EXPECT_TRUE(fs::is_regular_file(job / "derived/svg" / (s + ".svg")));
    EXPECT_TRUE(fs::is_regular_file(job / "derived/svg" / (s + "_flattened.svg")));
    EXPECT_EQ(read_file(job / "original.pdf").substr(0, 5), "%PDF-");
    Json js = Json::parse(read_file(job / (s + ".json")));
    // Too low a resolution is a warning: the PDF is still made and the job counts as a success,
    // but its status records the difference.
    EXPECT_EQ(js.at("status"), s == "good" ? "success" : "success_dpi_warning");
    EXPECT_EQ(js.at("option").at("target_size_mm"), 50.0);
    EXPECT_EQ(js.at("result").at("pdf_output"), (job / "original.pdf").string());
    EXPECT_EQ(js.at("result").at("dpi_check").at("dpi_sufficient"), s == "good");
  }
  // A job that fails on its input must leave neither a status file nor an SVG folder behind.
  EXPECT_FALSE(fs::exists(q / "norembg/norembg.json"));
  EXPECT_FALSE(fs::exists(q / "norembg/derived/svg"));
}

TEST(CreatingCuttingLineE2E, RefusedRequestsAndUnsafeIds) {
  TempDir hot;
  write_cutout(hot.path(), "ok1", 120);
  struct Case {
    Json args;
    std::string err_part;
    // Expected in the closing line, not as the process status, which stays 0 in each case.
    int exit_code;
    std::size_t lines;  // standard-output lines, ready and closing included
  };
  // A request refused as a whole yields two lines, ready and closing. The last case yields four:
  // ready, the line of ok1, the summary and closing.
  const std::vector<Case> cases = {
      // A null hot folder passes the handler's text test and is refused by the entry.
      {{{"type", "creating_cutting_line"}, {"hotfolder", nullptr}, {"jobs", {{{"job_id", "a"}}}}},
       "[creating_cutline] error: 'hotfolder' required\n", 1, 2},
      {{{"type", "creating_cutting_line"}, {"hotfolder", hot.path().string()},
        {"jobs", Json::parse(R"([{"job_id": ""}, {"id": 1}])")}},
       "[creating_cutline] error: no valid jobs\n", 1, 2},
      // The request's profile path wins over the option's; an empty one leaves the option's.
      {{{"type", "creating_cutting_line"}, {"hotfolder", hot.path().string()},
        {"jobs", Json::parse(R"([{"job_id": null}])")},
        {"option", {{"create_pdf", true}, {"cmyk_icc_path", "/opt/a.icc"}, {"srgb_icc_path", "/opt/s.icc"}}},
        {"iccFilePath", "/req/c.icc"}, {"sRGBPath", ""}},
       "  CMYK ICC: /req/c.icc\n  sRGB ICC: /opt/s.icc\n[creating_cutline] error: no valid jobs\n", 1, 2},
      // An id that would leave the queue fails that job only.
      {{{"type", "creating_cutting_line"}, {"hotfolder", hot.path().string()},
        {"jobs", Json::parse(R"([{"job_id": "../../etc"}, {"job_id": "ok1"}])")}},
       "[creating_cutline] ✗ ../../etc: invalid job_id", 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json request = {{"req_id", "r"}, {"args", c.args}};
    // Each case gets a daemon of its own, so the error text searched below can only come from that
    // case.
    ToolRun run = run_tool({"daemon"}, request.dump() + "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(has(run.err, c.err_part)) << run.err;
    std::vector<std::string> lines = run.out_lines();
    // This must stop the test on a mismatch, since back() on an empty list is undefined.
    ASSERT_EQ(lines.size(), c.lines) << run.out;
    EXPECT_EQ(lines.back(), "PYMSG{\"req_id\": \"r\", \"_done\": true, \"exit_code\": " +
                                std::to_string(c.exit_code) + "}");
  }
}

}  // namespace
}  // namespace quorvane::testing
