/*
 * Writes PDF files into temporary folders and checks the page sizes in millimetres, the error
 * results and the printed message lines. Single-file tests look at the JSON result for one path;
 * most batch tests go through `run_batch`, which captures standard output and the log and hands
 * both back as lines. The batch prints one line per file as it goes and closes with a line that
 * repeats the results, so the single-file texts recur inside the batch lines. A file that cannot
 * be measured becomes a result with an `error`, whereas an argument of the wrong type throws.
 */
#include "quorvane_tool/mods/extract_pdf_dims/extract_pdf_dims.hpp"
#include "quorvane_tool/mods/extract_pdf_dims/registration.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/request_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::extract_pdf_dims {
namespace {

namespace fs = std::filesystem;
using testing::PdfBox;
using testing::PdfPageSpec;
using testing::PdfSpec;
using testing::TempDir;

struct Captured {
  std::vector<std::string> lines;
  std::vector<std::string> log;
  // Starts at a value the batch returns in no test here: 0 means it ran through, 1 that there was
  // nothing to measure.
  int rc = -1;
};

// An exception from the batch passes straight through and takes the captured text with it, so a
// test that needs the output after a throw has to set up its own capture.
Captured run_batch(const Json& args) {
  Captured c;
  CaptureStream stream;
  LogCapture logs;
  {
    // The inner block ends the redirection before the text is split, so standard output is back in
    // place by the time an assertion reports.
    StdoutRedirect redirect(stream);
    c.rc = extract_dims_batch(args);
  }
  std::size_t pos = 0;
  while (pos < stream.text.size()) {
    std::size_t end = stream.text.find('\n', pos);
    // The newline at `end` is left out of the line, so expected texts are written without one.
    c.lines.push_back(stream.text.substr(pos, end - pos));
    pos = end + 1;
  }
  c.log = logs.lines();
  return c;
}

// Comparing texts instead of values also pins the order of the keys and the form of a number: a
// measured width reads 210.0, the width of a page without a box reads 0.
std::string json(const Json& v) { return to_json(v, JsonStyle{false, -1}); }

// The size reported is the placed box's on paper: the crop box, else the
// media box (each inherited), normalised, times /UserUnit; a trim box or
// /Rotate changes nothing. The board sheet stretches that box into the
// rectangle sized from these figures.
TEST(ExtractDimsSingle, PageSizesFromThePlacedBoxOnPaper) {
  TempDir tmp;
  PdfSpec spec;
  // Counts for the `inherited` page, which has no box of its own: 612 pt * 25.4 / 72 = 215.9 mm
  // and 792 pt gives 279.4 mm.
  spec.tree_media_box = PdfBox{0, 0, 612, 792};
  PdfPageSpec a4;
  PdfPageSpec offset;
  // The size is the difference of the corners, not the upper corner: 605.276 - 10 = 595.276 pt,
  // which is 210.0 mm.
  offset.media_box = PdfBox{10, 10, 605.276, 851.89};
  PdfPageSpec rotated;
  rotated.rotate = 90;
  // 100 pt is 35.28 mm, so the crop box wins over the page's larger media box.
  rotated.crop_box = PdfBox{0, 0, 100, 100};
  PdfPageSpec reversed;
  // The corners come in the opposite order; without normalising, both sizes would be negative.
  reversed.media_box = PdfBox{595.276, 841.89, 0, 0};
  PdfPageSpec inherited;
  // Taking away the page's own box is what makes the lookup climb to the tree's box.
  inherited.media_box = std::nullopt;
  PdfPageSpec cropped;  // 60 x 40 mm inside a box 10 pt larger all round
  cropped.media_box = PdfBox{0, 0, 190.0787, 133.3858};
  // 180.0787 - 10 = 170.0787 pt is 60.0 mm, and 113.3858 pt is 40.0 mm.
  cropped.crop_box = PdfBox{10, 10, 180.0787, 123.3858};
  PdfPageSpec trimmed = cropped;
  // With the crop box gone the media box counts, although the trim box has the old crop box's
  // figures: 190.0787 pt is 67.06 mm and 133.3858 pt is 47.06 mm.
  trimmed.crop_box = std::nullopt;
  trimmed.extra_keys = "/TrimBox [10 10 180.0787 123.3858]";
  PdfPageSpec units;  // 85 x 56.5 units of 2 pt
  units.media_box = PdfBox{0, 0, 85.03937, 56.69291};
  // 85.03937 * 2 = 170.0787 pt, again 60.0 mm; without the factor the page would come out at half
  // that.
  units.extra_keys = "/UserUnit 2";
  PdfPageSpec units_cropped = units;
  // Wider than the crop box by 10 units on each side and with a negative origin; measured by
  // mistake, it would give about 74.1 mm instead of 60.
  units_cropped.media_box = PdfBox{-10, -10, 95.03937, 66.69291};
  units_cropped.crop_box = PdfBox{0, 0, 85.03937, 56.69291};
  // Written as a real this time, so both number forms of the unit are covered.
  units_cropped.extra_keys = "/UserUnit 2.0";
  spec.pages = {a4, offset, rotated, reversed, inherited, cropped, trimmed, units, units_cropped};
  fs::path pdf = testing::write_pdf(tmp.path() / "문서.pdf", spec);

  Json r = extract_dims_single(pdf.string());
  EXPECT_EQ(json(r), json({{"file", pdf.string()},
                           {"name", "문서.pdf"},
                           {"page_count", 9},
                           {"pages", Json::array({
                                         {{"page", 0}, {"width_mm", 210.0}, {"height_mm", 297.0}},
                                         {{"page", 1}, {"width_mm", 210.0}, {"height_mm", 297.0}},
                                         {{"page", 2}, {"width_mm", 35.28}, {"height_mm", 35.28}},
                                         {{"page", 3}, {"width_mm", 210.0}, {"height_mm", 297.0}},
                                         {{"page", 4}, {"width_mm", 215.9}, {"height_mm", 279.4}},
                                         {{"page", 5}, {"width_mm", 60.0}, {"height_mm", 40.0}},
                                         {{"page", 6}, {"width_mm", 67.06}, {"height_mm", 47.06}},
                                         {{"page", 7}, {"width_mm", 60.0}, {"height_mm", 40.0}},
                                         {{"page", 8}, {"width_mm", 60.0}, {"height_mm", 40.0}},
                                     })}}));
}

// A /UserUnit that is no positive number is the file's error, as a
// malformed media box is: no size is guessed.
TEST(ExtractDimsSingle, MalformedUserUnitIsTheFilesError) {
  TempDir tmp;
  // Zero, a negative number, a string and an array: two are numbers out of range, two are no
  // numbers at all.
  for (const char* unit : {"0", "-2", "(two)", "[2]"}) {
    SCOPED_TRACE(unit);
    PdfSpec spec;
    spec.pages[0].extra_keys = std::string("/UserUnit ") + unit;
    const fs::path pdf = testing::write_pdf(tmp.path() / "unit.pdf", spec);
    Json r = extract_dims_single(pdf.string());
    // Two members means `file` and `error` alone: one bad page leaves no partial list of pages
    // behind.
    ASSERT_EQ(r.size(), 2u) << json(r);
    EXPECT_NE(r["error"].get<std::string>().find("/UserUnit"), std::string::npos) << json(r);
  }
}

TEST(ExtractDimsSingle, PageWithoutAnyMediaBox) {
  TempDir tmp;
  PdfSpec spec;
  spec.pages[0].media_box = std::nullopt;  // and none on the tree
  fs::path pdf = testing::write_pdf(tmp.path() / "nobox.pdf", spec);
  Json r = extract_dims_single(pdf.string());
  // Unlike a bad unit, a missing box is the page's own error: the page keeps its place in the list
  // with sizes of 0, and the file still counts it.
  EXPECT_EQ(json(r["pages"]), R"([{"page": 0, "width_mm": 0, "height_mm": 0, "error": "MediaBox 없음"}])");
  EXPECT_EQ(r["page_count"], 1);
}

TEST(ExtractDimsSingle, FileFailures) {
  TempDir tmp;
  PdfSpec locked;
  locked.user_password = "pw";
  fs::create_directories(tmp.path() / "dir.pdf");
  struct Case {
    const char* name;
    fs::path path;
    // Left empty where the wording is not pinned; then the message just has to be there. A text
    // given here is compared with the whole message.
    std::string error_start;  // the message begins so
  };
  const std::vector<Case> cases = {
      {"missing", tmp.path() / "none.pdf", "파일 없음: " + (tmp.path() / "none.pdf").string()},
      {"damaged", testing::write_damaged_pdf(tmp.path() / "bad.pdf"), ""},
      {"folder", tmp.path() / "dir.pdf", ""},
      {"password", testing::write_pdf(tmp.path() / "locked.pdf", locked), ""},
      // Refused by their status, never opened: a FIFO would block, /dev/zero never end.
      {"fifo", tmp.path() / "pipe.pdf", "[Errno 22] Not a regular file (a FIFO): '" + (tmp.path() / "pipe.pdf").string() + "'"},
      {"endless device", "/dev/zero", "[Errno 22] Not a regular file (a character device): '/dev/zero'"},
  };
  // The table above holds just the path, so the pipe can be made afterwards, but it has to exist
  // before the loop or the case would end as a missing file.
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe.pdf").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = extract_dims_single(c.path.string());
    ASSERT_EQ(r.size(), 2u) << json(r);
    EXPECT_EQ(r["file"], c.path.string());
    ASSERT_TRUE(r["error"].is_string());
    EXPECT_FALSE(r["error"].get<std::string>().empty());
    if (!c.error_start.empty()) {
      EXPECT_EQ(r["error"], c.error_start);
    }
  }
  // The path is tidied before it is reported: `//./none.pdf` under the folder comes back as
  // `/none.pdf`, even though the file is missing.
  EXPECT_EQ(extract_dims_single(tmp.path().string() + "//./none.pdf")["file"], (tmp.path() / "none.pdf").string());
  EXPECT_THROW(extract_dims_single(3), TypeError);
  // Cut short at its NUL the path names good.pdf: refused, not measured.
  const fs::path good = testing::write_pdf(tmp.path() / "good.pdf");
  // The explicit length of 5 keeps the NUL and `.txt`; built from the bare literal, the string
  // would end before the NUL and the plain good path would be tested.
  Json nul = extract_dims_single(good.string() + std::string("\0.txt", 5));
  ASSERT_EQ(nul.size(), 2u) << json(nul);
  // `rfind` from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(nul["error"].get<std::string>().rfind("path holds a NUL character: '", 0), 0u) << json(nul);
}

