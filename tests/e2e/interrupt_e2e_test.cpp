// The console interrupt during a long request: the process ends at once with
// its trace and status 1, and the request gets no closing line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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

// SIGINT or SIGTERM while the cut-line workers are in the middle of their
// files (each write into a temporary held back for a while): the daemon ends
// promptly, the stopped workers remove their temporaries and the older files
// stay as they were. A worker that ignores the stop is killed; what it was
// writing is removed after it.
TEST(Interrupt, StoppedCutLineWorkersLeaveNoTemporaryFile) {
#ifndef QV_FULL_DISK_PRELOAD
  GTEST_SKIP() << "a sanitizer build cannot preload the slow writes";
#else
  struct Case {
    int sig;
    bool workers_ignore_sigterm;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.workers_ignore_sigterm ? " workers ignore SIGTERM" : ""));
    TempDir hot;
    std::vector<std::string> jobs;
    for (int i = 0; i < 3; ++i) {
      const std::string id = "job" + std::to_string(i);
      const fs::path png = hot.path() / "queued" / id / "derived/rembg/original_rembg.png";
      fs::create_directories(png.parent_path());
      cv::Mat img(300, 300, CV_8UC4, cv::Scalar(0, 0, 0, 0));
      cv::circle(img, {150, 150}, 110, cv::Scalar(30, 60, 200, 255), cv::FILLED);
      cv::imwrite(png.string(), img);
      std::ofstream(hot.path() / "queued" / id / "original.pdf") << "older " << id;
      jobs.push_back("{\"job_id\": \"" + id + "\"}");
    }
    auto temporaries = [&] {
      // Workers create and remove files while this walks: a walk that met a
      // vanishing entry is made again rather than failing the test.
      for (;;) {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(hot.path(), ec), end; !ec && it != end; it.increment(ec)) {
          const std::string n = it->path().filename().string();
          if (n.starts_with(".") && n.find(".tmp-") != std::string::npos) found.push_back(it->path().string());
        }
        if (!ec) return found;
      }
    };
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + QV_FULL_DISK_PRELOAD, "QV_SLOW_WRITE_MS=4000"};
    if (c.workers_ignore_sigterm) env.push_back("QV_IGNORE_SIGTERM=1");
    RunningTool tool({"daemon"}, env);
    tool.send("{\"req_id\": \"c\", \"cmd\": \"convert\", \"args\": {\"type\": \"creating_cutting_line\", "
              "\"hotfolder\": \"" + hot.path().string() + "\", \"jobs\": [" + jobs[0] + ", " + jobs[1] + ", " + jobs[2] +
              "], \"option\": {\"create_pdf\": true, \"target_size_mm\": 40}, \"num_workers\": 2}}");
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (temporaries().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(temporaries().empty()) << tool.err();
    tool.signal(c.sig);
    // Generous for a loaded machine; a daemon that ignores the signal never ends.
    const int status = tool.wait_exit(10s);
    ASSERT_NE(status, -1) << "still running ten seconds after the signal\n" << tool.err();
    // The streams end with the last process that shares them: every worker
    // is gone, and so is every chance to remove a temporary.
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    for (int i = 0; i < 3; ++i) {
      const fs::path pdf = hot.path() / "queued" / ("job" + std::to_string(i)) / "original.pdf";
      EXPECT_EQ(read_file(pdf), "older job" + std::to_string(i));
    }
  }
#endif
}

}  // namespace
}  // namespace quorvane::testing
