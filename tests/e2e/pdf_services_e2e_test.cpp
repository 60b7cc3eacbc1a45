// Thumbnails and page sizes through the daemon, as the host asks for them.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

std::string request(const std::string& id, const std::string& cmd, const Json& args) {
  Json line = {{"req_id", id}, {"cmd", cmd}, {"args", args}};
  return line.dump() + "\n";
}

// The PYMSG lines of the run that carry `req_id` `id`, parsed.
std::vector<Json> results_of(const ToolRun& run, const std::string& id) {
  std::vector<Json> out;
  for (const std::string& line : run.out_lines()) {
    if (!line.starts_with("PYMSG{")) continue;
    Json v = Json::parse(line.substr(5));
    if (v.value("req_id", "") == id) out.push_back(v);
  }
  return out;
}

TEST(PdfServicesE2E, PageSizesOverTheDaemon) {
  TempDir hot;
  PdfSpec rotated;
  rotated.pages[0].rotate = 90;
  PdfSpec inherited;
  inherited.tree_media_box = kA4Box;
  inherited.pages[0].media_box = std::nullopt;
  fs::path a4 = write_pdf(hot.path() / "in/a4.pdf");
  fs::path turned = write_pdf(hot.path() / "in/회전.pdf", rotated);
  fs::path tree = write_pdf(hot.path() / "in/tree.pdf", inherited);

  std::string input =
      request("r1", "convert", {{"type", " Extract_PDF_Dims "}, {"files", {a4.string(), turned.string(), tree.string()}}}) +
      request("r2", "extract_pdf_dims", {{"folder", (hot.path() / "in").string()}});
  ToolRun run = run_tool({"daemon"}, input);
  EXPECT_EQ(run.status, 0) << run.err;

  std::vector<Json> r1 = results_of(run, "r1");
  ASSERT_EQ(r1.size(), 5u) << run.out;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r1[i]["event"], "pdf_dims");
    EXPECT_EQ(r1[i]["data"]["pages"][0]["width_mm"], 210.0);
    EXPECT_EQ(r1[i]["data"]["pages"][0]["height_mm"], 297.0);
  }
  EXPECT_EQ(r1[1]["data"]["name"], "회전.pdf");
  EXPECT_EQ(r1[3]["event"], "pdf_dims_complete");
  EXPECT_EQ(r1[3]["total"], 3);
  EXPECT_EQ(r1[4], Json({{"req_id", "r1"}, {"_done", true}, {"exit_code", 0}}));
  // Non-ASCII names travel unescaped.
  EXPECT_NE(run.out.find("\"name\": \"회전.pdf\""), std::string::npos);
  EXPECT_NE(run.err.find("[convert:extract_pdf_dims] start"), std::string::npos);

  std::vector<Json> r2 = results_of(run, "r2");
  ASSERT_EQ(r2.size(), 5u) << run.out;
  EXPECT_EQ(r2[3]["total"], 3);
}

