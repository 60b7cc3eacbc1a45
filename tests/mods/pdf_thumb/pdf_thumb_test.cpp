/*
 * Renders small PDFs to PNG thumbnails and checks the files, the records, the printed lines and
 * the log. Most tests write a PDF into a temporary folder, then call either `generate_thumb`,
 * which returns a record, or `process_thumb`, which takes the raw arguments, prints records and
 * returns an exit code. `capture` collects what the second one prints and logs. Failed renders are
 * mostly expected as records, while arguments of the wrong kind are expected to throw. The
 * transparency test compares the thumbnails with those of two other renderers.
 */
#include "quorvane_tool/mods/pdf_thumb/registration.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/support/command_output.hpp"
#include "tests/support/jpeg_pages.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/request_table.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/scoped_env.hpp"

namespace quorvane::pdf_thumb {
namespace {

namespace fs = std::filesystem;
using testing::PdfSpec;
using testing::TempDir;

// Runs `fn` with standard output and the log captured.
struct Captured {
  std::string out;
  std::vector<std::string> log;
  // Starts at a value no test expects, so a code that was never set cannot pass for a success.
  int rc = -1;
};
// An exception from `fn` passes straight through and the captured text is lost with it, so tests
// that expect a throw set up their own stream and redirect.
template <typename Fn>
Captured capture(Fn fn) {
  Captured c;
  CaptureStream stream;
  LogCapture logs;
  {
    // The inner block ends the redirection before the text is read, while the log capture stays
    // active until its lines have been copied.
    StdoutRedirect redirect(stream);
    c.rc = fn();
  }
  c.out = stream.text;
  c.log = logs.lines();
  return c;
}

// Splits at newlines and drops them: "a\nb\n" gives two entries with no empty third one, and an
// empty text gives none.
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

// Changes the first page of the default spec, which therefore has to come with at least one page.
PdfSpec page_of(const testing::PdfBox& box) {
  PdfSpec spec;
  spec.pages[0].media_box = box;
  spec.pages[0].rects = {{10, 10, 100, 100, 0, 0, 1}};
  return spec;
}

// An image that cannot be read gives a size of 0 x 0, so a missing file shows up as a failed
// comparison.
cv::Size png_size(const fs::path& p) {
  cv::Mat m = cv::imread(p.string(), cv::IMREAD_UNCHANGED);
  return m.empty() ? cv::Size() : m.size();
}

// Sorted because directory iteration has no defined order, and callers compare the whole list.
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
  // Heights are rounded up: 841.89 * 200 / 595.28 = 282.8 gives 283, and 792 * 200 / 612 = 258.8
  // gives 259.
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
    // The width is left out, so the 200 comes from the default.
    Json args = {{"type", "pdf_thumb"}, {"pdf_path", pdf.string()}, {"output_path", png.string()}};
    Captured got = capture([&] { return process_thumb(args); });
    EXPECT_EQ(got.rc, 0);
    // The whole line is compared, including the prefix, the order of the keys and the spacing,
    // since it is read by whatever runs the tool.
    EXPECT_EQ(got.out, "PYMSG{\"ok\": true, \"pdf_path\": \"" + pdf.string() + "\", \"output_path\": \"" +
                           png.string() + "\", " + c.line_tail + "\n");
    EXPECT_TRUE(got.log.empty());
    // The size is taken from the file itself, so the record cannot claim a size that was not
    // written.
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
  // Text is parsed as a number, a fraction is cut rather than rounded (150.9 gives 150), and true
  // counts as 1.
  const Case cases[] = {{nullptr, 200}, {"300", 300}, {150.9, 150}, {true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width.dump());
    Json args = {{"pdf_path", pdf.string()}, {"output_path", png.string()}};
    if (!c.width.is_null()) args["width"] = c.width;
    Captured got = capture([&] { return process_thumb(args); });
    EXPECT_EQ(got.rc, 0) << got.out;
    EXPECT_EQ(png_size(png).width, c.expected);
  }
  // Text that is no number throws instead of giving a failure record, and nothing has been printed
  // by then.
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
  // A folder with a PDF's name exists, so it passes the "not found" check and fails only when it
  // is loaded.
  fs::path folder = tmp.path() / "folder.pdf";
  fs::create_directories(folder);
  // A plain file used as the parent folder of the output, so the output folder cannot be made;
  // error 20 is the system's "not a directory".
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
    // Only the zero-width case needs another width, and it is picked out by its name; renaming
    // that case would silently turn it into a normal render.
    Json record = generate_thumb(c.pdf, c.out, std::string(c.name) == "zero width" ? 0 : 200);
    // A failure record repeats both paths beside the error, so it can be matched to its request.
    EXPECT_EQ(record.dump(), Json({{"ok", false}, {"error", c.error}, {"pdf_path", c.pdf}, {"output_path", c.out}}).dump());
  }
  // All cases but the last share this output path, and none of them may have left a file there.
  EXPECT_FALSE(fs::exists(tmp.path() / "o.png"));
  // Negative widths fail the same way.
  EXPECT_EQ(generate_thumb(a4.string(), (tmp.path() / "o.png").string(), -5)["error"], "Crop exceeds page dimensions");
}

