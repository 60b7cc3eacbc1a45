// sticker_full_pipeline through the daemon: a tiny real model for the
// background removal, the real cut-line workers for the cut lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tiny_model.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// imwrite picks the format from the extension, so a .jpg path gives a real JPEG. The ASSERT leaves
// only this helper, not the calling test, which would go on without the image.
void write_disc(const fs::path& path, bool with_disc = true) {
  cv::Mat img(160, 160, CV_8UC3, cv::Scalar(255, 255, 255));
  if (with_disc) cv::circle(img, {80, 80}, 50, cv::Scalar(20, 20, 20), cv::FILLED);
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(cv::imwrite(path.string(), img));
}

TEST(StickerPipelineE2E, DaemonRunsBothPhases) {
  TempDir hot;
  TempDir models;
  ASSERT_EQ(make_tiny_model(models.path() / "u2net.onnx"), 0);

  write_disc(hot.path() / "queued/a/original.png");
  write_disc(hot.path() / "queued/b/original.jpg");
  // Job c names its image directly, and an old blank cut-out lies where the
  // cut-line step reads: the step must read this run's cut-out instead.
  write_disc(hot.path() / "queued/c/Photo.png");
  {
    // This old cut-out is fully transparent, so reading it would give no outline and job c would
    // fail its cut-line check below. This run's cut-out gets another name, Photo_rembg.png, after
    // the source image.
    cv::Mat blank(160, 160, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    fs::create_directories(hot.path() / "queued/c/derived/rembg");
    cv::imwrite((hot.path() / "queued/c/derived/rembg/original_rembg.png").string(), blank);
  }
  write_disc(hot.path() / "queued/w/original.png", false);

  // Job a is listed twice on purpose: the second entry must be skipped, leaving three jobs. A
  // target of 20 mm for 160 px gives 160 / 20 x 25.4 = 203.2 dpi, the figure in the warning
  // expected below.
  Json first = {{"req_id", "s1"},
                {"args",
                 {{"type", "sticker_full_pipeline"},
                  {"hotfolder", hot.path().string()},
                  {"jobs", Json::array({{{"job_id", "a"}},
                                        {{"job_id", "b"}},
                                        {{"job_id", "c"},
                                         {"folder_path", (hot.path() / "queued/c").string()},
                                         {"file_name", "Photo.png"}},
                                        {{"job_id", "a"}}})},
                  {"cutline_option", {{"create_pdf", true}, {"target_size_mm", 20}}},
                  {"kiss_cut_option", {{"enabled", true}, {"spot_color_name", "Kiss"}}}}}};
  // Background removal succeeds on a blank image, but it leaves no outline.
  Json second = {{"req_id", "s2"},
                 {"args",
                  {{"type", "sticker_full_pipeline"},
                   {"hotfolder", hot.path().string()},
                   {"jobs", Json::array({{{"job_id", "w"}}})}}}};
  // Both requests go to one daemon process, one per line, so the failure in s2 must leave the
  // answers to s1 untouched.
  std::string input = to_json(first) + "\n" + to_json(second) + "\n";
  ToolRun run = run_tool({"daemon"}, input, {}, {"U2NET_HOME=" + models.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;

  std::vector<Json> lines;
  for (const std::string& line : run.out_lines()) {
    // Stricter than a filter: a stray print on stdout fails the test, because the host reads this
    // stream as messages.
    ASSERT_TRUE(line.starts_with("PYMSG{")) << line;
    lines.push_back(Json::parse(line.substr(5)));
  }
  // One ready line, two phases for each of three jobs, the done line of s1, two phases for w, and
  // the done line of s2: 11 in all. This has to be an ASSERT, as the fixed indexes below run up to
  // 10.
  ASSERT_EQ(lines.size(), 1u + 6 + 1 + 2 + 1) << run.out << run.err;
  EXPECT_EQ(lines[0], (Json{{"_daemon", "ready"}}));

  // The order of jobs within a phase is left open, hence the maps by job id. What is fixed is that
  // all three removals are reported before the first cut line.
  std::map<std::string, Json> rembg, cutline;
  for (std::size_t i = 1; i <= 6; ++i) {
    const Json& l = lines[i];
    EXPECT_EQ(l["req_id"], "s1");
    (l["phase"] == "rembg" ? rembg : cutline)[l["job_id"].get<std::string>()] = l;
    if (i <= 3) {
      EXPECT_EQ(l["phase"], "rembg") << l;
    }
  }
  for (const char* id : {"a", "b", "c"}) {
    SCOPED_TRACE(id);
    // Compares the whole object, so an extra key such as a warning would fail too.
    EXPECT_EQ(rembg[id], (Json{{"ok", true}, {"job_id", id}, {"phase", "rembg"}, {"req_id", "s1"}}));
    ASSERT_TRUE(cutline.contains(id)) << run.out;
    EXPECT_EQ(cutline[id]["ok"], true) << cutline[id];
    // 160 px cannot give 300 dpi over 20 mm.
    EXPECT_EQ(cutline[id]["dpi_warning"], "해상도 부족: 203dpi (권장 300dpi)");
    EXPECT_TRUE(cutline[id]["pdf_size_mm"].is_array());
    fs::path job = hot.path() / "queued" / id;
    EXPECT_TRUE(fs::exists(job / "derived/svg" / (std::string(id) + ".svg")));
    EXPECT_TRUE(fs::exists(job / "derived/svg" / (std::string(id) + "_flattened.svg")));
    // The SVG files are named after the job id, but the PDF is original.pdf even for job c, whose
    // image is Photo.png.
    EXPECT_TRUE(fs::exists(job / "original.pdf"));
  }
  EXPECT_TRUE(fs::exists(hot.path() / "queued/a/derived/rembg/original_rembg.png"));
  EXPECT_TRUE(fs::exists(hot.path() / "queued/c/derived/rembg/Photo_rembg.png"));
  // IMREAD_UNCHANGED keeps the alpha channel; the default mode would drop it to three channels,
  // and the Vec4b reads below need four.
  cv::Mat cut = cv::imread((hot.path() / "queued/a/derived/rembg/original_rembg.png").string(),
                           cv::IMREAD_UNCHANGED);
  // Also stops the test when the file could not be read, since an empty Mat does not have this
  // type.
  ASSERT_EQ(cut.type(), CV_8UC4);
  // The corner lies far outside the disc of radius 50 around (80, 80), so it must be transparent,
  // while the centre must stay fully opaque.
  EXPECT_EQ(cut.at<cv::Vec4b>(2, 2)[3], 0);
  EXPECT_EQ(cut.at<cv::Vec4b>(80, 80)[3], 255);
  EXPECT_EQ(lines[7], (Json{{"req_id", "s1"}, {"_done", true}, {"exit_code", 0}}));

  EXPECT_EQ(lines[8], (Json{{"ok", true}, {"job_id", "w"}, {"phase", "rembg"}, {"req_id", "s2"}}));
  EXPECT_EQ(lines[9]["phase"], "cutline");
  // Only the cut-line phase of w fails, which is enough to turn the exit_code of s2 to 1, while
  // the daemon itself still ends with 0.
  EXPECT_EQ(lines[9]["ok"], false);
  EXPECT_EQ(lines[10], (Json{{"req_id", "s2"}, {"_done", true}, {"exit_code", 1}}));

  EXPECT_NE(run.err.find("[sticker_pipeline:rembg] duplicate job_id skipped: a\n"), std::string::npos);
  // The request sets no kiss-cut offset, so 2.0 mm here is the default.
  EXPECT_NE(run.err.find("[sticker_pipeline:cutline] Kiss-cut ON: offset=2.0mm\n"), std::string::npos);
  // The total is 3, not 4: the skipped duplicate is not counted.
  EXPECT_NE(run.err.find("[sticker_pipeline] cutline done: 3/3 success\n"), std::string::npos);
  EXPECT_NE(run.err.find("[sticker_pipeline] cutline done: 0/1 success\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::testing