TEST(PdfServicesE2E, ThumbnailOverTheDaemon) {
  TempDir hot;
  fs::path pdf = write_pdf(hot.path() / "jobs/a.pdf");
  fs::path png = hot.path() / "thumbs/sub/a.png";
  std::string input =
      request("t1", "convert", {{"type", "pdf_thumb"}, {"pdf_path", pdf.string()}, {"output_path", png.string()}}) +
      request("t2", "convert",
              {{"type", "pdf_thumb"},
               {"width", 100},
               {"jobs", {{{"job_id", "j1"}, {"pdf_path", pdf.string()}, {"output_path", (hot.path() / "b.png").string()}},
                         {{"job_id", "j2"}, {"pdf_path", (hot.path() / "gone.pdf").string()},
                          {"output_path", (hot.path() / "c.png").string()}}}}});
  ToolRun run = run_tool({"daemon"}, input);
  EXPECT_EQ(run.status, 0) << run.err;

  std::vector<Json> t1 = results_of(run, "t1");
  ASSERT_EQ(t1.size(), 2u) << run.out;
  EXPECT_EQ(t1[0], Json({{"ok", true},
                         {"pdf_path", pdf.string()},
                         {"output_path", png.string()},
                         {"width", 200},
                         {"height", 283},
                         {"page_width_pt", 595.28},
                         {"page_height_pt", 841.89},
                         {"req_id", "t1"}}));
  EXPECT_EQ(t1[1]["exit_code"], 0);
  cv::Mat img = cv::imread(png.string());
  EXPECT_EQ(img.size(), cv::Size(200, 283));

  std::vector<Json> t2 = results_of(run, "t2");
  ASSERT_EQ(t2.size(), 3u) << run.out;
  EXPECT_EQ(t2[0]["ok"], true);
  EXPECT_EQ(t2[0]["width"], 100);
  EXPECT_EQ(t2[1]["ok"], false);
  EXPECT_EQ(t2[1]["job_id"], "j2");
  EXPECT_EQ(t2[2]["exit_code"], 1);
  EXPECT_NE(run.err.find("[pdf_thumb] batch done: 1 ok, 1 fail / 2 total"), std::string::npos);
}

TEST(PdfServicesE2E, OneShotThumbnail) {
  TempDir hot;
  fs::path pdf = write_pdf(hot.path() / "a.pdf");
  ToolRun run = run_tool({"convert", "-j", "type=pdf_thumb,pdf_path=" + pdf.string() + ",output_path=" +
                                               (hot.path() / "o.png").string() + ",width=50"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"width\": 50, \"height\": 71"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(hot.path() / "o.png"));
}

// Hostile pages cannot hold the daemon: past the time limit the render worker
// is killed, past the memory limit it fails, and the next request gets a
// fresh worker. The test sets low limits; the defaults are 60 s and 4 GiB.
TEST(PdfServicesE2E, RendersOverTheirLimitsFailAndTheDaemonGoesOn) {
  TempDir hot;
  const fs::path slow = write_slow_render_pdf(hot.path() / "slow.pdf");
  const fs::path a4 = write_pdf(hot.path() / "a4.pdf");
  PdfSpec square_spec;
  square_spec.pages[0].media_box = PdfBox{0, 0, 600, 600};
  const fs::path square = write_pdf(hot.path() / "square.pdf", square_spec);
  auto thumb = [&](const std::string& id, const fs::path& pdf, int width) {
    return request(id, "convert", Json{{"type", "pdf_thumb"}, {"pdf_path", pdf.string()},
                                       {"output_path", (hot.path() / (id + ".png")).string()}, {"width", width}});
  };
  const auto started = std::chrono::steady_clock::now();
  ToolRun run = run_tool({"daemon"}, thumb("slow", slow, 200) + thumb("huge", square, 30000) + thumb("ok", a4, 200), {},
                         {"QUORVANE_RENDER_TIMEOUT=1.5", "QUORVANE_RENDER_MEMORY_MB=2048"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_LT(seconds, 20.0);

  const std::vector<Json> slow_lines = results_of(run, "slow");
  ASSERT_EQ(slow_lines.size(), 2u) << run.out;
  EXPECT_EQ(slow_lines[0]["ok"], false);
  EXPECT_EQ(slow_lines[0]["error"], "render timed out after 1.5 s");
  EXPECT_EQ(slow_lines[1]["exit_code"], 1);

  const std::vector<Json> huge_lines = results_of(run, "huge");
  ASSERT_EQ(huge_lines.size(), 2u) << run.out;
  EXPECT_EQ(huge_lines[0]["error"], "render ran out of memory");

  const std::vector<Json> ok_lines = results_of(run, "ok");
  ASSERT_EQ(ok_lines.size(), 2u) << run.out;
  EXPECT_EQ(ok_lines[0]["ok"], true) << ok_lines[0];
  EXPECT_EQ(ok_lines[0]["width"], 200);
  EXPECT_FALSE(fs::exists(hot.path() / "slow.png"));
}

}  // namespace
}  // namespace quorvane::testing