TEST(PdfThumb, ARenderWorkerThatDiesUnderTheMemoryLimitIsOutOfMemory) {
  TempDir tmp;
  fs::path a4 = testing::write_pdf(tmp.path() / "a4.pdf");
  // Too little address space for the worker to get going at all (48), or
  // for the loader to map the drawing libraries (96).
  for (const char* limit : {"48", "96"}) {
    Json starved;
    {
      // The limit holds only inside this block; the earlier value is back before the next render.
      testing::ScopedEnv memory("QUORVANE_RENDER_MEMORY_MB", limit);
      starved = generate_thumb(a4.string(), (tmp.path() / "a.png").string(), 200);
    }
    EXPECT_EQ(starved["error"], "render ran out of memory") << limit << ": " << starved.dump();
  }
  // A render under the normal limit must work right after the two failures, so a dead worker does
  // not spoil later calls.
  Json next = generate_thumb(a4.string(), (tmp.path() / "b.png").string(), 200);
  EXPECT_EQ(next["ok"], true) << next.dump();
}

TEST(PdfThumb, PathsInNormalForm) {
  TempDir tmp;
  testing::write_pdf(tmp.path() / "in.pdf");
  std::string messy_in = tmp.path().string() + "//./in.pdf";
  std::string messy_out = tmp.path().string() + "/./sub//out.png";
  // Doubled slashes and "." steps are removed from both paths in the record, and the missing
  // folder "sub" is created on the way.
  Json record = generate_thumb(messy_in, messy_out);
  EXPECT_EQ(record["pdf_path"], (tmp.path() / "in.pdf").string());
  EXPECT_EQ(record["output_path"], (tmp.path() / "sub/out.png").string());
  EXPECT_EQ(png_size(tmp.path() / "sub/out.png").width, 200);
  // A path that is not text throws here, whereas in batch mode the same mistake becomes the
  // failure record of that one job.
  EXPECT_THROW(generate_thumb(5, messy_out), TypeError);

  // A trailing separator is dropped: the file is written where the record says.
  record = generate_thumb(messy_in, tmp.path().string() + "/thumbs/./d/");
  EXPECT_EQ(record["ok"], true) << record.dump();
  EXPECT_EQ(record["output_path"], (tmp.path() / "thumbs/d").string());
  // The last part of the path becomes a file without an extension, not a folder with something
  // inside it.
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "thumbs/d"));
  EXPECT_EQ(png_size(tmp.path() / "thumbs/d").width, 200);
}

