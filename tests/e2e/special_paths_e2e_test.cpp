// Paths a request names that are no plain files: a FIFO, an endless device,
// a socket, a link, a path holding a NUL. Each is answered with its reason in
// a result line, nothing special is replaced, and the daemon goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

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
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kNul("\0", 1);

// The request's PYMSG objects (its result lines and its closing line).
std::vector<Json> results_of(const std::vector<std::string>& lines, const std::string& id) {
  std::vector<Json> out;
  for (const std::string& line : lines) {
    if (!line.starts_with("PYMSG{")) continue;
    Json v = Json::parse(line.substr(5));
    if (v.contains("req_id") && v["req_id"] == id) out.push_back(v);
  }
  return out;
}

bool closed(const std::vector<std::string>& lines, const std::string& id) {
  for (const Json& v : results_of(lines, id)) {
    if (v.contains("_done") && v.size() == 3) return true;
  }
  return false;
}

// Sends one request and waits for its closing line; its PYMSG objects. The
// id gets a running number, so every request's lines stand apart.
std::vector<Json> ask(RunningTool& tool, const std::string& name, const Json& args) {
  static int sent = 0;
  const std::string id = name + std::to_string(++sent);
  std::string line = convert_request(id, args);
  line.pop_back();  // send adds the line end
  tool.send(line);
  const bool answered = tool.wait_out([&](const std::vector<std::string>& lines) { return closed(lines, id); },
                                      std::chrono::seconds(60));
  EXPECT_TRUE(answered) << "no answer to " << id << "\n" << tool.err();
  return results_of(tool.out_lines(), id);
}

int exit_code(const std::vector<Json>& results) {
  return results.empty() ? -1 : results.back().value("exit_code", -1);
}

