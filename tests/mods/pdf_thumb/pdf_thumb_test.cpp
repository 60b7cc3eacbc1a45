#include "quorvane_tool/mods/pdf_thumb/pdf_thumb.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::pdf_thumb {
namespace {

namespace fs = std::filesystem;
using testing::PdfSpec;
using testing::TempDir;

// Runs `fn` with standard output and the log captured.
struct Captured {
  std::string out;
  std::vector<std::string> log;
  int rc = -1;
};
template <typename Fn>
Captured capture(Fn fn) {
  Captured c;
  CaptureStream stream;
  LogCapture logs;
  {
    StdoutRedirect redirect(stream);
    c.rc = fn();
  }
  c.out = stream.text;
  c.log = logs.lines();
  return c;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

PdfSpec page_of(const testing::PdfBox& box) {
  PdfSpec spec;
  spec.pages[0].media_box = box;
  spec.pages[0].rects = {{10, 10, 100, 100, 0, 0, 1}};
  return spec;
}

cv::Size png_size(const fs::path& p) {
  cv::Mat m = cv::imread(p.string(), cv::IMREAD_UNCHANGED);
  return m.empty() ? cv::Size() : m.size();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PdfThumb, SingleModeLineReportsTheImageWritten) {
  TempDir tmp;
  struct Case {
    testing::PdfBox box;
    std::string line_tail;  // after the two paths
    int png_w, png_h;
  };
  const Case cases[] = {
      {testing::kA4Box, R"("width": 200, "height": 283, "page_width_pt": 595.28, "page_height_pt": 841.89})", 200, 283},
      {testing::kLetterBox, R"("width": 200, "height": 259, "page_width_pt": 612.0, "page_height_pt": 792.0})", 200, 259},
      // 595 pt at width 200 comes out one pixel wider than asked.
      {testing::PdfBox{0, 0, 595, 842}, R"("width": 201, "height": 284, "page_width_pt": 595.0, "page_height_pt": 842.0})", 201, 284},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_tail);
    fs::path pdf = testing::write_pdf(tmp.path() / "in.pdf", page_of(c.box));
    fs::path png = tmp.path() / "out.png";
    Json args = {{"type", "pdf_thumb"}, {"pdf_path", pdf.string()}, {"output_path", png.string()}};
    Captured got = capture([&] { return process_thumb(args); });
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.out, "PYMSG{\"ok\": true, \"pdf_path\": \"" + pdf.string() + "\", \"output_path\": \"" +
                           png.string() + "\", " + c.line_tail + "\n");
    EXPECT_TRUE(got.log.empty());
    EXPECT_EQ(png_size(png), cv::Size(c.png_w, c.png_h));
  }
}

TEST(PdfThumb, WidthConversion) {
  TempDir tmp;
  fs::path pdf = testing::write_pdf(tmp.path() / "in.pdf", page_of(testing::kLetterBox));
  fs::path png = tmp.path() / "out.png";
  struct Case {
    Json width;  // null: absent
    int expected;
  };
  const Case cases[] = {{nullptr, 200}, {"300", 300}, {150.9, 150}, {true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width.dump());
    Json args = {{"pdf_path", pdf.string()}, {"output_path", png.string()}};
    if (!c.width.is_null()) args["width"] = c.width;
    Captured got = capture([&] { return process_thumb(args); });
    EXPECT_EQ(got.rc, 0) << got.out;
    EXPECT_EQ(png_size(png).width, c.expected);
  }
  Json bad = {{"pdf_path", pdf.string()}, {"output_path", png.string()}, {"width", "wide"}};
  CaptureStream stream;
  StdoutRedirect redirect(stream);
  EXPECT_THROW(process_thumb(bad), ValueError);
  EXPECT_EQ(stream.text, "");
}

TEST(PdfThumb, FailureRecords) {
  TempDir tmp;
  fs::path a4 = testing::write_pdf(tmp.path() / "a4.pdf");
  PdfSpec locked;
  locked.user_password = "pw";
  fs::path folder = tmp.path() / "folder.pdf";
  fs::create_directories(folder);
  fs::path file_in_the_way = tmp.write("blocker", "x");
  struct Case {
    const char* name;
    std::string pdf, out, error;
  };
  const std::vector<Case> cases = {
      {"missing", (tmp.path() / "no.pdf").string(), (tmp.path() / "o.png").string(),
       "PDF not found: " + (tmp.path() / "no.pdf").string()},
      {"folder", folder.string(), (tmp.path() / "o.png").string(),
       "Failed to load document (PDFium: File access error)."},
      {"damaged", testing::write_damaged_pdf(tmp.path() / "bad.pdf").string(), (tmp.path() / "o.png").string(),
       "Failed to load document (PDFium: Data format error)."},
      {"password", testing::write_pdf(tmp.path() / "locked.pdf", locked).string(),
       (tmp.path() / "o.png").string(), "Failed to load document (PDFium: Incorrect password error)."},
      {"zero width", a4.string(), (tmp.path() / "o.png").string(), "Crop exceeds page dimensions"},
      {"folder in the way", a4.string(), (file_in_the_way / "o.png").string(),
       "[Errno 20] Not a directory: '" + file_in_the_way.string() + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json record = generate_thumb(c.pdf, c.out, std::string(c.name) == "zero width" ? 0 : 200);
    EXPECT_EQ(record.dump(), Json({{"ok", false}, {"error", c.error}, {"pdf_path", c.pdf}, {"output_path", c.out}}).dump());
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "o.png"));
  // Negative widths fail the same way.
  EXPECT_EQ(generate_thumb(a4.string(), (tmp.path() / "o.png").string(), -5)["error"], "Crop exceeds page dimensions");
}