TEST(PdfThumb, WritesPngAtomicallyWhateverTheName) {
  TempDir tmp;
  fs::path pdf = testing::write_pdf(tmp.path() / "in.pdf");
  // Neither folder exists yet, the name is not ASCII, and the extension asks for another format.
  fs::path jpg = tmp.path() / "new" / "deeper" / "썸네일.jpg";
  ASSERT_EQ(generate_thumb(pdf.string(), jpg.string())["ok"], true);
  // The first eight bytes are the PNG signature: the extension does not choose the format.
  EXPECT_EQ(testing::read_file(jpg).substr(0, 8), "\x89PNG\r\n\x1a\n");
  // Replaced in place, nothing left beside it.
  tmp.write("new/deeper/old.png", "old");
  ASSERT_EQ(generate_thumb(pdf.string(), (tmp.path() / "new/deeper/old.png").string())["ok"], true);
  EXPECT_EQ(png_size(tmp.path() / "new/deeper/old.png").width, 200);
  // The exact listing is what shows that no temporary file stayed behind after the replacement.
  EXPECT_EQ(names_in(tmp.path() / "new/deeper"), (std::vector<std::string>{"old.png", "썸네일.jpg"}));
  // A folder at the output path: the replace fails and leaves no temporary file.
  fs::create_directories(tmp.path() / "dir.png" / "inside");
  // Rendering itself can succeed here; it is putting the file in place that fails, because a
  // folder holds the name.
  Json failed = generate_thumb(pdf.string(), (tmp.path() / "dir.png").string());
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"dir.png", "in.pdf", "new"}));
}

TEST(PdfThumb, SingleModeNeedsBothPaths) {
  // An empty output path counts as missing, just like an absent key. All three end with code 1 and
  // a record on standard output, without an exception and without a log line.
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
  // Five jobs, of which three run. Id 0 counts as no id although both of its paths are given, and
  // job c has no output path, so both are skipped. Job 7 is well formed but its PDF does not
  // exist. The extra key in job d is ignored.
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
  // One failed job makes the exit code 1, even though the jobs before and after it produced their
  // thumbnails.
  EXPECT_EQ(got.rc, 1);
  // Skipped jobs print no record at all. The job that failed keeps its numeric id and reports its
  // sizes as null.
  EXPECT_EQ(lines_of(got.out), (std::vector<std::string>{
                                   R"(PYMSG{"ok": true, "job_id": "a", "width": 100, "height": 130, "error": null})",
                                   "PYMSG{\"ok\": false, \"job_id\": 7, \"width\": null, \"height\": null, \"error\": "
                                   "\"PDF not found: " + (tmp.path() / "gone.pdf").string() + "\"}",
                                   R"(PYMSG{"ok": true, "job_id": "d", "width": 100, "height": 130, "error": null})",
                               }));
  // Both skip lines come before "batch start", so the whole list is checked before the first
  // render, and the count of 3 leaves the skipped jobs out. Skipped jobs are logged in the form
  // Python prints a dict.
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
  // A null list is treated like an empty one, while a list whose only job has an empty id gives a
  // different message. The numeric path passes the check for valid jobs and fails later, in a
  // record that has no width or height keys.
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
  // The cases above name the same output path, so this also shows that none of them wrote an
  // image.
  EXPECT_FALSE(fs::exists(out));
}

// ---- Transparency, judged by Poppler's own renderers ------------------------

// A 200 x 200 pt page with `content`; `resources` builds its /Resources.
template <typename Resources>
fs::path write_page(const fs::path& path, const std::string& content, Resources resources) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle page = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>"));
  page.replaceKey("/Resources", resources(pdf));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  QPDFWriter w(pdf, path.c_str());
  w.write();
  return path;
}

// A transparency-group form of the page's size.
QPDFObjectHandle group_form(QPDF& pdf, const std::string& content, const std::string& group,
                            QPDFObjectHandle resources = QPDFObjectHandle::newNull()) {
  // The dictionary taken from the stream is a handle to the stream's own, so the keys set below
  // land in the form itself.
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, content);
  QPDFObjectHandle d = form.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  d.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 200]"));
  d.replaceKey("/Group", QPDFObjectHandle::parse(group));
  // The null default leaves the key out, for forms whose content names no resources.
  if (!resources.isNull()) d.replaceKey("/Resources", resources);
  return form;
}

