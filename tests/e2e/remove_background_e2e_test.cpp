// remove_background_image_bulk through the daemon, with a tiny real model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/temp_dir.hpp"
#include "tests/support/tiny_model.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Runs bulk background removal through the daemon and checks the answer lines and the cut-out
// files, then the behaviour when the model cannot be fetched, and last the two diagnostic
// switches. Jobs are folders below queued in a temporary hot folder, and results land in
// derived/rembg of the same job. Environment variables steer the model: U2NET_HOME points to a
// temporary folder and the download address to a loopback port where nothing listens. A test
// therefore decides by filling or not filling that folder whether the model loads.
TEST(RemoveBackgroundE2E, DaemonWritesCutOutsAndLines) {
  TempDir hot;
  TempDir models;
  // The request names no model, so the file must carry the name of the default one, u2net.
  ASSERT_EQ(make_tiny_model(models.path() / "u2net.onnx"), 0);

  // An opaque image, one already cut out, a missing original, an unreadable file.
  cv::Mat img(48, 48, CV_8UC3, cv::Scalar(255, 255, 255));
  // The disc has radius 12 around (24, 24), so the alpha checks at the end take (24, 24) as
  // foreground and (1, 1) as background.
  cv::circle(img, {24, 24}, 12, cv::Scalar(10, 10, 10), cv::FILLED);
  // No folder is made for job b, which is the missing original.
  fs::create_directories(hot.path() / "queued/a");
  cv::imwrite((hot.path() / "queued/a/original.jpg").string(), img);
  fs::create_directories(hot.path() / "queued/c");
  // Every pixel has alpha 0, so the image is 100 percent transparent and passes the request's
  // threshold of 50.
  cv::imwrite((hot.path() / "queued/c/original.png").string(),
              cv::Mat(16, 16, CV_8UC4, cv::Scalar(0, 0, 0, 0)));
  hot.write("queued/d/original.png", "not an image");

  std::string request = "{\"req_id\": \"r9\", \"args\": {\"type\": \"remove_background_image_bulk\", "
                        "\"hotfolder\": \"" + hot.path().string() +
                        "\", \"job_ids\": [\"a\", \"b\", \"c\", \"d\"], \"skip_rembg_alpha_percent\": 50}}\n";
  // A model placed in the model folder works without a network: nothing
  // listens at the download address, and no download line appears.
  ToolRun run = run_tool({"daemon"}, request, {},
                         {"U2NET_HOME=" + models.path().string(), "QUORVANE_MODEL_BASE_URL=http://127.0.0.1:9"});
  EXPECT_EQ(run.status, 0);
  auto lines = run.out_lines();
  // Seven lines are the first line, the one for b, three for the other jobs, the summary and the
  // closing line. A download message would break the count.
  ASSERT_EQ(lines.size(), 7u) << run.out << run.err;
  // The missing original has a fixed place ahead of the other jobs, so it is checked before the
  // sorting.
  EXPECT_EQ(lines[1],
            "PYMSG{\"ok\": false, \"job_id\": \"b\", \"error_type\": \"unknown\", \"model\": \"\", "
            "\"error\": \"original image not found in " + (hot.path() / "queued/b").string() +
                "\", \"req_id\": \"r9\"}");
  // The jobs' lines come in the order they finish.
  std::vector<std::string> job_lines(lines.begin() + 2, lines.begin() + 5);
  // Sorting makes the indexes stable: "false" comes before "true", then a before c, which gives d,
  // a, c.
  std::sort(job_lines.begin(), job_lines.end());
  // Refused before the model is touched: no model in the line.
  EXPECT_EQ(job_lines[0], "PYMSG{\"ok\": false, \"job_id\": \"d\", \"error_type\": \"image_error\", "
                          "\"model\": \"\", \"error\": \"Cannot load image: " +
                              (hot.path() / "queued/d/original.png").string() +
                              " (not a PNG/JPEG/WebP/TIFF/BMP image)\", \"req_id\": \"r9\"}");
  EXPECT_EQ(job_lines[1], "PYMSG{\"ok\": true, \"job_id\": \"a\", \"req_id\": \"r9\"}");
  EXPECT_EQ(job_lines[2], "PYMSG{\"ok\": true, \"job_id\": \"c\", \"req_id\": \"r9\"}");
  EXPECT_TRUE(lines[5].starts_with("{\"event\": \"remove_background_done\", \"results\": [")) << lines[5];
  // The skip shows in the summary; the job's own line is a plain success.
  EXPECT_NE(lines[5].find("\"model\": \"skipped_alpha\""), std::string::npos);
  // One failed job is enough for exit code 1 here, even though a and c succeeded, while the daemon
  // process itself ends with 0.
  EXPECT_EQ(lines[6], "PYMSG{\"req_id\": \"r9\", \"_done\": true, \"exit_code\": 1}");

  cv::Mat cut = cv::imread((hot.path() / "queued/a/derived/rembg/original_rembg.png").string(),
                           cv::IMREAD_UNCHANGED);
  // The alpha channel survives reading only with IMREAD_UNCHANGED, and the Vec4b access below
  // needs four channels.
  ASSERT_EQ(cut.type(), CV_8UC4);
  EXPECT_EQ(cut.at<cv::Vec4b>(1, 1)[3], 0);
  EXPECT_EQ(cut.at<cv::Vec4b>(24, 24)[3], 255);
  // A skipped job still gets its output file, so later steps find it at the usual place.
  EXPECT_TRUE(fs::exists(hot.path() / "queued/c/derived/rembg/original_rembg.png"));
  EXPECT_FALSE(fs::exists(hot.path() / "queued/d/derived/rembg/original_rembg.png"));
}

