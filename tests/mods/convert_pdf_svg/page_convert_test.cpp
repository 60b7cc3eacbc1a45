// The page worker: one page task to one page file and its page result.

#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using quorvane::testing::LayeredPage;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_layered_pdf;

// Page files are named after the job, as in kJob + "_page_0.svg", so this id ties the tasks to the
// expected paths and output lines.
const std::string kJob = "0123456789abcdef0123456789abcdef";

// Keeps all that one call leaves to check: the returned result, the text printed to stdout and the
// text logged. Some outcomes show up only in the print or only in the log.
struct PageRun {
  PageResult result;
  std::string out;
  std::string err;
};

PageRun run_page(const PageTask& task, const ImageAreaSynthesizer& synth = {}) {
  PageRun run;
  CaptureStream cap;
  LogCapture log;
  {
    // The inner scope ends the redirect as soon as the worker returns, so the text is read only
    // after the capture is over.
    StdoutRedirect redirect(cap);
    run.result = process_single_page(task, synth);
  }
  run.out = cap.text;
  run.err = log.text();
  return run;
}

// The baseline task: first page, one named layer, ratio 0.5. Tests override single fields, so
// whatever a case does not mention has these values, and opts stays as PageTask constructs it.
PageTask task_for(const fs::path& pdf, const fs::path& out_dir) {
  PageTask t;
  t.pdf_path = pdf;
  t.page_idx = 0;
  t.job_id = kJob;
  t.output_dir = out_dir;
  t.ratio = 0.5;
  t.layer_name = "칼선";
  t.merge_mode = "cutline";
  return t;
}

// A synthesis that answers a fixed outline, or none.
ImageAreaSynthesizer fake_synthesis(bool succeed, int* calls = nullptr, int* dpi_seen = nullptr) {
  // The lambda copies the two pointers, not the ints, so the counters must outlive the
  // synthesizer. They are updated before the outcome is chosen, which lets a failing synthesis be
  // counted too.
  return [=](const fs::path&, int, double, double, int dpi, const PageFrame&) {
    if (calls) ++*calls;
    if (dpi_seen) *dpi_seen = dpi;
    SynthesizedCutline s;
    // Set for both outcomes, because the worker logs info on success and on failure and the
    // expected log text includes dpi either way.
    s.info["dpi"] = dpi;
    if (succeed) {
      s.d = "M 40.0000 20.0000 L 160.0000 20.0000 L 160.0000 80.0000 L 40.0000 80.0000 Z";
      s.info["merge"] = "single";
      s.info["points"] = 4;
    } else {
      s.info["reason"] = "no contour";
    }
    return s;
  };
}