// An ellipse around (cx, cy), filled.
std::string ellipse(double cx, double cy, double rx, double ry) {
  // The usual factor for drawing a quarter circle as one Bezier curve: the control points sit this
  // share of the radius away from the end points.
  const double k = 0.5523;
  auto n = [](double v) { return std::to_string(v); };
  // Four curves run from the rightmost point over the top, the left and the bottom back to the
  // start. The fill and newline at the end let callers append further operators directly.
  return n(cx + rx) + " " + n(cy) + " m " + n(cx + rx) + " " + n(cy + k * ry) + " " + n(cx + k * rx) + " " +
         n(cy + ry) + " " + n(cx) + " " + n(cy + ry) + " c " + n(cx - k * rx) + " " + n(cy + ry) + " " + n(cx - rx) +
         " " + n(cy + k * ry) + " " + n(cx - rx) + " " + n(cy) + " c " + n(cx - rx) + " " + n(cy - k * ry) + " " +
         n(cx - k * rx) + " " + n(cy - ry) + " " + n(cx) + " " + n(cy - ry) + " c " + n(cx + k * rx) + " " +
         n(cy - ry) + " " + n(cx + rx) + " " + n(cy - k * ry) + " " + n(cx + rx) + " " + n(cy) + " c f\n";
}

double mean_difference(const cv::Mat& a, const cv::Mat& b) {
  // An unreadable image or a different size counts as the greatest possible difference. It also
  // keeps `absdiff` from being given images of unequal size, which it rejects with an exception.
  if (a.empty() || a.size() != b.size()) return 255;
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d);
  // Averages three channels, which fits the callers: they read their images in colour mode,
  // without alpha.
  return (m[0] + m[1] + m[2]) / 3;
}

// The same 200-pixel-wide thumbnail from one of Poppler's command-line
// renderers ("pdftoppm" draws with Splash, "pdftocairo" with cairo).
cv::Mat peer_thumbnail(const std::string& program, const fs::path& pdf, const fs::path& dir) {
  // The program's name is part of the file name, so the two renderers do not overwrite each
  // other's image of the same page.
  const fs::path base = dir / (program + "-" + pdf.stem().string());
  // A height of -1 keeps the page's proportions. With -singlefile the name gets no page number, so
  // the result is the base name plus ".png".
  const std::string out = testing::command_output(program + " -png -singlefile -scale-to-x 200 -scale-to-y -1 '" +
                                                  pdf.string() + "' '" + base.string() + "'");
  // A failed command is reported here with its output. It has to be an EXPECT, as the ASSERT forms
  // cannot be used in a function that returns a value.
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  return cv::imread(base.string() + ".png", cv::IMREAD_COLOR);
}