TEST(RemoveBackgroundE2E, FailedModelDownloadIsTriedAgainByTheNextRequest) {
  TempDir hot;
  TempDir models;
  fs::create_directories(hot.path() / "queued/a");
  cv::imwrite((hot.path() / "queued/a/original.png").string(),
              cv::Mat(8, 8, CV_8UC3, cv::Scalar(255, 255, 255)));
  std::string request = "{\"req_id\": \"R\", \"args\": {\"type\": \"remove_background_image_bulk\", "
                        "\"hotfolder\": \"" + hot.path().string() + "\", \"job_id\": \"a\"}}\n";
  // Nothing listens on port 9 of the loopback: every download fails.
  ToolRun run = run_tool({"daemon"}, request + request, {},
                         {"U2NET_HOME=" + models.path().string(),
                          "QUORVANE_MODEL_BASE_URL=http://127.0.0.1:9"});
  // The same request went in twice to one process, so a failure remembered in memory would show in
  // the second half.
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> kinds;
  for (const std::string& line : run.out_lines()) {
    if (line.find("\"event\": \"model_download_start\"") != std::string::npos) kinds.push_back("start");
    if (line.find("\"event\": \"model_download_error\"") != std::string::npos) kinds.push_back("error");
    // The prefix is needed besides the job id, because other kinds of line may mention the job
    // too.
    if (line.find("\"job_id\": \"a\"") != std::string::npos && line.starts_with("PYMSG{\"ok\"")) {
      EXPECT_EQ(line, "PYMSG{\"ok\": false, \"job_id\": \"a\", \"error_type\": \"model_failed\", "
                      "\"model\": \"u2net\", \"error\": \"모델 'u2net' 로드 실패: download of "
                      "http://127.0.0.1:9/u2net.onnx failed: Couldn't connect to server\", \"req_id\": \"R\"}");
      kinds.push_back("job");
    }
    if (line.find("\"_done\": true") != std::string::npos) {
      EXPECT_EQ(line, "PYMSG{\"req_id\": \"R\", \"_done\": true, \"exit_code\": 1}");
      kinds.push_back("done");
    }
  }
  // The second half must repeat the first: a missing second start would mean that the failed
  // download was not tried again.
  EXPECT_EQ(kinds, (std::vector<std::string>{"start", "error", "job", "done", "start", "error", "job",
                                             "done"}))
      << run.out << run.err;
  // Neither the model nor a partial file may stay behind, or a later request could take it for a
  // finished download.
  EXPECT_FALSE(fs::exists(models.path() / "u2net.onnx"));
  EXPECT_FALSE(fs::exists(models.path() / "u2net.onnx.part"));
}

TEST(DiagnosticSwitches, ReportsOnStandardErrorOnly) {
  ToolRun rembg = run_tool({"daemon", "--debug-rembg", "--debug-download"});
  EXPECT_EQ(rembg.status, 0);
  // Standard output carries the answer lines in daemon mode, so the report must leave it empty.
  EXPECT_EQ(rembg.out, "");
  EXPECT_TRUE(rembg.err.starts_with("=== DEBUG REMBG IMPORT ===\n")) << rembg.err;
  EXPECT_TRUE(rembg.err.ends_with("=== END DEBUG ===\n"));
  EXPECT_NE(rembg.err.find(" exists=False\n"), std::string::npos);
  EXPECT_NE(rembg.err.find("[1] Loading onnxruntime.dll"), std::string::npos);
  EXPECT_NE(rembg.err.find("[4] Loading"), std::string::npos);

  // Nothing listens on port 9 of the loopback: both network checks fail.
  TempDir models;
  // The switch stands where -j would have its JSON value and must still be recognised as a switch.
  ToolRun download = run_tool({"-j", "--debug-download"}, "", {},
                              {"QUORVANE_MODEL_PROBE_URL=http://127.0.0.1:9",
                               "QUORVANE_MODEL_BASE_URL=http://127.0.0.1:9",
                               "U2NET_HOME=" + models.path().string()});
  // The report ends with 0 although its checks fail; the failures are told in the text alone.
  EXPECT_EQ(download.status, 0);
  EXPECT_EQ(download.out, "");
  EXPECT_TRUE(download.err.starts_with("=== DEBUG MODEL DOWNLOAD ===\n")) << download.err;
  EXPECT_NE(download.err.find("[HTTPS] HEAD http://127.0.0.1:9 ...\n  FAIL: "), std::string::npos);
  EXPECT_NE(download.err.find("[ssl] default ca file: "), std::string::npos);
  EXPECT_TRUE(download.err.ends_with("=== END DEBUG ===\n"));
}

}  // namespace
}  // namespace quorvane::testing
