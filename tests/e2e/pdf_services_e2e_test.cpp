// Thumbnails and page sizes through the daemon, as the host asks for them.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/jpeg_pages.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

std::string request(const std::string& id, const std::string& cmd, const Json& args) {
  Json line = {{"req_id", id}, {"cmd", cmd}, {"args", args}};
  // dump() without an indent writes the object on one line, so the newline added here is the only
  // one and ends the request. Callers can join several results into one daemon input.
  return line.dump() + "\n";
}

// The PYMSG lines of the run that carry `req_id` `id`, parsed.
std::vector<Json> results_of(const ToolRun& run, const std::string& id) {
  std::vector<Json> out;
  // Lines keep the order they were printed in, and the tests below rely on that when they index
  // results by position.
  for (const std::string& line : run.out_lines()) {
    // The brace is part of the match, so a line with a blank after the marker is passed over.
    if (!line.starts_with("PYMSG{")) continue;
    // Dropping five characters removes the marker but keeps the opening brace, which the parser
    // needs.
    Json v = Json::parse(line.substr(5));
    // The default covers lines without a req_id: they compare as an empty string and are left out
    // instead of raising an error.
    if (v.value("req_id", "") == id) out.push_back(v);
  }
  return out;
}

TEST(PdfServicesE2E, PageSizesOverTheDaemon) {
  TempDir hot;
  PdfSpec rotated;
  // The rotated page is still expected to report 210 x 297 mm below, so the sizes are those of the
  // page box before rotation.
  rotated.pages[0].rotate = 90;
  PdfSpec inherited;
  // The box is set on the page tree and removed from the page itself, so the size can only be
  // found by inheritance.
  inherited.tree_media_box = kA4Box;
  inherited.pages[0].media_box = std::nullopt;
  fs::path a4 = write_pdf(hot.path() / "in/a4.pdf");
  fs::path turned = write_pdf(hot.path() / "in/회전.pdf", rotated);
  fs::path tree = write_pdf(hot.path() / "in/tree.pdf", inherited);

  // The type in r1 has blanks around it and mixed case, and must still select the same step. r1
  // lists its files, while r2 names only their folder.
  std::string input =
      request("r1", "convert", {{"type", " Extract_PDF_Dims "}, {"files", {a4.string(), turned.string(), tree.string()}}}) +
      request("r2", "extract_pdf_dims", {{"folder", (hot.path() / "in").string()}});
  ToolRun run = run_tool({"daemon"}, input);
  EXPECT_EQ(run.status, 0) << run.err;

  std::vector<Json> r1 = results_of(run, "r1");
  // Three pdf_dims lines, one pdf_dims_complete line and the closing line make five. The count is
  // asserted because the indexing below would otherwise reach past the end.
  ASSERT_EQ(r1.size(), 5u) << run.out;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r1[i]["event"], "pdf_dims");
    // A default page is 595.28 pt wide, and 595.28 x 25.4 / 72 is about 210.002, so the exact
    // comparison holds only for a rounded value.
    EXPECT_EQ(r1[i]["data"]["pages"][0]["width_mm"], 210.0);
    EXPECT_EQ(r1[i]["data"]["pages"][0]["height_mm"], 297.0);
  }
  EXPECT_EQ(r1[1]["data"]["name"], "회전.pdf");
  EXPECT_EQ(r1[3]["event"], "pdf_dims_complete");
  EXPECT_EQ(r1[3]["total"], 3);
  // Comparing the whole object also catches an extra or missing key, which checks of single fields
  // would let through.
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
  // The test does not create thumbs/sub, so the image can be written only if the tool makes the
  // missing folders.
  fs::path png = hot.path() / "thumbs/sub/a.png";
  // t1 uses the single form with no width. t2 uses the batch form, where one width serves both
  // jobs and the second job's PDF does not exist.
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
  // With no width given the image is 200 pixels wide. The height follows the page: 200 x 841.89 /
  // 595.28 = 282.86, rounded to 283.
  EXPECT_EQ(t1[0], Json({{"ok", true},
                         {"pdf_path", pdf.string()},
                         {"output_path", png.string()},
                         {"width", 200},
                         {"height", 283},
                         {"page_width_pt", 595.28},
                         {"page_height_pt", 841.89},
                         {"req_id", "t1"}}));
  EXPECT_EQ(t1[1]["exit_code"], 0);
  // imread returns an empty image when it cannot read the file, so the size check also fails for a
  // missing or damaged PNG.
  cv::Mat img = cv::imread(png.string());
  EXPECT_EQ(img.size(), cv::Size(200, 283));

  std::vector<Json> t2 = results_of(run, "t2");
  ASSERT_EQ(t2.size(), 3u) << run.out;
  EXPECT_EQ(t2[0]["ok"], true);
  EXPECT_EQ(t2[0]["width"], 100);
  EXPECT_EQ(t2[1]["ok"], false);
  EXPECT_EQ(t2[1]["job_id"], "j2");
  // One failed job makes the request's exit code 1 even though the other succeeded. The daemon's
  // own exit status, checked above, stays 0.
  EXPECT_EQ(t2[2]["exit_code"], 1);
  EXPECT_NE(run.err.find("[pdf_thumb] batch done: 1 ok, 1 fail / 2 total"), std::string::npos);
}

