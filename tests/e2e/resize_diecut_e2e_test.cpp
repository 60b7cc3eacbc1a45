// sticker_resize_diecut through the daemon, on a job whose layered sticker
// PDF and background-free image come from the real cut-line road.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/pdf/renderer.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/separations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kJob = "0123456789abcdef0123456789abcd39";

// A background-free cut-out of two parts (a disc and a small star beside it)
// and the job's layered PDF, made by creating_cutting_line.
void make_job(const fs::path& hot) {
  const fs::path png = hot / "queued" / kJob / "derived/rembg/original_rembg.png";
  fs::create_directories(png.parent_path());
  cv::Mat img(600, 600, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::circle(img, {300, 300}, 220, cv::Scalar(30, 60, 200, 255), cv::FILLED);
  cv::circle(img, {520, 90}, 30, cv::Scalar(200, 60, 30, 255), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(png.string(), img));
  Json args = {{"type", "creating_cutting_line"},
               {"hotfolder", hot.string()},
               {"jobs", Json::array({{{"job_id", kJob}}})},
               {"option", {{"create_pdf", true}, {"target_size_mm", 50}, {"offset_mm", 2}}}};
  ToolRun run = run_tool({"convert", "-j", args.dump()});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(fs::exists(hot / "queued" / kJob / "original.pdf"));
}

Json resize_args(const fs::path& hot, const fs::path& input, const fs::path& output, const Json& w, const Json& h) {
  return {{"type", "sticker_resize_diecut"}, {"job_id", kJob}, {"hotfolder", hot.string()},
          {"input_pdf", input.string()},     {"output_pdf", output.string()},
          {"die_cut_width_mm", w},           {"die_cut_height_mm", h}};
}

// The PYMSG object of a one-shot run.
Json result_of(const ToolRun& run) {
  for (const std::string& line : run.out_lines()) {
    if (line.starts_with("PYMSG{")) return Json::parse(line.substr(5));
  }
  return nullptr;
}

struct PageFacts {
  double width = 0, height = 0;
  std::string content;
  std::vector<std::string> layers;
};

PageFacts read_page(const fs::path& pdf) {
  QPDF doc;
  doc.processFile(pdf.string().c_str());
  PageFacts f;
  QPDFObjectHandle page = doc.getAllPages().at(0);
  QPDFObjectHandle box = page.getKey("/MediaBox");
  f.width = box.getArrayItem(2).getNumericValue();
  f.height = box.getArrayItem(3).getNumericValue();
  std::shared_ptr<Buffer> data = page.getKey("/Contents").getStreamData();
  f.content.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  QPDFObjectHandle ocgs = doc.getRoot().getKey("/OCProperties").getKey("/OCGs");
  for (int i = 0; i < ocgs.getArrayNItems(); ++i) f.layers.push_back(ocgs.getArrayItem(i).getKey("/Name").getUTF8Value());
  return f;
}

TEST(ResizeDiecutE2E, ResizedStickerWithItsThreeLayers) {
  TempDir hot;
  make_job(hot.path());
  const fs::path input = hot.path() / "queued" / kJob / "original.pdf";
  const fs::path output = hot.path() / "out/deeper/resized.pdf";
  Json req = {{"req_id", "r1"}, {"cmd", "convert"}, {"args", resize_args(hot.path(), input, output, 80, 70)}};
  ToolRun run = run_tool({"daemon"}, req.dump() + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("PYMSG{\"ok\": true, \"job_id\": \"" + kJob + "\", \"output\": \"" + output.string() +
                                 "\", \"pdf_size_mm\": [80.0, 70.0], \"warnings\": ["));
  // The small disc beside the large one lies outside the regenerated kiss
  // cut: the answer names it (and only the kiss cut's losses: the
  // generator's own die cut is not made here).
  Json answer;
  for (const std::string& line : run.out_lines()) {
    if (line.starts_with("PYMSG{\"ok\"")) answer = Json::parse(line.substr(5));
  }
  ASSERT_EQ(answer["warnings"].size(), 1u) << answer;
  EXPECT_TRUE(answer["warnings"][0].get<std::string>().starts_with("Art left outside the kiss cut: ")) << answer;
  EXPECT_THAT(run.out, HasSubstr("\"_done\": true, \"exit_code\": 0}"));
  EXPECT_THAT(run.err, HasSubstr("[resize_diecut] kiss_cut_offset_mm=None simplify_tolerance_mm=None pts="));
  EXPECT_THAT(run.err, HasSubstr("mm die=80.0x70.0mm off=("));

  EXPECT_TRUE(qpdf_check(output).ok()) << qpdf_check(output).output;
  const PageFacts page = read_page(output);
  EXPECT_NEAR(page.width, 80 * 72 / 25.4, 1e-6);
  EXPECT_NEAR(page.height, 70 * 72 / 25.4, 1e-6);
  EXPECT_EQ(page.layers, (std::vector<std::string>{"Image", "Kiss Cut", "CutLine"}));
  EXPECT_TRUE(page.content.starts_with("q\n/OC /oc0 BDC\n")) << page.content;
  EXPECT_THAT(page.content, HasSubstr(" cm\n/ImgData Do\nEMC\nQ\nq\n/OC /oc1 BDC\n/KissCut Do\nEMC\nQ\nq\n/OC /oc2 BDC\n/Cut Do\nEMC\nQ"));

  // The die cut on CutContour, the kiss cut on its own spot colour; neither
  // is drawn in process cyan or magenta beyond the image.
  const std::map<std::string, long> plates = inked_pixels_by_separation(output, 72);
  ASSERT_TRUE(plates.contains("CutContour")) << ::testing::PrintToString(plates);
  ASSERT_TRUE(plates.contains("PerfCutContour")) << ::testing::PrintToString(plates);
  EXPECT_GT(plates.at("CutContour"), 0);
  EXPECT_GT(plates.at("PerfCutContour"), 0);

  // The scratch cut line and its flattened twin are gone: nesting sees no
  // extra polygon file.
  const fs::path svg = hot.path() / "queued" / kJob / "derived/svg";
  EXPECT_FALSE(fs::exists(svg / (kJob + "_resize.svg")));
  EXPECT_FALSE(fs::exists(svg / (kJob + "_resize_flattened.svg")));

  // A resized sticker is itself a source; writing over the input keeps both whole.
  ToolRun again = run_tool({"convert", "-j", resize_args(hot.path(), output, output, 60, 60).dump()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(qpdf_check(output).ok());
  EXPECT_NEAR(read_page(output).width, 60 * 72 / 25.4, 1e-6);
}

// A job whose background-free image has another pixel size than the image
// its layered PDF places: a 900 x 600 px cut-out of a red rounded plate,
// made 50 mm wide by the cut-line road (about 46 x 30 mm of art).
void make_wide_job(const fs::path& hot, const std::string& job) {
  const fs::path png = hot / "queued" / job / "derived/rembg/original_rembg.png";
  fs::create_directories(png.parent_path());
  cv::Mat img(600, 900, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::rectangle(img, {90, 50}, {810, 550}, cv::Scalar(40, 40, 210, 255), cv::FILLED);
  cv::rectangle(img, {60, 80}, {840, 520}, cv::Scalar(40, 40, 210, 255), cv::FILLED);
  for (const cv::Point c : {cv::Point{90, 80}, {810, 80}, {90, 520}, {810, 520}})
    cv::circle(img, c, 30, cv::Scalar(40, 40, 210, 255), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(png.string(), img));
  Json args = {{"type", "creating_cutting_line"},
               {"hotfolder", hot.string()},
               {"jobs", Json::array({{{"job_id", job}}})},
               {"option", {{"create_pdf", true}, {"target_size_mm", 50}, {"offset_mm", 2}}}};
  ToolRun run = run_tool({"convert", "-j", args.dump()});
  ASSERT_EQ(run.status, 0) << run.err;
}

// The median distance, in mm, from the kiss cut's pixels (cyan: its
// alternate colour) to the art's (red) on a Poppler render at 300 dpi.
double kiss_offset_mm(const fs::path& pdf) {
  const double dpi = 300;
  pdf::Bitmap b = pdf::PdfRenderDocument(pdf).page(0).render_rgb(dpi / 72.0);
  cv::Mat not_art(b.height, b.width, CV_8U, cv::Scalar(255));
  std::vector<cv::Point> kiss;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const std::uint8_t* p = b.at(x, y);
      if (p[0] > 150 && p[1] < 110 && p[2] < 110) not_art.at<std::uint8_t>(y, x) = 0;
      if (p[0] < 110 && p[1] > 120 && p[2] > 170) kiss.emplace_back(x, y);
    }
  EXPECT_GT(kiss.size(), 500u);
  if (kiss.empty()) return -1;
  cv::Mat dist;
  cv::distanceTransform(not_art, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  std::vector<float> d;
  for (const cv::Point& q : kiss) d.push_back(dist.at<float>(q));
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  return d[d.size() / 2] * 25.4 / dpi;
}

TEST(ResizeDiecutE2E, KissCutAtTheAskedDistanceFromThePlacedArt) {
  TempDir hot;
  const std::string job = "0123456789abcdef0123456789abcd48";
  make_wide_job(hot.path(), job);
  const fs::path input = hot.path() / "queued" / job / "original.pdf";
  for (double offset : {2.0, 3.0}) {
    SCOPED_TRACE(offset);
    const fs::path out = hot.path() / ("resized_" + std::to_string(int(offset)) + ".pdf");
    Json args = resize_args(hot.path(), input, out, 70, 55);
    args["job_id"] = job;
    args["kiss_cut_regen"] = {{"kiss_cut_offset_mm", offset}};
    ToolRun run = run_tool({"convert", "-j", args.dump()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(qpdf_check(out).ok());
    EXPECT_NEAR(kiss_offset_mm(out), offset, 0.15);
  }
  // A die that cannot hold the art and its kiss cut is refused; nothing written.
  const fs::path small = hot.path() / "small.pdf";
  Json args = resize_args(hot.path(), input, small, 30, 30);
  args["job_id"] = job;
  ToolRun run = run_tool({"convert", "-j", args.dump()});
  EXPECT_EQ(run.status, 1);
  const Json r = result_of(run);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["job_id"], job);
  EXPECT_THAT(r["error"].get<std::string>(),
              ::testing::MatchesRegex("die cut 30\\.0 x 30\\.0 mm cannot hold the art and its kiss cut of job " + job +
                                      ": it needs at least 5[0-9]\\.[0-9] x 3[0-9]\\.[0-9] mm"));
  EXPECT_FALSE(fs::exists(small));
  EXPECT_FALSE(fs::exists(hot.path() / "queued" / job / "derived/svg" / (job + "_resize_flattened.svg")));
}

TEST(ResizeDiecutE2E, FailureLinesCarryTheJobId) {
  TempDir hot;
  make_job(hot.path());
  const fs::path input = hot.path() / "queued" / kJob / "original.pdf";
  const fs::path flat = write_pdf(hot.path() / "flat.pdf");
  const fs::path out = hot.path() / "out.pdf";
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {resize_args(hot.path(), input, out, 0, 50), "invalid args"},
      {resize_args(hot.path(), input, out, "", 50), "invalid args"},
      {resize_args(hot.path(), input, out, 1, 50), "Page size must be between 3 and 14400 PDF units"},
      {resize_args(hot.path(), input, out, 6000, 50), "Page size must be between 3 and 14400 PDF units"},
      {resize_args(hot.path(), hot.path() / "missing.pdf", out, 50, 50),
       "input_pdf not found: " + (hot.path() / "missing.pdf").string()},
      {resize_args(hot.path(), flat, out, 50, 50),
       "원본 PDF 분석 실패: 원본 PDF 에서 /ImgData Do 배치 파라미터를 찾지 못했습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ToolRun run = run_tool({"convert", "-j", c.args.dump()});
    EXPECT_EQ(run.status, 1);
    const Json r = result_of(run);
    EXPECT_EQ(r, (Json{{"ok", false}, {"job_id", kJob}, {"error", c.error}}));
  }
  Json other = resize_args(hot.path(), input, out, 50, 50);
  other["job_id"] = "other";
  fs::create_directories(hot.path() / "queued/other");
  EXPECT_EQ(result_of(run_tool({"convert", "-j", other.dump()}))["error"],
            "rembg png not found: " + (hot.path() / "queued/other/derived/rembg/original_rembg.png").string());
  other["job_id"] = "../escape";
  EXPECT_EQ(result_of(run_tool({"convert", "-j", other.dump()}))["error"], "invalid args");
  // A die size that is no number ends in the handler's own line, without a job id.
  Json bad = resize_args(hot.path(), input, out, 50, 50);
  bad["die_cut_width_mm"] = "wide";
  const Json r = result_of(run_tool({"convert", "-j", bad.dump()}));
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r.contains("job_id"));
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace quorvane::testing