TEST(SpecialPathsE2E, InputsThatAreNoRegularFilesAreRefusedAndTheDaemonGoesOn) {
  TempDir dir;
  const fs::path good = write_pdf(dir.path() / "in/good.pdf");
  const fs::path fifo = dir.path() / "in/pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Cut at the NUL it names good.pdf, which must not be measured in its place.
  const std::string nul_path = good.string() + kNul + ".txt";
  RunningTool tool;

  // Page sizes: one line per file, the refusals with their reasons.
  std::vector<Json> dims = ask(tool, "d", {{"type", "extract_pdf_dims"},
                                           {"files", {"/dev/zero", fifo.string(), nul_path, good.string()}}});
  ASSERT_EQ(dims.size(), 6u) << Json(dims).dump();
  EXPECT_THAT(dims[0]["data"]["error"].get<std::string>(),
              StartsWith("[Errno 22] Not a regular file (a character device): '/dev/zero'"));
  EXPECT_THAT(dims[1]["data"]["error"].get<std::string>(), HasSubstr("Not a regular file (a FIFO)"));
  EXPECT_THAT(dims[2]["data"]["error"].get<std::string>(), StartsWith("path holds a NUL character: "));
  EXPECT_FALSE(dims[2]["data"].contains("pages"));
  EXPECT_EQ(dims[3]["data"]["pages"][0]["width_mm"], 210.0);
  EXPECT_EQ(dims[4]["event"], "pdf_dims_complete");
  EXPECT_EQ(dims[4]["total"], 4);

  // Thumbnails: a failure record each, nothing written.
  const fs::path png = dir.path() / "thumb.png";
  struct Thumb {
    std::string pdf;
    std::string error;
  } thumbs[] = {
      {fifo.string(), "Not a regular file (a FIFO)"},
      {"/dev/zero", "Not a regular file (a character device)"},
      {nul_path, "pdf_path holds a NUL character: "},
  };
  for (const Thumb& t : thumbs) {
    SCOPED_TRACE(t.error);
    std::vector<Json> r = ask(tool, "t", {{"type", "pdf_thumb"}, {"pdf_path", t.pdf}, {"output_path", png.string()}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["ok"], false);
    EXPECT_THAT(r[0]["error"].get<std::string>(), HasSubstr(t.error));
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_FALSE(fs::exists(png));
  }

  // The spot colour rewrite: a result line with the reason on every failure.
  const fs::path out = dir.path() / "spot.pdf";
  struct Spot {
    std::string input;
    std::string error;
  } spots[] = {
      {"/dev/zero", "Not a regular file (a character device)"},
      {fifo.string(), "Not a regular file (a FIFO)"},
      {nul_path, "input holds a NUL character: "},
      {(dir.path() / "none.pdf").string(), "[Errno 2] No such file or directory: "},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.error);
    std::vector<Json> r = ask(tool, "s", {{"type", "add_spot_color"}, {"input", s.input}, {"output", out.string()}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["ok"], false);
    EXPECT_THAT(r[0]["error"].get<std::string>(), HasSubstr(s.error));
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_FALSE(fs::exists(out));
  }

  // Still serving: the plain file is measured as before.
  std::vector<Json> after = ask(tool, "ok", {{"type", "pdf_thumb"}, {"pdf_path", good.string()},
                                             {"output_path", png.string()}});
  EXPECT_EQ(exit_code(after), 0);
  EXPECT_TRUE(fs::is_regular_file(png));
  EXPECT_TRUE(fs::is_fifo(fifo));
  tool.close_input();
  EXPECT_EQ(tool.finish(), 0);
}

TEST(SpecialPathsE2E, OutputsFollowLinksAndNeverReplaceSpecialFiles) {
  TempDir dir;
  const fs::path good = write_pdf(dir.path() / "good.pdf");
  const fs::path fifo = dir.path() / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path real = dir.write("thumbs/real.png", "old");
  const fs::path link = dir.path() / "link.png";
  fs::create_symlink(real, link);
  const fs::path dangling = dir.path() / "dangling.png";
  fs::create_symlink(dir.path() / "thumbs/made.png", dangling);
  RunningTool tool;

  // A FIFO, a folder or a NUL at the output: refused, the FIFO kept.
  struct Refused {
    std::string output;
    std::string error;
  } refused[] = {
      {fifo.string(), "Not a regular file (a FIFO)"},
      {(dir.path() / "thumbs").string(), "[Errno 21] Is a directory"},
      {(dir.path() / "x.png").string() + kNul, "output_path holds a NUL character: "},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.error);
    std::vector<Json> r = ask(tool, "t", {{"type", "pdf_thumb"}, {"pdf_path", good.string()}, {"output_path", c.output}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["ok"], false);
    EXPECT_THAT(r[0]["error"].get<std::string>(), HasSubstr(c.error));
    EXPECT_EQ(exit_code(r), 1);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(dir.path() / "x.png"));

  // A link: followed to its file, which is replaced; the link stays.
  for (const fs::path& through : {link, dangling}) {
    std::vector<Json> r = ask(tool, "l", {{"type", "pdf_thumb"}, {"pdf_path", good.string()},
                                          {"output_path", through.string()}});
    EXPECT_EQ(exit_code(r), 0) << tool.err();
    EXPECT_TRUE(fs::is_symlink(through));
  }
  EXPECT_EQ(read_file(real).substr(1, 3), "PNG");
  EXPECT_EQ(read_file(dir.path() / "thumbs/made.png").substr(1, 3), "PNG");

  // The spot colour rewrite refuses the same outputs before it reads.
  for (const std::string& output : {fifo.string(), (dir.path() / "y.pdf").string() + kNul}) {
    std::vector<Json> r = ask(tool, "s", {{"type", "add_spot_color"}, {"input", good.string()}, {"output", output}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["ok"], false);
    EXPECT_THAT(r[0]["error"].get<std::string>(),
                ::testing::AnyOf(HasSubstr("Not a regular file (a FIFO)"), HasSubstr("output holds a NUL character")));
    EXPECT_EQ(exit_code(r), 1);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(dir.path() / "y.pdf"));
  tool.close_input();
  EXPECT_EQ(tool.finish(), 0);
}

}  // namespace
}  // namespace quorvane::testing