TEST(PdfServicesE2E, OneShotThumbnail) {
  TempDir hot;
  fs::path pdf = write_pdf(hot.path() / "a.pdf");
  ToolRun run = run_tool({"convert", "-j", "type=pdf_thumb,pdf_path=" + pdf.string() + ",output_path=" +
                                               (hot.path() / "o.png").string() + ",width=50"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The height is 50 x 841.89 / 595.28 = 70.71, rounded to 71. The search is on raw text, so key
  // order and spacing count too.
  EXPECT_NE(run.out.find("\"width\": 50, \"height\": 71"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(hot.path() / "o.png"));
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, not an error, so callers must check for
  // emptiness themselves.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The render worker program beside the tool stands in for the tool's own
// worker mode: the same answer, the same log (its registration lines
// included) and the same file, for a photo page that is drawn from its
// reduced copy and a page of vector marks, in one shot and in a batch.
TEST(PdfServicesE2E, TheRenderWorkerProgramAnswersAsTheToolsOwnWorker) {
  TempDir hot;
  const fs::path photo = write_jpeg_page_pdf(hot.path() / "photo.pdf", photo_page(1240, 1754));
  const fs::path plain = write_pdf(hot.path() / "plain.pdf");
  struct Case {
    const char* name;
    std::string args;
  };
  // Every case writes to the same OUT.png, because the answers carry the output path and could not
  // be equal with different names. The arguments cover both the key=value form and JSON.
  const Case cases[] = {
      {"photo", "type=pdf_thumb,pdf_path=" + photo.string() + ",output_path=" + (hot.path() / "OUT.png").string()},
      {"plain at 150 dpi", "type=pdf_thumb,pdf_path=" + plain.string() + ",output_path=" +
                               (hot.path() / "OUT.png").string() + ",width=1240"},
      {"batch", "{\"type\": \"pdf_thumb\", \"width\": 300, \"jobs\": [{\"job_id\": \"a\", \"pdf_path\": \"" +
                    photo.string() + "\", \"output_path\": \"" + (hot.path() / "OUT.png").string() + "\"}]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answers[2], logs[2], files[2];
    for (int i = 0; i < 2; ++i) {
      // 0: as the host starts the tool; 1: renders in the tool's own image.
      std::vector<std::string> env;
      // The variable names the worker program to start; pointing it at the tool makes the tool
      // serve as its own worker.
      if (i == 1) env.push_back("QUORVANE_RENDER_WORKER=" + tool_path().string());
      ToolRun run = run_tool({"convert", "-j", c.args}, "", {}, env);
      ASSERT_EQ(run.status, 0) << run.err;
      answers[i] = run.out;
      logs[i] = run.err;
      files[i] = file_bytes(hot.path() / "OUT.png");
      // Without the removal, a second run that wrote nothing would be compared using the first
      // run's image.
      fs::remove(hot.path() / "OUT.png");
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(logs[0], logs[1]);
    // The tool and its worker each print the two registration lines.
    std::size_t lines = 0;
    // Each search starts one character past the last hit, otherwise it would find the same line
    // forever. Two processes with two lines each give the four expected.
    for (std::size_t at = logs[0].find("[runner] "); at != std::string::npos; at = logs[0].find("[runner] ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 4u) << logs[0];
    // Two empty strings would compare equal, so this check has to come before the comparison of
    // the files.
    ASSERT_FALSE(files[0].empty());
    EXPECT_EQ(files[0], files[1]);
  }
}

// The programs the children of process `pid` run.
std::vector<fs::path> children_programs(pid_t pid) {
  std::vector<fs::path> out;
  // Linux lists children under the thread that created them, so the list of every thread is read.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      std::error_code ec;
      // The error code keeps a child that has just exited from throwing; it adds an empty path,
      // which then shows up in the comparison.
      out.push_back(fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec));
    }
  }
  return out;
}

// The daemon's renders run in the program beside it, and its warm worker
// stays that program.
TEST(PdfServicesE2E, RendersRunInTheRenderWorkerProgramBesideTheTool) {
  TempDir hot;
  const fs::path pdf = write_pdf(hot.path() / "a.pdf");
  RunningTool daemon;
  std::string line = request("t", "convert", {{"type", "pdf_thumb"}, {"pdf_path", pdf.string()},
                                              {"output_path", (hot.path() / "t.png").string()}});
  line.pop_back();  // send() adds the line end
  daemon.send(line);
  // The closing line shows that the render is over, so the worker has been started by the time its
  // program is looked up.
  ASSERT_TRUE(daemon.wait_out([](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (line.find("\"_done\": true") != std::string::npos) return true;
    }
    return false;
  })) << daemon.err();
  // This has to run before the input is closed, while the daemon is still alive. Comparing whole
  // vectors also demands exactly one child, and the expected path is canonical because the exe
  // link holds a resolved path.
  EXPECT_EQ(children_programs(daemon.pid()),
            std::vector<fs::path>{fs::canonical(tool_path().parent_path() / "quorvane_render_worker")});
  daemon.close_input();
  EXPECT_EQ(daemon.finish(), 0);
  EXPECT_TRUE(fs::exists(hot.path() / "t.png"));
}

// A tool with no render worker program beside it (here: the tool linked into
// a folder of its own) renders in its own image, as before.
TEST(PdfServicesE2E, WithoutTheRenderWorkerProgramRendersRunInTheTool) {
  TempDir hot;
  const fs::path pdf = write_pdf(hot.path() / "a.pdf");
  const fs::path alone = hot.path() / "alone" / "quorvane_tool";
  fs::create_directories(alone.parent_path());
  std::error_code ec;
  // A hard link is a second name for the same file and, unlike a symbolic link, has no target
  // leading back to the original folder. It cannot cross file systems, hence the skip below.
  fs::create_hard_link(tool_path(), alone, ec);
  if (ec) GTEST_SKIP() << "the tool cannot be linked into the test's folder: " << ec.message();
  ToolRun run = run_program(alone, {"convert", "-j", "type=pdf_thumb,pdf_path=" + pdf.string() + ",output_path=" +
                                                         (hot.path() / "o.png").string()},
                            "", {}, {"QUORVANE_RENDER_WORKER="});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"ok\": true"), std::string::npos) << run.out;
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
  // A square page makes the height equal the width, so a width of 30000 asks for 900 million
  // pixels. Even at three bytes each that is 2.7 GB, over the 2048 MB set below.
  square_spec.pages[0].media_box = PdfBox{0, 0, 600, 600};
  const fs::path square = write_pdf(hot.path() / "square.pdf", square_spec);
  // The output is named after the request id, so each request has its own file to check for.
  auto thumb = [&](const std::string& id, const fs::path& pdf, int width) {
    return request(id, "convert", Json{{"type", "pdf_thumb"}, {"pdf_path", pdf.string()},
                                       {"output_path", (hot.path() / (id + ".png")).string()}, {"width", width}});
  };
  const auto started = std::chrono::steady_clock::now();
  // The good request comes last, so it is answered only if the daemon has survived both the
  // timeout and the memory failure.
  ToolRun run = run_tool({"daemon"}, thumb("slow", slow, 200) + thumb("huge", square, 30000) + thumb("ok", a4, 200), {},
                         {"QUORVANE_RENDER_TIMEOUT=1.5", "QUORVANE_RENDER_MEMORY_MB=2048"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.status, 0) << run.err;
  // The bound lies well below the default time limit of 60 s, so a run that ignored the 1.5 s
  // setting would fail here.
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
  // The killed render must leave no file under the output name, not even a partial one.
  EXPECT_FALSE(fs::exists(hot.path() / "slow.png"));
}

}  // namespace
}  // namespace quorvane::testing