TEST(PdfThumb, ARenderWorkerThatDiesUnderTheMemoryLimitIsOutOfMemory) {
  TempDir tmp;
  fs::path a4 = testing::write_pdf(tmp.path() / "a4.pdf");
  // Too little address space for the worker to get going at all.
  ::setenv("QUORVANE_RENDER_MEMORY_MB", "48", 1);
  Json starved = generate_thumb(a4.string(), (tmp.path() / "a.png").string(), 200);
  ::unsetenv("QUORVANE_RENDER_MEMORY_MB");
  EXPECT_EQ(starved["error"], "render ran out of memory") << starved.dump();
  Json next = generate_thumb(a4.string(), (tmp.path() / "b.png").string(), 200);
  EXPECT_EQ(next["ok"], true) << next.dump();
}

TEST(PdfThumb, PathsInNormalForm) {
  TempDir tmp;
  testing::write_pdf(tmp.path() / "in.pdf");
  std::string messy_in = tmp.path().string() + "//./in.pdf";
  std::string messy_out = tmp.path().string() + "/./sub//out.png";
  Json record = generate_thumb(messy_in, messy_out);
  EXPECT_EQ(record["pdf_path"], (tmp.path() / "in.pdf").string());
  EXPECT_EQ(record["output_path"], (tmp.path() / "sub/out.png").string());
  EXPECT_EQ(png_size(tmp.path() / "sub/out.png").width, 200);
  EXPECT_THROW(generate_thumb(5, messy_out), TypeError);

  // A trailing separator is dropped: the file is written where the record says.
  record = generate_thumb(messy_in, tmp.path().string() + "/thumbs/./d/");
  EXPECT_EQ(record["ok"], true) << record.dump();
  EXPECT_EQ(record["output_path"], (tmp.path() / "thumbs/d").string());
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "thumbs/d"));
  EXPECT_EQ(png_size(tmp.path() / "thumbs/d").width, 200);
}

TEST(PdfThumb, WritesPngAtomicallyWhateverTheName) {
  TempDir tmp;
  fs::path pdf = testing::write_pdf(tmp.path() / "in.pdf");
  fs::path jpg = tmp.path() / "new" / "deeper" / "썸네일.jpg";
  ASSERT_EQ(generate_thumb(pdf.string(), jpg.string())["ok"], true);
  EXPECT_EQ(testing::read_file(jpg).substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Replaced in place, nothing left beside it.
  tmp.write("new/deeper/old.png", "old");
  ASSERT_EQ(generate_thumb(pdf.string(), (tmp.path() / "new/deeper/old.png").string())["ok"], true);
  EXPECT_EQ(png_size(tmp.path() / "new/deeper/old.png").width, 200);
  EXPECT_EQ(names_in(tmp.path() / "new/deeper"), (std::vector<std::string>{"old.png", "썸네일.jpg"}));
  // A folder at the output path: the replace fails and leaves no temporary file.
  fs::create_directories(tmp.path() / "dir.png" / "inside");
  Json failed = generate_thumb(pdf.string(), (tmp.path() / "dir.png").string());
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"dir.png", "in.pdf", "new"}));
}

TEST(PdfThumb, SingleModeNeedsBothPaths) {
  for (const Json& args : {Json::object(), Json{{"pdf_path", "a.pdf"}}, Json{{"pdf_path", "a.pdf"}, {"output_path", ""}}}) {
    Captured got = capture([&] { return process_thumb(args); });
    EXPECT_EQ(got.rc, 1);
    EXPECT_EQ(got.out, "PYMSG{\"ok\": false, \"error\": \"pdf_path and output_path are required\"}\n");
    EXPECT_TRUE(got.log.empty());
  }
}

