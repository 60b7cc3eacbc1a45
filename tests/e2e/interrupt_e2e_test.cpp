// The console interrupt during a long request: the process ends at once with
// its trace and status 1, and the request gets no closing line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "tests/support/loopback_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool has_text(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// A background removal whose model download stalls (the server sends its
// head, then nothing; the stall limit is a minute), interrupted once the
// download has begun.
void interrupt_stalled_download(const std::vector<std::string>& words, bool daemon) {
  TempDir hot;
  TempDir models;
  fs::create_directories(hot.path() / "queued/a");
  cv::imwrite((hot.path() / "queued/a/original.png").string(), cv::Mat(8, 8, CV_8UC3, cv::Scalar(255, 255, 255)));
  LoopbackServer server(std::string(2'000'000, 'x'), false, /*stall=*/true);
  const std::string args = "{\"type\": \"remove_background_image_bulk\", \"hotfolder\": \"" +
                           hot.path().string() + "\", \"job_ids\": [\"a\", \"a\", \"a\"]}";
  std::vector<std::string> command = words;
  if (!daemon) command.insert(command.end(), {"-j", args});
  RunningTool tool(command, {"U2NET_HOME=" + models.path().string(), "QUORVANE_MODEL_BASE_URL=" + server.url()});
  if (daemon) tool.send("{\"req_id\": \"r1\", \"cmd\": \"convert\", \"args\": " + args + "}");
  ASSERT_TRUE(tool.wait_out([](const auto& lines) { return has_text(lines, "\"model_download_start\""); }))
      << tool.err();

  tool.signal(SIGINT);
  const int status = tool.wait_exit(2s);
  ASSERT_NE(status, -1) << "still running two seconds after the interrupt\n" << tool.err();
  EXPECT_EQ(status, 1);
  const std::vector<std::string> out = tool.out_lines();
  EXPECT_FALSE(has_text(out, "\"_done\"")) << out.back();
  EXPECT_FALSE(has_text(out, "remove_background_done"));
  EXPECT_FALSE(has_text(out, "model_download_error"));
  const std::string err = tool.err();
  EXPECT_TRUE(err.ends_with("Traceback (most recent call last):\nKeyboardInterrupt\n")) << err;
  EXPECT_EQ(err.find("[daemon] <<<"), std::string::npos);
  EXPECT_FALSE(fs::exists(models.path() / "u2net.onnx.part"));
}

TEST(Interrupt, EndsTheDaemonDuringAStalledModelDownload) { interrupt_stalled_download({"daemon"}, true); }

TEST(Interrupt, EndsAOneShotCommandDuringAStalledModelDownload) {
  interrupt_stalled_download({"convert"}, false);
}

}  // namespace
}  // namespace quorvane::testing