TEST(ExtractDimsBatch, LinesForEveryFileThenCompletion) {
  TempDir tmp;
  fs::path good = testing::write_pdf(tmp.path() / "a.pdf");
  fs::path missing = tmp.path() / "b.pdf";
  // The missing file comes first to show that the batch goes on after it. `/ignored` does not
  // exist and raises no error, because a file list takes precedence over the folder.
  Captured got = run_batch({{"files", {missing.string(), good.string()}}, {"folder", "/ignored"}});
  // A file that failed does not change the exit code; its `error` is the only sign of it, and it
  // still counts towards the total of 2.
  EXPECT_EQ(got.rc, 0);
  ASSERT_EQ(got.lines.size(), 3u);
  const std::string missing_result = R"({"file": ")" + missing.string() + R"(", "error": "파일 없음: )" + missing.string() + R"("})";
  const std::string good_result = R"({"file": ")" + good.string() +
                                  R"(", "name": "a.pdf", "page_count": 1, "pages": [{"page": 0, "width_mm": 210.0, "height_mm": 297.0}]})";
  EXPECT_EQ(got.lines[0], R"(PYMSG{"event": "pdf_dims", "data": )" + missing_result + "}");
  EXPECT_EQ(got.lines[1], R"(PYMSG{"event": "pdf_dims", "data": )" + good_result + "}");
  // The results stand in the order of the request and repeat the earlier lines' data character for
  // character.
  EXPECT_EQ(got.lines[2], R"(PYMSG{"event": "pdf_dims_complete", "total": 2, "results": [)" + missing_result + ", " +
                              good_result + R"(], "_done": true, "exit_code": 0})");
  EXPECT_EQ(got.log, (std::vector<std::string>{"[extract_pdf_dims] 2개 파일 처리 시작",
                                               "[extract_pdf_dims] 2개 파일 처리 완료"}));
}