// Groups, blend modes and soft masks compose with the page's transparent
// backdrop and only then lie on white paper, as every peer renders them:
// drawn straight onto an opaque white bitmap, the knockout page came out
// black with a navy box and the crimson ellipse under Difference cyan.
TEST(PdfThumb, TransparencyComposesAsOnAWhitePage) {
  TempDir tmp;
  struct Case {
    const char* name;
    fs::path pdf;
  };
  // The pages are written while this table is being built, so all three exist before the first one
  // is rendered.
  const Case cases[] = {
      {"knockout group under a soft mask",
       write_page(tmp.path() / "knockout.pdf", "q /KO Do Q\n",
                  [](QPDF& pdf) {
                    // The mask works by brightness: grey 0.2 over the page and white inside the
                    // ellipse, so what is drawn under it shows at a fifth of its strength outside
                    // the ellipse and fully inside.
                    QPDFObjectHandle mask = group_form(pdf, "0.2 g 0 0 200 200 re f 1 g " + ellipse(100, 110, 70, 70),
                                                       "<< /S /Transparency /CS /DeviceGray >>");
                    QPDFObjectHandle states = QPDFObjectHandle::parse("<< /SM << /SMask << /Type /Mask /S /Luminosity >> >> >>");
                    // The mask is added after parsing because the parsed text has no way to name a
                    // stream that exists only in memory.
                    states.getKey("/SM").getKey("/SMask").replaceKey("/G", mask);
                    QPDFObjectHandle inner = QPDFObjectHandle::newDictionary();
                    inner.replaceKey("/ExtGState", states);
                    // The boxes overlap from (70, 90) to (130, 150). In a knockout group the
                    // second box replaces the first there instead of being laid over it. The mask
                    // is set between q and Q, so it affects only the first box.
                    QPDFObjectHandle knockout = group_form(
                        pdf, "q /SM gs 0.1 0.1 0.5 rg 30 50 100 100 re f Q 0.9 0.5 0.1 rg 70 90 100 80 re f\n",
                        "<< /S /Transparency /K true >>", inner);
                    QPDFObjectHandle r = QPDFObjectHandle::parse("<< /XObject << >> >>");
                    r.getKey("/XObject").replaceKey("/KO", knockout);
                    return r;
                  })},
      {"isolated group under a Difference blend",
       write_page(tmp.path() / "blend.pdf", "0.9 0.9 0.3 rg 40 40 120 60 re f q /BM gs /G Do Q\n",
                  [](QPDF& pdf) {
                    // The ellipse spans x 20 to 180 and y 60 to 160, so it lies partly on the
                    // yellow box of the page and partly on bare paper. That exercises the
                    // Difference blend against both.
                    QPDFObjectHandle g = group_form(
                        pdf, "0.86 0.08 0.24 rg " + ellipse(100, 110, 80, 50) + "0.2 0.6 0.9 rg 20 20 60 60 re f\n",
                        "<< /S /Transparency /I true /CS /DeviceRGB >>");
                    QPDFObjectHandle r = QPDFObjectHandle::parse("<< /ExtGState << /BM << /BM /Difference >> >> /XObject << >> >>");
                    r.getKey("/XObject").replaceKey("/G", g);
                    return r;
                  })},
      // A JPEG drawn well under its size: the thumbnail draws it from the
      // reduced copy, soft mask and all.
      {"photo with a soft mask",
       write_page(tmp.path() / "smask.pdf", "0.2 0.7 0.3 rg 0 0 100 200 re f q 160 0 0 160 20 20 cm /Im Do Q\n",
                  [](QPDF& pdf) {
                    // One byte for each sample of a 300 x 300 grey image, matching the width,
                    // height and bit depth declared below.
                    std::string alpha(300 * 300, '\0');
                    for (int y = 0; y < 300; ++y) {
                      for (int x = 0; x < 300; ++x) {
                        const double r = std::hypot(x - 150.0, y - 150.0);
                        // Opacity falls from 255 at the centre to 0 at radius 150. The cut-off is
                        // needed for the corners: at a radius of about 212 the formula gives -105,
                        // which would wrap round to a visible value.
                        alpha[static_cast<std::size_t>(y) * 300 + x] = static_cast<char>(r >= 150 ? 0 : 255 - r * 1.7);
                      }
                    }
                    QPDFObjectHandle smask = QPDFObjectHandle::newStream(&pdf, alpha);
                    smask.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
                    for (const auto& [k, v] : QPDFObjectHandle::parse(
                             "<< /Subtype /Image /Width 300 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 8 >>")
                             .ditems()) {
                      // The keys are added one by one to the dictionary the stream already has,
                      // rather than replacing it.
                      smask.getDict().replaceKey(k, v);
                    }
                    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
                    // The bytes are already JPEG data, so the filter is declared with them and
                    // they are stored as they are. The 1200 pixels are drawn 160 points wide,
                    // which at one pixel per point is a reduction of 7.5 times.
                    image.replaceStreamData(testing::photo_jpeg(1200, 1200), QPDFObjectHandle::newName("/DCTDecode"),
                                            QPDFObjectHandle::newNull());
                    for (const auto& [k, v] : QPDFObjectHandle::parse(
                             "<< /Type /XObject /Subtype /Image /Width 1200 /Height 1200 /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8 >>")
                             .ditems()) {
                      image.getDict().replaceKey(k, v);
                    }
                    // The mask has 300 samples a side and the photo 1200; both are stretched over
                    // the same square, so their sizes need not agree.
                    image.getDict().replaceKey("/SMask", smask);
                    QPDFObjectHandle r = QPDFObjectHandle::parse("<< /XObject << >> >>");
                    r.getKey("/XObject").replaceKey("/Im", image);
                    return r;
                  })},
  };
  // Mean difference per channel, of 255; the renderers differ by well under
  // one level on these pages; drawn on opaque white, 167 and 44.
  constexpr double kBound = 3.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path png = tmp.path() / (c.pdf.stem().string() + "-ours.png");
    Json record = generate_thumb(c.pdf.string(), png.string(), 200);
    // Stops the test here, since without a thumbnail the comparisons below would only report
    // follow-on errors.
    ASSERT_EQ(record["ok"], true) << to_json(record);
    const cv::Mat ours = cv::imread(png.string(), cv::IMREAD_COLOR);
    const cv::Mat splash = peer_thumbnail("pdftoppm", c.pdf, tmp.path());
    const cv::Mat cairo = peer_thumbnail("pdftocairo", c.pdf, tmp.path());
    // The page is 200 points square, so the thumbnail has one pixel per point. A peer image of
    // another size would be caught by `mean_difference`.
    ASSERT_EQ(ours.size(), cv::Size(200, 200));
    // The peers agree with each other, so they are a judge.
    EXPECT_LE(mean_difference(splash, cairo), kBound);
    EXPECT_LE(mean_difference(ours, splash), kBound);
    EXPECT_LE(mean_difference(ours, cairo), kBound);
  }
}