TEST(ProcessSinglePage, Outcomes) {
  TempDir dir;
  const fs::path closed = write_layered_pdf(dir.path() / "closed.pdf", {testing::closed_cutline_page()});
  const fs::path open = write_layered_pdf(dir.path() / "open.pdf", {testing::open_cutline_page()});
  const fs::path bare = write_layered_pdf(dir.path() / "bare.pdf", {testing::artwork_only_page()});
  // The MediaBox runs from x 0 to 0 and y 0 to 842, so the width is 0 and the expected error ends
  // in 0.0x842.0.
  const fs::path narrow = write_layered_pdf(dir.path() / "narrow.pdf",
                                            {LayeredPage{"0 0 m 1 1 l S\n", {}, "[0 0 0 842]"}});
  const fs::path damaged = testing::write_damaged_pdf(dir.path() / "damaged.pdf");
  const Json none = nullptr;

  struct Case {
    const char* name;
    fs::path pdf;
    Json layer;
    double ratio;
    Json opts;
    bool ok;
    std::string error;  // exact, or a prefix when it ends in '*'
    std::string source;  // cutline_source on success
  };
  const std::vector<Case> cases = {
      {"closed path on the layer", closed, "칼선", 0.5, Json::object(), true, "", "layer"},
      {"open path on the layer", open, "칼선", 0.5, Json::object(), false, "ERR_NO_CLOSED_CURVE", ""},
      {"layer missing, no fallback", bare, "칼선", 0.5, Json::object(), false, "ERR_NO_PATH_IN_LAYER|칼선", ""},
      {"two layers missing", bare, Json::array({"A", "B"}), 0.5, Json::object(), false,
       "ERR_NO_PATH_IN_LAYER|A, B", ""},
      {"no selection: every path of the page", bare, none, 0.5, Json{{"fallback_image_area", true}}, true, "",
       "layer"},
      {"ratio zero is refused", closed, "칼선", 0.0, Json::object(), false, "ERR_INVALID_RATIO|0.0", ""},
      {"negative ratio is refused", closed, "칼선", -1.0, Json::object(), false, "ERR_INVALID_RATIO|-1.0", ""},
      {"zero-width page", narrow, none, 0.5, Json::object(), false, "ERR_INVALID_PAGE_SIZE|0.0x842.0", ""},
      {"damaged file", damaged, "칼선", 0.5, Json::object(), false, "*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row uses the same job id and page 0. A shared folder would still hold an earlier row's
    // page file, and the worker would then skip the page instead of converting it.
    TempDir out;
    PageTask t = task_for(c.pdf, out.path());
    t.layer_name = c.layer;
    t.ratio = c.ratio;
    t.opts = c.opts;
    PageRun run = run_page(t);
    // File names count pages from 0 and messages count from 1, so _page_0.svg goes with "page 1
    // complete".
    const fs::path page_file = out.path() / (kJob + "_page_0.svg");
    EXPECT_EQ(run.result.ok, c.ok) << run.out << run.err;
    EXPECT_EQ(run.result.page_idx, 0);
    EXPECT_EQ(fs::exists(page_file), c.ok);
    if (c.ok) {
      EXPECT_EQ(run.result.svg_path, page_file.string());
      EXPECT_EQ(run.result.error, std::nullopt);
      EXPECT_EQ(run.result.info.value("cutline_source", ""), c.source);
      EXPECT_THAT(run.out, HasSubstr("  [OK] page 1 complete: " + kJob + "_page_0.svg\n"));
      EXPECT_THAT(read_file(page_file), HasSubstr("<svg"));
    } else {
      ASSERT_TRUE(run.result.error.has_value());
      // Errors with a code are ordinary results: exact text and no [FAIL] line. The damaged file
      // has no fixed text, so the row asks for some message, a [FAIL] line and something in the
      // log.
      if (c.error == "*") {
        EXPECT_FALSE(run.result.error->empty());
        EXPECT_THAT(run.out, HasSubstr("  [FAIL] page 1 error: "));
        EXPECT_FALSE(run.err.empty());  // the traceback
      } else {
        EXPECT_EQ(*run.result.error, c.error);
        EXPECT_THAT(run.out, Not(HasSubstr("[FAIL]")));
      }
      EXPECT_EQ(run.result.svg_path, std::nullopt);
      EXPECT_TRUE(run.result.info.is_null());
    }
    // Only the page file, never a temporary left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out.path())) ++files;
    EXPECT_EQ(files, c.ok ? 1u : 0u);
  }
}

TEST(ProcessSinglePage, ProgressLinesAndOpenPathLine) {
  TempDir dir;
  const fs::path open = write_layered_pdf(dir.path() / "open.pdf", {testing::open_cutline_page()});
  PageRun run = run_page(task_for(open, dir.path()));
  // rfind with start position 0 can match only at the front, so this is a starts-with check. The
  // blank line before the heading is part of the expected text.
  EXPECT_EQ(run.out.rfind("\n페이지 1 처리 중...\n", 0), 0u) << run.out;
  EXPECT_THAT(run.out, HasSubstr("  ✗ 칼선이 닫혀있지 않음(열린 경로) → ERR_NO_CLOSED_CURVE\n"));
}

// gone.pdf is never created, so a run that tried to open it would fail. The existing file holds no
// SVG either: its presence under the right name is enough to count as done, its content stays as
// it was, and info is null because nothing was extracted.
TEST(ProcessSinglePage, ExistingPageFileIsSkippedWithoutOpeningThePdf) {
  TempDir out;
  out.write(kJob + "_page_2.svg", "anything");
  PageTask t = task_for(out.path() / "gone.pdf", out.path());
  t.page_idx = 2;
  PageRun run = run_page(t);
  EXPECT_TRUE(run.result.ok);
  EXPECT_EQ(run.result.page_idx, 2);
  EXPECT_EQ(run.result.svg_path, (out.path() / (kJob + "_page_2.svg")).string());
  EXPECT_TRUE(run.result.info.is_null());
  // Compares the whole output, so the skip must come before the usual "처리 중" heading is printed.
  EXPECT_EQ(run.out, "  ⊙ 페이지 3 건너뜀: 이미 존재함 (" + kJob + "_page_2.svg)\n");
  EXPECT_EQ(read_file(out.path() / (kJob + "_page_2.svg")), "anything");
}

TEST(ProcessSinglePage, ImageAreaFallback) {
  TempDir dir;
  const fs::path bare = write_layered_pdf(dir.path() / "bare.pdf", {testing::artwork_only_page()});
  struct Case {
    const char* name;
    Json opts;
    bool synth_ok;
    int calls;
    int dpi;
    bool ok;
  };
  // 150.9 is cut to 150, not rounded to 151, and a missing dpi counts as 300 just like zero and
  // null. Options that are no object leave the fallback off, so the synthesizer is not called at
  // all.
  const std::vector<Case> cases = {
      {"fallback on, outline found", Json{{"fallback_image_area", true}, {"image_area_dpi", 150.9}}, true, 1, 150,
       true},
      {"dpi zero means 300", Json{{"fallback_image_area", true}, {"image_area_dpi", 0}}, true, 1, 300, true},
      {"dpi null means 300", Json{{"fallback_image_area", true}, {"image_area_dpi", nullptr}}, true, 1, 300, true},
      {"fallback on, synthesis fails", Json{{"fallback_image_area", true}}, false, 1, 300, false},
      {"options that are no object", Json::array({true}), true, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    PageTask t = task_for(bare, out.path());
    t.merge_mode = "outer";  // not consulted for a synthesised outline
    t.opts = c.opts;
    Json wire = page_task_json(t);
    // Slot 7 holds the options, after path, page index, job id, folder, ratio, layer and merge
    // mode. Overwriting it sends the row's raw value through page_task_from_json, whatever
    // page_task_json had written there.
    wire[7] = c.opts;  // as it arrives from another process
    t = page_task_from_json(wire);
    int calls = 0, dpi = 0;
    PageRun run = run_page(t, fake_synthesis(c.synth_ok, &calls, &dpi));
    EXPECT_EQ(calls, c.calls);
    if (c.calls) {
      EXPECT_EQ(dpi, c.dpi);
    }
    EXPECT_EQ(run.result.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(run.result.info["cutline_source"], "image_area");
      EXPECT_EQ(run.result.info["cutline_info"]["points"], 4);
      EXPECT_THAT(run.out, HasSubstr("  ! '칼선' 레이어에 경로 없음 → 이미지 영역으로 칼선 합성\n"));
      EXPECT_THAT(run.out, HasSubstr("complete: " + kJob + "_page_0.svg (cutline: image area)\n"));
      EXPECT_THAT(run.err, HasSubstr("[ImageAreaCutline] " + kJob + " page 1: {\"dpi\": " + std::to_string(c.dpi) +
                                     ", \"merge\": \"single\", \"points\": 4}\n"));
      EXPECT_THAT(read_file(out.path() / (kJob + "_page_0.svg")), HasSubstr("image_area"));
    } else {
      // A failed synthesis is reported as the missing layer that led to it. The synthesizer's own
      // reason appears in the log line and not in the error.
      EXPECT_EQ(run.result.error, "ERR_NO_PATH_IN_LAYER|칼선");
      if (c.calls) {
        EXPECT_THAT(run.err, HasSubstr("[ImageAreaCutline] " + kJob +
                                       " page 1: FAILED {\"dpi\": 300, \"reason\": \"no contour\"}\n"));
      }
    }
  }
}

// Mode names are case-sensitive. "Cutline" is not taken as "cutline": on the empty page it gives
// ERR_NO_VALID_PATHS instead of ERR_CUTLINE_NOT_FOUND, and on the three boxes it draws all three,
// as "none" does. The error for a page without paths depends on the mode.
TEST(ProcessSinglePage, MergeModes) {
  TempDir dir;
  // Three closed boxes, no layer selection: every path of the page.
  const fs::path three = write_layered_pdf(
      dir.path() / "three.pdf",
      {LayeredPage{"10 10 20 20 re S\n50 10 20 20 re S\n90 10 20 20 re S\n", {}}});
  // The page has content but draws nothing, so it can be read and fails only for want of paths.
  const fs::path empty = write_layered_pdf(dir.path() / "empty.pdf", {LayeredPage{"q Q\n", {}}});
  struct Case {
    const char* mode;
    fs::path pdf;
    std::string error;  // empty: success
    std::size_t drawn_paths;
  };
  const std::vector<Case> cases = {
      {"none", three, "", 3},          {"compound", three, "", 1},
      {"outer", three, "", 1},         {"Cutline", three, "", 3},
      {"none", empty, "ERR_NO_PATHS", 0}, {"compound", empty, "ERR_NO_PATHS", 0},
      {"outer", empty, "ERR_NO_CLOSED_CURVE", 0}, {"cutline", empty, "ERR_CUTLINE_NOT_FOUND", 0},
      {"Cutline", empty, "ERR_NO_VALID_PATHS", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.pdf.filename().string());
    TempDir out;
    PageTask t = task_for(c.pdf, out.path());
    // Null selects the whole page. Neither PDF has the baseline layer, so keeping that name would
    // end in the layer error before the merge mode mattered.
    t.layer_name = nullptr;
    t.merge_mode = c.mode;
    PageRun run = run_page(t);
    if (c.error.empty()) {
      ASSERT_TRUE(run.result.ok) << run.out;
      const std::string svg = read_file(out.path() / (kJob + "_page_0.svg"));
      std::size_t drawn = 0;
      // Starting the next search at pos + 1 steps past the match just counted; searching from pos
      // again would find the same one forever.
      for (std::size_t pos = svg.find("<path id="); pos != std::string::npos; pos = svg.find("<path id=", pos + 1)) {
        ++drawn;
      }
      EXPECT_EQ(drawn, c.drawn_paths);
    } else {
      EXPECT_EQ(run.result.error, c.error);
    }
  }
}

TEST(ProcessSinglePage, FailuresThatLeaveNoFile) {
  TempDir dir;
  const fs::path closed = write_layered_pdf(dir.path() / "closed.pdf", {testing::closed_cutline_page()});
  struct Case {
    const char* name;
    PageTask task;
    std::string error;  // empty: any message
  };
  // The worker does not create the output folder, so a missing one is a failure.
  PageTask missing_dir = task_for(closed, dir.path() / "no" / "such");
  PageTask beyond = task_for(closed, dir.path());
  // The file has a single page, index 0. An index past the end gives an empty extraction with
  // width and height 0, hence 0x0 in the error.
  beyond.page_idx = 4;
  PageTask bad_id = task_for(closed, dir.path());
  bad_id.job_id = "../escape";
  PageTask bad_layer = task_for(closed, dir.path());
  bad_layer.layer_name = Json::array({"A", 5});
  const std::vector<Case> cases = {
      {"missing output folder", missing_dir, ""},
      {"page index beyond the last", beyond, "ERR_INVALID_PAGE_SIZE|0x0"},
      {"job id that is no plain name", bad_id, ""},
      {"layer list with a number", bad_layer, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRun run = run_page(c.task);
    EXPECT_FALSE(run.result.ok);
    ASSERT_TRUE(run.result.error.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(*run.result.error, c.error);
    } else {
      EXPECT_THAT(run.out, HasSubstr("  [FAIL] page "));
    }
  }
  // Joined to the output folder, "../escape" would put the page file one level up, so that is
  // where the test looks.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape_page_0.svg"));
}

// Six values are refused, since the merge mode is then missing. With seven the task is complete;
// the eighth, the options, may be left out, and a ninth is ignored. A numeric job id becomes text,
// 12 to "12", and options that are no object, here "x", become an empty object.
TEST(PageTaskJson, SevenValuesNeededAndTheResultRoundTrips) {
  EXPECT_THROW(page_task_from_json(Json::array({"a.pdf", 0, "j", "/tmp", 1.0, nullptr})), TypeError);
  PageTask t = page_task_from_json(Json::array({"a.pdf", 3, 12, "/tmp", 2, nullptr, "none", "x", "extra"}));
  EXPECT_EQ(t.job_id, "12");
  EXPECT_EQ(t.page_idx, 3);
  EXPECT_EQ(t.opts, Json::object());

  PageResult r;
  r.ok = true;
  r.page_idx = 1;
  r.svg_path = "/x/j_page_1.svg";
  r.info = Json{{"cutline_source", "layer"}, {"cutline_info", nullptr}};
  Json wire = page_result_json(r);
  // The order on the wire is ok, page index, path, error, info. An absent error travels as null
  // and must come back as nullopt, not as an empty text.
  EXPECT_EQ(wire, Json::array({true, 1, "/x/j_page_1.svg", nullptr, r.info}));
  PageResult back = page_result_from_json(wire);
  EXPECT_EQ(back.svg_path, r.svg_path);
  EXPECT_EQ(back.error, std::nullopt);
  EXPECT_EQ(back.info, r.info);
}

TEST(PageTaskJson, UndecodableNamesCrossAsTheyAre) {
  // A folder or job name that is no valid UTF-8 must reach the worker byte
  // for byte, through the task's JSON text.
  PageTask t;
  t.pdf_path = "/hot/queued/job\xff\xc3/original.pdf";
  t.job_id = "job\xff\xc3";
  t.output_dir = "/hot/queued/job\xff\xc3/derived/svg";
  t.layer_name = "칼선";
  // Going through real text matters: with ensure_ascii the output is pure ASCII, so the raw bytes
  // need an encoded form that page_task_from_json undoes. Handing over the Json value directly
  // would not test that.
  const std::string text = to_json(page_task_json(t), JsonStyle{.ensure_ascii = true});
  PageTask back = page_task_from_json(Json::parse(text));
  EXPECT_EQ(back.pdf_path, t.pdf_path);
  EXPECT_EQ(back.job_id, t.job_id);
  EXPECT_EQ(back.output_dir, t.output_dir);

  // Valid names stay plain JSON strings.
  t.job_id = "작업";
  EXPECT_EQ(page_task_json(t)[2], "작업");

  PageResult r;
  r.ok = true;
  // The result needs the same treatment on the way back, because its path contains the job name.
  r.svg_path = "/x/job\xff_page_0.svg";
  const std::string wire = to_json(page_result_json(r), JsonStyle{.ensure_ascii = true});
  EXPECT_EQ(page_result_from_json(Json::parse(wire)).svg_path, r.svg_path);
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