TEST(ExtractDimsBatch, FolderScanFindsPdfsAtAnyDepth) {
  TempDir tmp;
  // The capitals check that the extension is matched whatever its case.
  testing::write_pdf(tmp.path() / "in/one.PDF");
  testing::write_pdf(tmp.path() / "in/sub/deeper/two.pdf");
  tmp.write("in/notes.txt", "x");
  Captured got = run_batch({{"folder", (tmp.path() / "in").string()}});
  EXPECT_EQ(got.rc, 0);
  ASSERT_EQ(got.lines.size(), 3u);
  // Joined because the order in which a folder lists its entries is not fixed.
  std::string both = got.lines[0] + got.lines[1];
  EXPECT_NE(both.find(R"("name": "one.PDF")"), std::string::npos);
  EXPECT_NE(both.find(R"("name": "two.pdf")"), std::string::npos);
  EXPECT_NE(got.lines[2].find(R"("total": 2)"), std::string::npos);
}

// Runs `fn` on a thread of its own whose file access follows the permission
// bits even for root (capabilities are per thread), so chmod 000 counts.
template <typename Fn>
void with_permission_checks(Fn fn) {
  // The thread is joined before the function returns, so capturing by reference is sound. `fn`
  // must not throw: an exception that leaves a thread's function ends the process.
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      // Each capability is one bit in an array of 32-bit words. CAP_DAC_READ_SEARCH is 2, so bit 2
      // of word 0 is cleared, and CAP_DAC_OVERRIDE, being 1, clears bit 1.
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
      ::syscall(SYS_capset, &header, data);
    }
    fn();
  }).join();
}

