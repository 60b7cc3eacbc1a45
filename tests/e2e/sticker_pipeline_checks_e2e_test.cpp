// sticker_full_pipeline through the daemon: images that can give no sticker
// are refused before the background-removal model is touched, and the art a
// cut line leaves outside reaches the host in the job's cut-line line.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tiny_model.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// The Mat's channel count decides whether the PNG has alpha: CV_8UC3 gives an opaque image,
// CV_8UC4 keeps its fourth channel. A failed encode is only recorded, and the test goes on with
// whatever bytes it got.
std::string png_of(const cv::Mat& img) {
  std::vector<uchar> buf;
  EXPECT_TRUE(cv::imencode(".png", img, buf));
  return std::string(buf.begin(), buf.end());
}

void put(const TempDir& dir, const fs::path& name, const std::string& bytes) { dir.write(name, bytes); }

// Skips output without the protocol prefix. The test for the prefix includes the opening brace,
// but substr(5) cuts just the five letters of PYMSG, so the brace stays and the rest parses as
// JSON.
std::vector<Json> result_lines(const ToolRun& run) {
  std::vector<Json> out;
  for (const std::string& line : run.out_lines()) {
    if (line.starts_with("PYMSG{")) out.push_back(Json::parse(line.substr(5)));
  }
  return out;
}

// Each job carries an id and nothing else, so the daemon has to find the image itself: the tests
// put it in the hot folder as original.png, under queued and the job's id.
Json pipeline_request(const fs::path& hot, const std::vector<std::string>& ids) {
  Json jobs = Json::array();
  for (const std::string& id : ids) jobs.push_back({{"job_id", id}});
  return {{"req_id", "p"},
          {"args",
           {{"type", "sticker_full_pipeline"},
            {"hotfolder", hot.string()},
            {"jobs", jobs},
            {"cutline_option", {{"create_pdf", true}, {"offset_mm", 2}}}}}};
}

TEST(StickerPipelineChecksE2E, UnusableImagesAreRefusedBeforeTheModel) {
  TempDir hot;
  TempDir models;
  // A model file that cannot load: any job that reached the model would fail
  // with the model's error instead of the image's.
  models.write("u2net.onnx", "not a model");
  const fs::path q = hot.path() / "queued";
  const std::string good = png_of(cv::Mat(40, 40, CV_8UC3, cv::Scalar(20, 20, 20)));
  std::string huge = good;
  // A PNG holds its width and height as big-endian 32-bit values in bytes 16 to 23. 0x2710 is
  // 10000 and 0x2711 is 10001, so the header claims 100010000 pixels, just over the limit, while
  // the data is still that of a 40 x 40 image. The explicit length 8 is needed because the literal
  // starts with a zero byte.
  huge.replace(16, 8, std::string("\x00\x00\x27\x10\x00\x00\x27\x11", 8));
  struct Case {
    std::string id;
    std::string bytes;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"tiny", png_of(cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0))), "image too small: 1 x 1 pixels (at least 3 x 3)"},
      {"cut", good.substr(0, good.size() / 2), "the PNG data cannot be decoded (truncated or damaged)"},
      {"clear", png_of(cv::Mat(40, 40, CV_8UC4, cv::Scalar(0, 0, 0, 0))),
       "the image has no opaque pixel (alpha at most 10 everywhere)"},
      {"huge", huge, "image too large: 10000 x 10001 pixels (limit 100000000)"},
      {"text", "plain text, named as an image", "not a PNG/JPEG/WebP/TIFF/BMP image"},
      // 180 bytes of TIFF writing its height twice (63235, then 3).
      {"tiff", read_file(QV_SOURCE_DIR "/fuzz/corpus/image_decode/regress_tiff_repeated_height_63235"),
       "image too large: 20000 x 63235 pixels (limit 100000000)"},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    put(hot, fs::path("queued") / c.id / "original.png", c.bytes);
    ids.push_back(c.id);
  }
  // All six jobs share one request, so a refused image must not keep the later ones from getting
  // their own answer.
  ToolRun run = run_tool({"daemon"}, to_json(pipeline_request(hot.path(), ids)) + "\n", {},
                         {"U2NET_HOME=" + models.path().string()});
  // The process ends with 0 even though its jobs fail; the failure shows in the request's own
  // exit_code, checked at the end.
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, Json> rembg;
  // The default "" matters: lines without a phase, such as the closing _done line, are passed over
  // instead of throwing.
  for (const Json& l : result_lines(run)) {
    if (l.value("phase", "") == "rembg") rembg[l["job_id"].get<std::string>()] = l;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Must come before the lookup below, since operator[] on the map would insert a null entry for
    // a job that gave no line.
    ASSERT_TRUE(rembg.count(c.id)) << run.out;
    const Json& l = rembg[c.id];
    EXPECT_EQ(l["ok"], false);
    EXPECT_EQ(l["error_type"], "image_error");
    EXPECT_EQ(l["error"], "Cannot load image: " + (q / c.id / "original.png").string() + " (" + c.why + ")");
  }
  // The Korean words mean "load failed". Their absence from stderr is the sign that the broken
  // model was not tried.
  EXPECT_EQ(run.err.find("로드 실패"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("\"_done\": true, \"exit_code\": 1}"), std::string::npos);
}

TEST(StickerPipelineChecksE2E, ArtLeftOutsideIsInTheCutlineLine) {
  TempDir hot;
  TempDir models;
  ASSERT_EQ(make_tiny_model(models.path() / "u2net.onnx"), 0);
  // Two dark discs on white: the model keeps both, the cut line the larger.
  cv::Mat img(160, 240, CV_8UC3, cv::Scalar(255, 255, 255));
  // The large disc spans x 20 to 120 and the small one 170 to 220, which leaves 50 px of white
  // between them, so they stay two separate shapes.
  cv::circle(img, {70, 80}, 50, cv::Scalar(20, 20, 20), cv::FILLED);
  cv::circle(img, {195, 80}, 25, cv::Scalar(20, 20, 20), cv::FILLED);
  put(hot, "queued/two/original.png", png_of(img));
  // The control job: the same large disc without the small one, so a warning on "two" can only
  // come from the second disc.
  cv::Mat one(160, 160, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::circle(one, {80, 80}, 50, cv::Scalar(20, 20, 20), cv::FILLED);
  put(hot, "queued/one/original.png", png_of(one));
  ToolRun run = run_tool({"daemon"}, to_json(pipeline_request(hot.path(), {"two", "one"})) + "\n", {},
                         {"U2NET_HOME=" + models.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, Json> cutline;
  for (const Json& l : result_lines(run)) {
    if (l.value("phase", "") == "cutline") cutline[l["job_id"].get<std::string>()] = l;
  }
  ASSERT_EQ(cutline.size(), 2u) << run.out << run.err;
  EXPECT_EQ(cutline["two"]["ok"], true);
  ASSERT_TRUE(cutline["two"].contains("warnings")) << cutline["two"];
  ASSERT_EQ(cutline["two"]["warnings"].size(), 1u) << cutline["two"];
  // Left-out art is a warning and the job stays ok. Just the start of the text is pinned, so the
  // details after it may change freely.
  EXPECT_TRUE(cutline["two"]["warnings"][0].get<std::string>().starts_with("Art left outside the cut line: "));
  EXPECT_EQ(cutline["one"]["ok"], true);
  // With nothing left outside, the key itself must be missing; an empty array would fail here.
  EXPECT_FALSE(cutline["one"].contains("warnings")) << cutline["one"];
}

}  // namespace
}  // namespace quorvane::testing