TEST(PdfThumb, BatchRunsJobsInOrder) {
  TempDir tmp;
  fs::path pdf = testing::write_pdf(tmp.path() / "파일.pdf", page_of(testing::kLetterBox));
  Json jobs = Json::array({
      {{"job_id", "a"}, {"pdf_path", pdf.string()}, {"output_path", (tmp.path() / "a.png").string()}},
      {{"job_id", 0}, {"pdf_path", pdf.string()}, {"output_path", (tmp.path() / "zero.png").string()}},
      {{"job_id", 7}, {"pdf_path", (tmp.path() / "gone.pdf").string()}, {"output_path", (tmp.path() / "b.png").string()}},
      {{"job_id", "c"}, {"pdf_path", pdf.string()}},
      {{"job_id", "d"}, {"pdf_path", pdf.string()}, {"output_path", (tmp.path() / "d.png").string()}, {"x", 1}},
  });
  // `jobs` wins over the single-mode keys.
  Json args = {{"jobs", jobs}, {"width", "100"}, {"pdf_path", "ignored.pdf"}, {"output_path", "ignored.png"}};
  Captured got = capture([&] { return process_thumb(args); });
  EXPECT_EQ(got.rc, 1);
  EXPECT_EQ(lines_of(got.out), (std::vector<std::string>{
                                   R"(PYMSG{"ok": true, "job_id": "a", "width": 100, "height": 130, "error": null})",
                                   "PYMSG{\"ok\": false, \"job_id\": 7, \"width\": null, \"height\": null, \"error\": "
                                   "\"PDF not found: " + (tmp.path() / "gone.pdf").string() + "\"}",
                                   R"(PYMSG{"ok": true, "job_id": "d", "width": 100, "height": 130, "error": null})",
                               }));
  EXPECT_EQ(got.log, (std::vector<std::string>{
                         "[pdf_thumb] skip invalid job: {'job_id': 0, 'pdf_path': '" + pdf.string() +
                             "', 'output_path': '" + (tmp.path() / "zero.png").string() + "'}",
                         "[pdf_thumb] skip invalid job: {'job_id': 'c', 'pdf_path': '" + pdf.string() + "'}",
                         "[pdf_thumb] batch start: 3 jobs (sequential)",
                         "[pdf_thumb] ok a",
                         "[pdf_thumb] fail 7: PDF not found: " + (tmp.path() / "gone.pdf").string(),
                         "[pdf_thumb] ok d",
                         "[pdf_thumb] batch done: 2 ok, 1 fail / 3 total",
                     }));
  EXPECT_FALSE(fs::exists(tmp.path() / "zero.png"));
}

TEST(PdfThumb, BatchErrors) {
  TempDir tmp;
  fs::path pdf = testing::write_pdf(tmp.path() / "in.pdf");
  const std::string out = (tmp.path() / "o.png").string();
  struct Case {
    Json jobs;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Json::array(), R"(PYMSG{"ok": false, "error": "jobs list is empty"})"},
      {nullptr, R"(PYMSG{"ok": false, "error": "jobs list is empty"})"},
      {Json::array({{{"job_id", ""}, {"pdf_path", pdf.string()}, {"output_path", out}}}),
       R"(PYMSG{"ok": false, "error": "no valid jobs"})"},
      // A path that is no text fails that task only.
      {Json::array({{{"job_id", "x"}, {"pdf_path", 12}, {"output_path", out}}}),
       R"(PYMSG{"ok": false, "job_id": "x", "error": "expected str, bytes or os.PathLike object, not int"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Captured got = capture([&] { return process_thumb({{"jobs", c.jobs}}); });
    EXPECT_EQ(got.rc, 1);
    EXPECT_EQ(lines_of(got.out), std::vector<std::string>{c.line});
  }
  // A later job that is no object stops everything before any render.
  Json mixed = Json::array({{{"job_id", "a"}, {"pdf_path", pdf.string()}, {"output_path", out}}, "oops"});
  CaptureStream stream;
  StdoutRedirect redirect(stream);
  EXPECT_THROW(process_thumb({{"jobs", mixed}}), TypeError);
  EXPECT_EQ(stream.text, "");
  EXPECT_FALSE(fs::exists(out));
}

TEST(PdfThumb, ReachedThroughTheRegistry) {
  TempDir tmp;
  fs::path pdf = testing::write_pdf(tmp.path() / "in.pdf");
  ModuleRegistry registry;
  register_pdf_thumb(registry);
  const Module& m = registry.require("quorvane_tool.mods.pdf_thumb");
  ASSERT_TRUE(m.get_commands);
  EXPECT_EQ(m.get_commands().size(), 0u);
  Json args = {{"pdf_path", pdf.string()}, {"output_path", (tmp.path() / "o.png").string()}};
  Captured got = capture([&] {
    return registry.entry("quorvane_tool.mods.pdf_thumb", "process_thumb")(Call{Json::array({args}), {}}).get<int>();
  });
  EXPECT_EQ(got.rc, 0);
  EXPECT_TRUE(fs::exists(tmp.path() / "o.png"));
}

}  // namespace
}  // namespace quorvane::pdf_thumb
