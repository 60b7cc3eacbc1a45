// remove_background_image_bulk through the daemon, with a tiny real model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

TEST(RemoveBackgroundE2E, DaemonWritesCutOutsAndLines) {
  TempDir hot;
  TempDir models;
  std::string cmd = "/usr/bin/python3 " QV_SOURCE_DIR
                    "/tests/mods/remove_background/make_tiny_model.py " +
                    (models.path() / "u2net.onnx").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  cv::Mat img(48, 48, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::circle(img, {24, 24}, 12, cv::Scalar(10, 10, 10), cv::FILLED);
  fs::create_directories(hot.path() / "queued/a");
  cv::imwrite((hot.path() / "queued/a/original.jpg").string(), img);

  std::string request = "{\"req_id\": \"r9\", \"args\": {\"type\": \"remove_background_image_bulk\", "
                        "\"hotfolder\": \"" + hot.path().string() + "\", \"job_ids\": [\"a\", \"b\"]}}\n";
  ToolRun run = run_tool({"daemon"}, request, {}, {"U2NET_HOME=" + models.path().string()});
  EXPECT_EQ(run.status, 0);
  auto lines = run.out_lines();
  ASSERT_EQ(lines.size(), 5u) << run.out << run.err;
  EXPECT_EQ(lines[1],
            "PYMSG{\"ok\": false, \"job_id\": \"b\", \"error_type\": \"unknown\", \"model\": \"\", "
            "\"error\": \"original image not found in " + (hot.path() / "queued/b").string() +
                "\", \"req_id\": \"r9\"}");
  EXPECT_EQ(lines[2], "PYMSG{\"ok\": true, \"job_id\": \"a\", \"req_id\": \"r9\"}");
  EXPECT_TRUE(lines[3].starts_with("{\"event\": \"remove_background_done\", \"results\": [")) << lines[3];
  EXPECT_EQ(lines[4], "PYMSG{\"req_id\": \"r9\", \"_done\": true, \"exit_code\": 1}");

  cv::Mat cut = cv::imread((hot.path() / "queued/a/derived/rembg/original_rembg.png").string(),
                           cv::IMREAD_UNCHANGED);
  ASSERT_EQ(cut.type(), CV_8UC4);
  EXPECT_EQ(cut.at<cv::Vec4b>(1, 1)[3], 0);
  EXPECT_EQ(cut.at<cv::Vec4b>(24, 24)[3], 255);
}

TEST(DiagnosticSwitches, ReportsOnStandardErrorOnly) {
  ToolRun rembg = run_tool({"daemon", "--debug-rembg", "--debug-download"});
  EXPECT_EQ(rembg.status, 0);
  EXPECT_EQ(rembg.out, "");
  EXPECT_TRUE(rembg.err.starts_with("=== DEBUG REMBG IMPORT ===\n")) << rembg.err;
  EXPECT_TRUE(rembg.err.ends_with("=== END DEBUG ===\n"));
  EXPECT_NE(rembg.err.find(" exists=False\n"), std::string::npos);
  EXPECT_NE(rembg.err.find("[1] Loading onnxruntime.dll"), std::string::npos);
  EXPECT_NE(rembg.err.find("[4] Loading"), std::string::npos);

  // Nothing listens on port 9 of the loopback: both network checks fail.
  TempDir models;
  ToolRun download = run_tool({"-j", "--debug-download"}, "", {},
                              {"QUORVANE_MODEL_PROBE_URL=http://127.0.0.1:9",
                               "QUORVANE_MODEL_BASE_URL=http://127.0.0.1:9",
                               "U2NET_HOME=" + models.path().string()});
  EXPECT_EQ(download.status, 0);
  EXPECT_EQ(download.out, "");
  EXPECT_TRUE(download.err.starts_with("=== DEBUG MODEL DOWNLOAD ===\n")) << download.err;
  EXPECT_NE(download.err.find("[HTTPS] HEAD http://127.0.0.1:9 ...\n  FAIL: "), std::string::npos);
  EXPECT_NE(download.err.find("[ssl] default ca file: "), std::string::npos);
  EXPECT_TRUE(download.err.ends_with("=== END DEBUG ===\n"));
}

}  // namespace
}  // namespace quorvane::testing