TEST(PdfThumb, ReachedThroughTheRegistry) {
  TempDir tmp;
  fs::path pdf = testing::write_pdf(tmp.path() / "in.pdf");
  ModuleRegistry registry;
  register_pdf_thumb(registry);
  const Module& m = registry.require("quorvane_tool.mods.pdf_thumb");
  ASSERT_TRUE(m.get_commands);
  // The module provides the command list but leaves it empty; its work is reached through the
  // named entry point below.
  EXPECT_EQ(m.get_commands().size(), 0u);
  Json args = {{"pdf_path", pdf.string()}, {"output_path", (tmp.path() / "o.png").string()}};
  Captured got = capture([&] {
    // The arguments object is wrapped in an array because the call takes a list of positional
    // arguments, here just one. The result comes back as JSON and is turned into the exit code.
    return registry.entry("quorvane_tool.mods.pdf_thumb", "process_thumb")(Call{Json::array({args}), {}}).get<int>();
  });
  EXPECT_EQ(got.rc, 0);
  EXPECT_TRUE(fs::exists(tmp.path() / "o.png"));
}

TEST(PdfThumbRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(request_settings());
}

TEST(PdfThumbRequestSettings, TheJobsKeyPicksBatchModeWhateverItsValue) {
  EXPECT_FALSE(read_thumb_request({{"pdf_path", "a.pdf"}}).jobs);
  // A key that is present with null differs from an absent one: the optional is filled and holds a
  // JSON null. That is why a null list ends in the batch error "jobs list is empty" and not in the
  // message about missing paths.
  EXPECT_EQ(read_thumb_request({{"jobs", nullptr}}).jobs, Json(nullptr));
  // The width goes through the same conversion from text when a list of jobs is given.
  EXPECT_EQ(read_thumb_request({{"jobs", Json::array()}, {"width", "64"}}).width, 64);
}

}  // namespace
}  // namespace quorvane::pdf_thumb