TEST(ExtractDimsBatch, UnreadableSubFolderIsSkippedWithAWarning) {
  TempDir tmp;
  const fs::path in = tmp.path() / "in";
  // Several folders beside the closed one, so that some come after it in any
  // listing order.
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
    testing::write_pdf(in / name / (std::string(name) + ".pdf"));
  }
  testing::write_pdf(in / "closed/hidden.pdf");
  fs::permissions(in / "closed", fs::perms::none);
  Captured got;
  with_permission_checks([&] { got = run_batch({{"folder", in.string()}}); });
  // Put back before the first assertion, since an ASSERT that fails leaves the test at once and
  // the folder would stay closed when the temporary tree is removed.
  fs::permissions(in / "closed", fs::perms::owner_all);

  EXPECT_EQ(got.rc, 0);
  // Six readable files, `a.pdf` to `f.pdf`, and the completion line.
  ASSERT_EQ(got.lines.size(), 7u);
  EXPECT_NE(got.lines.back().find(R"("total": 6)"), std::string::npos) << got.lines.back();
  EXPECT_EQ(std::string(got.lines[0] + got.lines[1]).find("hidden.pdf"), std::string::npos);
  // Must stop the test here, because the failure message further down reads `got.log[0]`.
  ASSERT_FALSE(got.log.empty());
  const std::string expected = "[extract_pdf_dims] 경고: 읽을 수 없는 폴더 건너뜀: " + (in / "closed").string() +
                               " (Permission denied)";
  EXPECT_NE(std::find(got.log.begin(), got.log.end(), expected), got.log.end()) << got.log[0];
}

TEST(ExtractDimsBatch, NothingToMeasure) {
  TempDir tmp;
  tmp.write("empty/readme.txt", "x");
  // The same line answers for no keys, an empty list and a folder without PDFs; it carries `_done`
  // itself, so no completion line follows.
  const std::string empty_list = R"(PYMSG{"error": "파일 목록이 비어있습니다", "_done": true, "exit_code": 1})";
  struct Case {
    const char* name;
    Json args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no keys", Json::object(), empty_list},
      {"empty list", {{"files", Json::array()}}, empty_list},
      {"folder without pdf", {{"folder", (tmp.path() / "empty").string()}}, empty_list},
      {"missing folder", {{"folder", "nowhere/x"}},
       R"(PYMSG{"error": "폴더 없음: nowhere/x", "_done": true, "exit_code": 1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured got = run_batch(c.args);
    EXPECT_EQ(got.rc, 1);
    EXPECT_EQ(got.lines, std::vector<std::string>{c.line});
    // The start message is not logged either: the batch gives up before it announces a count.
    EXPECT_TRUE(got.log.empty());
  }
}

TEST(ExtractDimsBatch, ElementThatIsNoPathStopsTheBatch) {
  TempDir tmp;
  fs::path good = testing::write_pdf(tmp.path() / "a.pdf");
  CaptureStream stream;
  LogCapture logs;
  StdoutRedirect redirect(stream);
  // The number sits between two good paths. The first is measured and printed, the 5 throws, and
  // the third is not reached, hence the single newline counted below.
  EXPECT_THROW(extract_dims_batch({{"files", {good.string(), 5, good.string()}}}), TypeError);
  // The first file's line stays; no completion line follows.
  EXPECT_EQ(std::count(stream.text.begin(), stream.text.end(), '\n'), 1);
  EXPECT_EQ(stream.text.find("pdf_dims_complete"), std::string::npos);
}

TEST(ExtractDimsModule, EntryAndCommand) {
  TempDir tmp;
  fs::path good = testing::write_pdf(tmp.path() / "a.pdf");
  ModuleRegistry registry;
  register_extract_pdf_dims(registry);
  const Module& m = registry.require("quorvane_tool.mods.extract_pdf_dims");
  HandlerTable commands = m.get_commands();
  ASSERT_EQ(commands.names(), std::vector<std::string>{"extract_pdf_dims"});
  CaptureStream stream;
  {
    StdoutRedirect redirect(stream);
    LogCapture logs;
    Json args = {{"files", {good.string()}}};
    EXPECT_EQ(commands.find("extract_pdf_dims")->fn(args), 0);
    // The registry's entry takes its arguments as a positional list, so the same object is wrapped
    // in an array; the command's function takes it bare.
    EXPECT_EQ(registry.entry("quorvane_tool.mods.extract_pdf_dims", "extract_dims_batch")(Call{Json::array({args}), {}}), 0);
  }
  // Each of the two routes prints one file line and one completion line.
  EXPECT_EQ(std::count(stream.text.begin(), stream.text.end(), '\n'), 4);
}

TEST(ExtractDimsRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(request_settings());
}

TEST(ExtractDimsBatch, AnArgumentObjectThatIsNoObjectIsATypeError) {
  // An empty array is not taken for an object without keys, which would have been the empty-list
  // answer with code 1.
  EXPECT_THROW(extract_dims_batch(Json::array()), TypeError);
}

}  // namespace
}  // namespace quorvane::extract_pdf_dims
