/*
 * Exercises the cut-line job runner from option parsing up to whole batches. The parameter tests
 * turn loose JSON options into a settings object, which the later tests wrap into [job id, hot
 * folder, settings] tasks. The worker tests run one task in process with a recording or real
 * generator and then inspect the record, the log and the files under queued/<id>. The pool tests
 * start worker processes and read results from captured stdout and log lines, so capture has to be
 * in place before a run and released before its text is read. The last test covers the request
 * entry, which checks its arguments before anything reaches the pool.
 */
#include "quorvane_tool/production/cutline/cutline_runner.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_pool.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_worker.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_params.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_generator.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/creating_cutline/registration.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::production::cutline {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Comparing serialised text rather than Json values also pins key order and number form, so 3 and
// 3.0 count as different.
std::string j(const Json& v) { return to_json(v); }

// ---- Parameters ----

TEST(CutlineParams, DefaultsInOrder) {
  // One string covers the whole table. An integer setting prints as 300 and a real one as 3.0, so
  // changing a default's type fails here just as changing its value does.
  EXPECT_EQ(j(cutline_params(Json::object())),
            "{\"offset_mm\": 3.0, \"cusp_round_mm\": 0.0, \"dpi\": 300, \"gaussian_sigma\": 8.0, "
            "\"final_points\": 800, \"grabcut_iter\": 7, \"create_preview\": false, "
            "\"alpha_threshold\": 10, \"color_diff_threshold\": 25.0, "
            "\"use_morphological_smooth\": true, \"dilate_ratio\": 4.0, \"erode_ratio\": 3.0, "
            "\"chaikin_iterations\": 4, \"create_pdf\": false, \"cutline_width_pt\": 1.0, "
            "\"spot_color_name\": \"CutContour\", \"spot_color_cmyk\": [0, 100, 0, 0], "
            "\"png_layer_name\": \"Image\", \"cutline_layer_name\": \"CutLine\", "
            "\"cmyk_icc_path\": null, \"srgb_icc_path\": null, \"target_size_mm\": null, "
            "\"mask_offset_mm\": null, \"simplify_tolerance_mm\": 0.0, "
            "\"bezier_fit_tolerance_mm\": 0.0, \"alpha_blur_mm\": 0.0}");
}

// The worker's keywords for a job with no settings are the generator's own
// defaults: the settings table and the typed record agree.
TEST(CutlineParams, TableDefaultsAreTheGeneratorDefaults) {
  // Only the two paths are filled in by hand; the other fields of the expected record keep the
  // initial values of CutlineParams. A default changed in the table but not in the record, or the
  // other way round, breaks the equality.
  const JobPaths paths = job_paths("/hf", "job1");
  CutlineParams expected;
  expected.image_path = paths.input_image.string();
  expected.output_svg_path = paths.output_svg.string();
  EXPECT_TRUE(cutline_params_from_kwargs(generator_kwargs(paths, Json::object())) == expected);
  // And the job runner's settings object, passed on, gives them too.
  EXPECT_TRUE(cutline_params_from_kwargs(generator_kwargs(paths, cutline_params(Json::object()))) == expected);
}

// The rules differ by key, so each case pins one of them. Null gives 0.0 for cusp_round_mm, the
// default true for use_morphological_smooth and the text "None" for a name. A numeric dpi is
// truncated (300.9 to 300). The word "false" is read as false, not as a non-empty string. A CMYK
// string is parsed as a list, while the elements of a given list keep their own types. Zero means
// "no target" for target_size_mm but stays a real 0.0 for mask_offset_mm.
TEST(CutlineParams, Conversions) {
  struct Case {
    const char* option;
    const char* key;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {R"({"offset_mm": 3})", "offset_mm", "3.0"},
      {R"({"offset_mm": "2.5"})", "offset_mm", "2.5"},
      {R"({"cusp_round_mm": null})", "cusp_round_mm", "0.0"},
      {R"({"cusp_round_mm": ""})", "cusp_round_mm", "0.0"},
      {R"({"dpi": 300.9})", "dpi", "300"},
      {R"({"dpi": "150"})", "dpi", "150"},
      {R"({"create_preview": "false"})", "create_preview", "false"},
      {R"({"use_morphological_smooth": null})", "use_morphological_smooth", "true"},
      {R"({"use_morphological_smooth": "false"})", "use_morphological_smooth", "false"},
      {R"({"create_pdf": 0})", "create_pdf", "false"},
      {R"({"spot_color_name": 5})", "spot_color_name", "\"5\""},
      {R"({"spot_color_name": null})", "spot_color_name", "\"None\""},
      {R"({"spot_color_cmyk": "[0, 100, 0, 0]"})", "spot_color_cmyk", "[0, 100, 0, 0]"},
      {R"({"spot_color_cmyk": ["0", 50, 0.5, 0]})", "spot_color_cmyk", "[\"0\", 50, 0.5, 0]"},
      {R"({"cmyk_icc_path": 7})", "cmyk_icc_path", "7"},
      {R"({"target_size_mm": 0})", "target_size_mm", "null"},
      {R"({"target_size_mm": "50"})", "target_size_mm", "50.0"},
      {R"({"mask_offset_mm": 0})", "mask_offset_mm", "0.0"},
      {R"({"mask_offset_mm": null})", "mask_offset_mm", "null"},
      {R"({"alpha_blur_mm": false})", "alpha_blur_mm", "0.0"},
  };
  // The option text goes into the trace because one failing row would otherwise look like any
  // other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(j(cutline_params(Json::parse(c.option)).at(c.key)), c.expected);
  }
}

// Refusal depends on the JSON type as well as the value: the number 300.9 is accepted for dpi, but
// the string "300.5" is not, and null is refused for dpi although cusp_round_mm accepts it. An
// option that is not an object at all gives the narrower TypeError.
TEST(CutlineParams, UnconvertibleValuesEndTheCall) {
  for (const char* option : {R"({"offset_mm": "abc"})", R"({"dpi": null})", R"({"dpi": "300.5"})",
                             R"({"spot_color_cmyk": "[0, 1"})", R"({"spot_color_cmyk": 4})",
                             R"({"final_points": []})"}) {
    SCOPED_TRACE(option);
    EXPECT_THROW(cutline_params(Json::parse(option)), Error);
  }
  EXPECT_THROW(cutline_params(Json::array()), TypeError);
}

TEST(StartLines, ConditionalGroups) {
  // The values sit on the edges of the optional lines: the empty srgb_icc_path must add no line,
  // while mask_offset_mm 0 must still add one because only null leaves it out. The Korean layer
  // name checks that non-ASCII text passes through unchanged.
  Json all = cutline_params(Json::parse(
      R"({"offset_mm": 3, "target_size_mm": 50, "create_pdf": true, "cmyk_icc_path": "/p/c.icc",
          "srgb_icc_path": "", "mask_offset_mm": 0, "png_layer_name": "이미지"})"));
  EXPECT_EQ(start_lines("/hf", 3, all),
            (std::vector<std::string>{"[creating_cutline] processing 3 jobs", "  hotfolder: /hf",
                                      "  offset: 3.0mm", "  dilate_ratio: 4.0, erode_ratio: 3.0",
                                      "  target_size: 50.0mm (max dimension)",
                                      "  PDF enabled: spot_color=CutContour, width=1.0pt",
                                      "  layers: 이미지, CutLine", "  CMYK ICC: /p/c.icc",
                                      "  mask_offset: 0.0mm"}));
  // Profiles are only mentioned inside the PDF group.
  Json no_pdf = cutline_params(Json::parse(R"({"cmyk_icc_path": "/p/c.icc"})"));
  // Four lines remain without a target size, PDF or mask offset: the job count, the hot folder,
  // the offset and the two ratios. The CMYK profile is set here but adds nothing because
  // create_pdf is false.
  EXPECT_EQ(start_lines(nullptr, 1, no_pdf).size(), 4u);
  EXPECT_EQ(start_lines(nullptr, 1, no_pdf)[1], "  hotfolder: None");
}

// A null request takes the smaller of tasks and CPUs, so 20 tasks on 8 CPUs give 8. An explicit
// number is truncated and held between 1 and the task count without regard to the CPUs: 4 for 10
// tasks on 2 CPUs stays 4, 2.9 becomes 2, and false counts as 0 and is raised to 1. A numeric
// string is not converted but throws.
TEST(WorkerCount, AutomaticAndClamped) {
  struct Case {
    Json given;
    std::size_t tasks, cpus, expected;
  };
  const std::vector<Case> cases = {
      {nullptr, 2, 8, 2}, {nullptr, 20, 8, 8}, {0, 5, 8, 1},   {-3, 5, 8, 1},
      {16, 3, 8, 3},      {4, 10, 2, 4},       {2.9, 10, 8, 2}, {false, 4, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(j(c.given) + " " + std::to_string(c.tasks));
    EXPECT_EQ(worker_count(c.given, c.tasks, c.cpus), c.expected);
  }
  EXPECT_THROW(worker_count("4", 4, 8), TypeError);
}

// Tasks with the same id share one folder of outputs, so a round must not hold an id twice. The
// n-th occurrence of an id goes to the n-th round: "a" sits at indices 0, 2 and 3 and so lands in
// rounds one, two and three. The result holds indices into the task list, in input order within a
// round.
TEST(Rounds, RepeatedJobIdsWaitForALaterRound) {
  auto task = [](const Json& id) { return Json::array({id, "/hf", Json::object()}); };
  std::vector<Json> tasks = {task("a"), task("b"), task("a"), task("a"), task("c"), task("b")};
  EXPECT_EQ(rounds_by_job_id(tasks),
            (std::vector<std::vector<std::size_t>>{{0, 1, 4}, {2, 5}, {3}}));
}

// ---- Resolution check ----

TEST(DpiCheck, WorkedExamples) {
  // A null record skips the full comparison for that row, leaving the verdict and the warning text
  // to be checked.
  struct Case {
    int w, h;
    Json target, dpi;
    const char* record;
    const char* warning;  // "" when sufficient
  };
  // The longer side decides. 50 mm at 300 dpi needs 50 / 25.4 * 300 = 590.55 px, shown as 590.6; a
  // 400 px side reaches 400 * 25.4 / 50 = 203.2 dpi and would suit at most 400 / 300 * 25.4 =
  // 33.87 mm. 591 px passes, 590 px fails, and the last row needs exactly the 1000 px it has, so
  // equality is sufficient. The warning repeats the target as given: 50 prints as 50mm, 50.0 as
  // 50.0mm.
  const std::vector<Case> cases = {
      {1000, 800, 50.0, 300,
       R"({"original_size_px": [1000, 800], "original_max_px": 1000, "target_size_mm": 50.0, )"
       R"("required_dpi": 300, "required_px": 590.6, "effective_dpi": 508.0, "dpi_sufficient": true})",
       ""},
      {400, 300, 50.0, 300,
       R"({"original_size_px": [400, 300], "original_max_px": 400, "target_size_mm": 50.0, )"
       R"("required_dpi": 300, "required_px": 590.6, "effective_dpi": 203.2, "dpi_sufficient": false})",
       "[Cutline] DPI 경고: j1 - 50.0mm에 300dpi 필요하나 원본은 203.2dpi만 가능 (최대 33.87mm). "
       "낮은 해상도로 PDF 생성을 계속합니다."},
      {300, 591, 50.0, 300, nullptr, ""},
      {590, 10, 50, 300, nullptr,
       "[Cutline] DPI 경고: j1 - 50mm에 300dpi 필요하나 원본은 299.7dpi만 가능 (최대 49.95mm). "
       "낮은 해상도로 PDF 생성을 계속합니다."},
      {1000, 1000, 100.0, 254,
       R"({"original_size_px": [1000, 1000], "original_max_px": 1000, "target_size_mm": 100.0, )"
       R"("required_dpi": 254, "required_px": 1000.0, "effective_dpi": 254.0, "dpi_sufficient": true})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Json check = dpi_check_record(c.w, c.h, c.target, c.dpi);
    if (c.record) {
      EXPECT_EQ(j(check), c.record);
    }
    bool sufficient = check.at("dpi_sufficient").get<bool>();
    EXPECT_EQ(sufficient, std::string(c.warning).empty());
    // The warning line is built from the record alone, so it is requested only when the record
    // reports too little resolution.
    if (!sufficient) {
      EXPECT_EQ(dpi_warning_line("j1", check), c.warning);
    }
  }
  // 591 * 25.4 / 50 is 300.228, stored with one decimal; the shorter 300 px side plays no part.
  EXPECT_EQ(dpi_check_record(300, 591, 50.0, 300).at("effective_dpi"), 300.2);
}

// ---- Worker, in process ----

struct JobFolder {
  TempDir hot;
  // The worker derives this path from the hot folder and the job id, so the layout here has to
  // match job_paths or each test would see a missing input.
  fs::path image(const std::string& id) const {
    return hot.path() / "queued" / id / "derived/rembg/original_rembg.png";
  }
  // Writes an opaque four-channel image, red in OpenCV's BGRA order. cv::Mat takes rows first,
  // hence h before w. A failed ASSERT leaves only this helper, not the calling test.
  void add_image(const std::string& id, int w, int h) const {
    // imwrite does not create directories, so the parent has to exist first.
    fs::create_directories(image(id).parent_path());
    ASSERT_TRUE(cv::imwrite(image(id).string(), cv::Mat(h, w, CV_8UC4, cv::Scalar(0, 0, 255, 255))));
  }
  // Builds the three-element task the worker unpacks, with the option already converted as the job
  // runner would do it. Tests that need unconverted settings build the array themselves.
  Json task(const std::string& id, const Json& option) const {
    return Json::array({id, hot.path().string(), cutline_params(option)});
  }
};

// Wraps the fake generator and keeps a copy of the keywords of each call, stored before the call
// so that a generation that fails is still recorded. The returned function holds a pointer to this
// object, so the Recorder must outlive it.
struct Recorder {
  std::vector<Json> calls;
  CutlineGenerator generator() {
    return [this](const Json& kwargs) {
      calls.push_back(kwargs);
      return fake_cutline_generator(kwargs);
    };
  }
};

// The input is checked before anything else happens: the generator is not called, and the svg
// folder is not created for a job that cannot run. The output path is still reported.
TEST(Worker, MissingImageIsTheFiveFieldRecordAndNoCall) {
  JobFolder f;
  Recorder rec;
  Json record = process_job_with(f.task("j1", Json::object()), rec.generator());
  std::string img = f.image("j1").string();
  std::string svg = (f.hot.path() / "queued/j1/derived/svg/j1.svg").string();
  EXPECT_EQ(record, Json({{"success", false}, {"job_id", "j1"}, {"input", img}, {"output", svg},
                          {"error", "Input file not found: " + img}}));
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_FALSE(fs::exists(f.hot.path() / "queued/j1/derived/svg"));
}

TEST(Worker, ForwardsTheKeywordsInOrder) {
  JobFolder f;
  f.add_image("j1", 20, 20);
  Recorder rec;
  // The settings are altered after conversion to cover three situations: a changed value, a key
  // that is absent, and a key the settings table does not contain. The first and last must be
  // forwarded and the absent one must fall back to its default.
  Json params = cutline_params(Json::object());
  params["cmyk_icc_path"] = "/p/c.icc";
  params.erase("alpha_threshold");
  params["kiss_cut_enabled"] = true;
  Json record = process_job_with(Json::array({"j1", f.hot.path().string(), params}), rec.generator());
  ASSERT_EQ(rec.calls.size(), 1u);
  const Json& k = rec.calls[0];
  // Json keeps its keys in insertion order, so collecting them by iteration checks the keyword
  // order as well as the set.
  std::vector<std::string> keys;
  for (auto it = k.begin(); it != k.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "image_path", "output_svg_path", "offset_mm", "cusp_round_mm", "dpi",
                      "gaussian_sigma", "final_points", "grabcut_iter", "create_preview",
                      "alpha_threshold", "color_diff_threshold", "use_morphological_smooth",
                      "dilate_ratio", "erode_ratio", "chaikin_iterations", "create_pdf",
                      "pdf_output_path", "cutline_width_pt", "spot_color_name", "spot_color_cmyk",
                      "png_layer_name", "cutline_layer_name", "cmyk_icc_path", "srgb_icc_path",
                      "target_size_mm", "mask_offset_mm", "simplify_tolerance_mm",
                      "bezier_fit_tolerance_mm", "alpha_blur_mm", "kiss_cut_enabled",
                      "kiss_cut_offset_mm", "kiss_cut_width_pt", "kiss_cut_spot_color_name",
                      "kiss_cut_spot_color_cmyk", "kiss_cut_layer_name"}));
  EXPECT_EQ(k["image_path"], f.image("j1").string());
  EXPECT_EQ(k["alpha_threshold"], 10);  // absent: the default
  EXPECT_EQ(k["cmyk_icc_path"], "/p/c.icc");
  EXPECT_EQ(k["pdf_output_path"], nullptr);  // no PDF asked for
  EXPECT_EQ(k["target_size_mm"], nullptr);   // present as null: passed as null
  EXPECT_EQ(k["kiss_cut_enabled"], true);
  EXPECT_EQ(j(k["kiss_cut_spot_color_cmyk"]), "[100, 0, 0, 0]");
  // Without a PDF: no summary, no json_output, no dpi_check.
  EXPECT_EQ(record["job_id"], "j1");
  EXPECT_FALSE(record.contains("json_output"));
  EXPECT_FALSE(record.contains("dpi_check"));
  EXPECT_FALSE(fs::exists(f.hot.path() / "queued/j1/j1.json"));
}

// Follows a job whose image is too small for its target: the warning is logged, the PDF is still
// made, and the job counts as a success with its own status. The check then appears both in the
// returned record and inside the summary's result.
TEST(Worker, SummaryWithDpiWarningNestedInResult) {
  JobFolder f;
  f.add_image("j1", 400, 300);
  Recorder rec;
  // The capture has to exist before the worker runs, since the warning is logged during the call.
  LogCapture logs;
  Json record = process_job_with(
      f.task("j1", {{"create_pdf", true}, {"target_size_mm", 50}, {"png_layer_name", "이미지"}}),
      rec.generator());
  fs::path job = f.hot.path() / "queued/j1";
  std::string pdf = (job / "original.pdf").string();
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0]["pdf_output_path"], pdf);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[Cutline] DPI 경고: j1 - 50.0mm에 300dpi 필요하나 원본은 203.2dpi만 "
                              "가능 (최대 33.87mm). 낮은 해상도로 PDF 생성을 계속합니다."}));
  EXPECT_TRUE(record["success"]);
  EXPECT_EQ(record["dpi_check"]["dpi_sufficient"], false);
  EXPECT_EQ(record["json_output"], (job / "j1.json").string());
  // The worker's fields come after the generator's.
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"job_id", "dpi_check", "json_output"}));

  std::string svg = (job / "derived/svg/j1.svg").string();
  // The raw text is compared instead of parsed JSON, which also fixes the two-space indent, the
  // key order, the unescaped Korean name and the absence of a final newline. The target went in as
  // 50 and shows as 50.0 because f.task converts the option first.
  EXPECT_EQ(read_file(job / "j1.json"),
            "{\n  \"job_id\": \"j1\",\n  \"status\": \"success_dpi_warning\",\n  \"option\": {\n"
            "    \"target_size_mm\": 50.0,\n    \"dpi\": 300,\n    \"offset_mm\": 3.0,\n"
            "    \"create_pdf\": true,\n    \"spot_color_name\": \"CutContour\",\n"
            "    \"cutline_width_pt\": 1.0,\n    \"png_layer_name\": \"이미지\",\n"
            "    \"cutline_layer_name\": \"CutLine\",\n    \"mask_offset_mm\": null\n  },\n"
            "  \"result\": {\n    \"svg_output\": \"" + svg + "\",\n    \"pdf_output\": \"" + pdf +
                "\",\n    \"pdf_size_mm\": [\n      10.0,\n      10.0\n    ],\n"
                "    \"resized\": false,\n    \"original_size\": null,\n    \"resized_size\": null,\n"
                "    \"scale\": null,\n    \"dpi_check\": {\n      \"original_size_px\": [\n"
                "        400,\n        300\n      ],\n      \"original_max_px\": 400,\n"
                "      \"target_size_mm\": 50.0,\n      \"required_dpi\": 300,\n"
                "      \"required_px\": 590.6,\n      \"effective_dpi\": 203.2,\n"
                "      \"dpi_sufficient\": false\n    }\n  }\n}");
}

// The fake generator picks its outcome from the job id, so the id is part of each case. A summary
// belongs to a PDF request whose generation got as far as the PDF step: "fail1" stops earlier and
// leaves none, and "nopdf2" asked for no PDF, so it succeeds without one.
TEST(Worker, OutcomesOfTheGenerationAndThePdf) {
  struct Case {
    const char* id;
    Json option;
    bool success;
    const char* status;  // nullptr: no summary
    const char* error;
  };
  const std::vector<Case> cases = {
      {"good", {{"create_pdf", true}, {"target_size_mm", 0}}, true, "success", nullptr},
      {"fail1", {{"create_pdf", true}}, false, nullptr, "No contours found"},
      // The PDF was asked for and not written: a failed job, and its summary says so.
      {"nopdf1", {{"create_pdf", true}}, false, "failed", "PDF generation failed: fake PDF writer failed"},
      {"nopdf2", {{"create_pdf", false}}, true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A new folder for each case keeps a summary written by one from being found by the next.
    JobFolder f;
    f.add_image(c.id, 50, 50);
    Recorder rec;
    Json record = process_job_with(f.task(c.id, c.option), rec.generator());
    EXPECT_EQ(record["success"], c.success);
    if (c.error) {
      EXPECT_EQ(record["error"], c.error);
    }
    // No case has a usable target size: the 0 in "good" is converted to null, which turns the
    // resolution check off.
    EXPECT_FALSE(record.contains("dpi_check"));
    fs::path summary = f.hot.path() / "queued" / c.id / (std::string(c.id) + ".json");
    EXPECT_EQ(fs::exists(summary), c.status != nullptr);
    EXPECT_EQ(record.contains("json_output"), c.status != nullptr);
    // The remaining checks read the summary file, which exists only for cases that name a status.
    if (!c.status) continue;
    Json s = Json::parse(read_file(summary));
    EXPECT_EQ(s["status"], c.status);
    EXPECT_EQ(s["option"]["target_size_mm"], nullptr);
    EXPECT_FALSE(s["result"].contains("dpi_check"));
    // A failed job must not point at a PDF, so the path is null and the error is repeated in the
    // summary.
    if (!c.success) {
      EXPECT_EQ(s["result"]["pdf_output"], nullptr);
      EXPECT_EQ(s["result"]["error"], c.error);
    }
  }
}

TEST(Worker, ARerunReplacesTheSummaryWithoutLeftovers) {
  JobFolder f;
  f.add_image("j1", 50, 50);
  Recorder rec;
  fs::path job = f.hot.path() / "queued/j1";
  fs::create_directories(job);
  // The old content is longer than a real summary. If the file were overwritten without being cut
  // short, the remaining x characters would make the parse below fail.
  f.hot.write("queued/j1/j1.json", std::string(5000, 'x'));
  process_job_with(f.task("j1", {{"create_pdf", true}}), rec.generator());
  process_job_with(f.task("j1", {{"create_pdf", true}, {"offset_mm", 2}}), rec.generator());
  EXPECT_EQ(Json::parse(read_file(job / "j1.json"))["option"]["offset_mm"], 2.0);
  // The exact listing also shows that no temporary file stays behind in the job folder after two
  // runs. It is sorted because directory_iterator gives no order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(job)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"derived", "j1.json", "original.pdf"}));
}

// Uses the real generator twice on the same job, so that the failing run finds a "success" summary
// to overwrite. Leaving the old one in place would report a PDF that no longer exists.
TEST(Worker, RealPdfFailureWritesAFailedSummaryOverAGoodOne) {
  JobFolder f;
  f.add_image("j1", 120, 120);
  const fs::path job = f.hot.path() / "queued/j1";
  const Json task = f.task("j1", {{"create_pdf", true}});
  Json first = process_job_with(task, call_create_cutline_single);
  ASSERT_EQ(first["success"], true) << first.dump();
  EXPECT_EQ(Json::parse(read_file(job / "j1.json"))["status"], "success");

  // original.pdf cannot be replaced now: the generator's PDF step fails.
  fs::remove(job / "original.pdf");
  // A non-empty directory at the PDF's path cannot be replaced by a file. The old file is removed
  // first because create_directories cannot build a folder through a regular file.
  fs::create_directories(job / "original.pdf/keep");
  Json second = process_job_with(task, call_create_cutline_single);
  EXPECT_EQ(second["success"], false);
  ASSERT_TRUE(second["error"].get<std::string>().starts_with("PDF generation failed: ")) << second.dump();
  EXPECT_EQ(second["json_output"], (job / "j1.json").string());
  Json s = Json::parse(read_file(job / "j1.json"));
  EXPECT_EQ(s["status"], "failed");
  EXPECT_EQ(s["result"]["pdf_output"], nullptr);
  EXPECT_EQ(s["result"]["error"], second["error"]);
}

// Ids become path components, so separators, ".." and non-strings are refused before a path is
// built. The other rows have the wrong shape: two elements, an array where the settings object
// belongs, and a bare string.
TEST(Worker, BadTasksAndIdsAreErrorsBeforeAnyPath) {
  JobFolder f;
  Recorder rec;
  std::string hot = f.hot.path().string();
  struct Case {
    Json task;
    const char* message;
  };
  const std::vector<Case> cases = {
      {Json::array({"../escape", hot, Json::object()}), "job_id"},
      {Json::array({"a/b", hot, Json::object()}), "job_id"},
      {Json::array({"..", hot, Json::object()}), "job_id"},
      {Json::array({7, hot, Json::object()}), "job_id"},
      {Json::array({"j1", hot}), "not enough values to unpack (expected 3, got 2)"},
      {Json::array({"j1", hot, Json::array()}), "attribute 'get'"},
      {Json("j1"), "cannot unpack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(j(c.task));
    try {
      process_job_with(c.task, rec.generator());
      // Reached only when nothing was thrown; without it a task that is wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(rec.calls.empty());
  // queued/../escape resolves to this folder, so its absence shows that the first id was not used
  // as a path.
  EXPECT_FALSE(fs::exists(f.hot.path() / "escape"));
}

TEST(Worker, UncomparableTargetSizeIsAnError) {
  JobFolder f;
  f.add_image("j1", 10, 10);
  Recorder rec;
  Json params = cutline_params(Json::object());
  // Set after the conversion on purpose, because cutline_params would have turned the string into
  // 50.0. The worker does not convert again and throws when it meets the string.
  params["target_size_mm"] = "50";
  EXPECT_THROW(process_job_with(Json::array({"j1", f.hot.path().string(), params}), rec.generator()),
               TypeError);
  // An image that does not decode skips the check silently.
  f.hot.write("queued/j2/derived/rembg/original_rembg.png", "not a png");
  Json record = process_job_with(f.task("j2", {{"target_size_mm", 50}}), rec.generator());
  EXPECT_FALSE(record.contains("dpi_check"));
}

// ---- Pool, with worker processes over the stand-in generator ----

struct PoolRun {
  // Starts at -1, so a run that never stored a result is not mistaken for success.
  int code = -1;
  // Stdout split into lines: the messages meant for the calling program.
  std::vector<std::string> out;
  // The captured log lines, kept apart from stdout.
  std::vector<std::string> err;
};

// Runs a batch with real worker processes and returns the exit code, stdout and log. A function
// object such as Recorder's cannot cross a process boundary, so the worker function is chosen by
// name and the tool's own executable is started with it.
PoolRun run_pool(const Json& hotfolder, const Json& jobs, const Json& option,
                 const Json& num_workers = nullptr) {
  PoolSettings s;
  s.worker_fn = kFakeWorkerFnName;
  s.executable = testing::tool_path();
  s.extra_env = {"QUORVANE_TEST_WORKERS=1"};
  CaptureStream capture;
  PoolRun r;
  {
    // This scope ends before the text is split, so the redirect is undone by then. The log lines
    // are copied out while their capture is still alive.
    LogCapture logs;
    StdoutRedirect redirect(capture);
    r.code = run_jobs(hotfolder, jobs, option, num_workers, s);
    r.err = logs.lines();
  }
  std::string line;
  for (char ch : capture.text) {
    if (ch == '\n') {
      r.out.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  // Text left over here would mean a message without its closing newline, which a line-based
  // reader would not see as complete.
  EXPECT_EQ(line, "");
  return r;
}

// Looks for an exact line at any position, since jobs running in parallel finish in no fixed
// order.
bool has_line(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

// Mixes each kind of outcome in one batch to show that a job that fails, throws or kills its
// process does not stop the others. Ten entries are announced, but those without an id or with an
// empty one are dropped, leaving eight: two good jobs and six failures. A single failure is enough
// for exit code 1.
TEST(JobPool, MixedBatchReportsEveryJobAndTheSummary) {
  JobFolder f;
  for (const char* id : {"good1", "good2", "fail1", "crash1", "raise1", "nopdf1"}) {
    f.add_image(id, 40, 40);
  }
  Json jobs = Json::parse(R"([{"job_id": "good1"}, {"job_id": "fail1"}, {"job_id": "crash1"},
      {"job_id": "raise1"}, {"job_id": "nopdf1"}, {"job_id": "missing1"}, {"name": "x"},
      {"job_id": ""}, {"job_id": "../up"}, {"job_id": "good2"}])");
  PoolRun r = run_pool(f.hot.path().string(), jobs, {{"create_pdf", true}}, 3);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err[0], "[creating_cutline] processing 10 jobs");
  EXPECT_TRUE(has_line(r.err, "[creating_cutline] using 3 workers"));
  fs::path q = f.hot.path() / "queued";
  EXPECT_TRUE(has_line(r.err, "[creating_cutline] ✓ good1 (PDF: " + (q / "good1/original.pdf").string() + ")"));
  EXPECT_TRUE(has_line(r.err, "[creating_cutline] ✗ fail1: No contours found"));
  EXPECT_TRUE(has_line(r.err, "[creating_cutline] ✗ crash1: worker process was killed by signal 11 (SIGSEGV)"));
  EXPECT_TRUE(has_line(r.err, "[creating_cutline] ✗ raise1: fake generator raised for raise1"));
  EXPECT_TRUE(has_line(r.err, "[creating_cutline] ✗ nopdf1: PDF generation failed: fake PDF writer failed"));
  EXPECT_TRUE(has_line(r.err, "[creating_cutline] ✗ missing1: Input file not found: " +
                                  (q / "missing1/derived/rembg/original_rembg.png").string()));
  EXPECT_EQ(r.err.back(), "[creating_cutline] completed: 2 success, 6 failed");

  // Only successful jobs get a line of their own, so two of them plus the closing summary make
  // three. The two are sorted because either may finish first.
  ASSERT_EQ(r.out.size(), 3u);
  std::vector<std::string> ok_lines(r.out.begin(), r.out.begin() + 2);
  std::sort(ok_lines.begin(), ok_lines.end());
  EXPECT_EQ(ok_lines, (std::vector<std::string>{"PYMSG{\"ok\": true, \"job_id\": \"good1\"}",
                                                "PYMSG{\"ok\": true, \"job_id\": \"good2\"}"}));
  ASSERT_TRUE(r.out[2].starts_with("PYMSG{\"success\": false, \"total\": 8, \"success_count\": 2, "
                                   "\"fail_count\": 6, \"results\": ["))
      << r.out[2];
  // Skips the five characters of PYMSG to leave plain JSON.
  Json summary = Json::parse(r.out[2].substr(5));
  ASSERT_EQ(summary["results"].size(), 8u);
  for (const Json& rec : summary["results"]) {
    std::string id = rec["job_id"];
    SCOPED_TRACE(id);
    EXPECT_EQ(rec["success"], id.starts_with("good"));
    // These three ended in an exception or a dead process, so their records carry three fields
    // only, unlike the five of a missing input.
    if (id == "crash1" || id == "raise1" || id == "../up") {
      EXPECT_EQ(rec.size(), 3u);  // the exception record
    }
  }
  EXPECT_TRUE(fs::exists(q / "good2/good2.json"));
  EXPECT_EQ(Json::parse(read_file(q / "nopdf1/nopdf1.json"))["status"], "failed");
  // queued/../up would resolve to this path.
  EXPECT_FALSE(fs::exists(f.hot.path() / "up"));
}

// Both tasks use the same id and so belong to separate rounds, yet the log still names two workers
// because that count comes from the whole task list. Both runs are reported and counted, not
// merged into one.
TEST(JobPool, SameJobTwiceRunsOneAfterTheOther) {
  JobFolder f;
  f.add_image("slow1", 20, 20);
  PoolRun r = run_pool(f.hot.path().string(),
                       Json::parse(R"([{"job_id": "slow1"}, {"job_id": "slow1"}])"), Json::object());
  // Prints the log on failure, as the exit code alone does not say which job went wrong.
  EXPECT_EQ(r.code, 0) << ::testing::PrintToString(r.err);
  EXPECT_TRUE(has_line(r.err, "[creating_cutline] using 2 workers"));
  ASSERT_EQ(r.out.size(), 3u);
  EXPECT_EQ(r.out[0], "PYMSG{\"ok\": true, \"job_id\": \"slow1\"}");
  EXPECT_EQ(r.out[1], r.out[0]);
  Json summary = Json::parse(r.out[2].substr(5));
  EXPECT_EQ(summary["success"], true);
  EXPECT_EQ(summary["total"], 2);
  EXPECT_EQ(summary["success_count"], 2);
}

// An empty list is only a warning with exit code 0, while a list whose entries all lack an id is
// an error with exit code 1. Neither writes to stdout, so a caller gets no summary message in
// these cases.
TEST(JobPool, NothingToRun) {
  PoolRun empty = run_pool("/hf", Json::array(), Json::object());
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.err, std::vector<std::string>{"[creating_cutline] warning: no jobs to process"});
  EXPECT_TRUE(empty.out.empty());

  PoolRun none = run_pool("/hf", Json::parse(R"([{"job_id": null}, {}])"), nullptr);
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err.front(), "[creating_cutline] processing 2 jobs");
  EXPECT_EQ(none.err.back(), "[creating_cutline] error: no valid jobs");
  EXPECT_TRUE(none.out.empty());

  // A bad option ends the call before anything runs.
  EXPECT_THROW(run_pool("/hf", Json::parse(R"([{"job_id": "a"}])"), {{"dpi", nullptr}}), Error);
}

// ---- Request entry ----

TEST(ProcessCutline, MissingHotFolderOrJobs) {
  // Null counts as absent for the hot folder, and an empty job list is refused here although
  // run_jobs itself accepts one with a warning.
  struct Case {
    const char* args;
    const char* line;
  };
  const std::vector<Case> cases = {
      {R"({"jobs": [{"job_id": "a"}]})", "[creating_cutline] error: 'hotfolder' required"},
      {R"({"hotfolder": null, "jobs": [{"job_id": "a"}]})", "[creating_cutline] error: 'hotfolder' required"},
      {R"({"hotfolder": "/hf"})", "[creating_cutline] error: 'jobs' required"},
      {R"({"hotfolder": "/hf", "jobs": []})", "[creating_cutline] error: 'jobs' required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The stream is declared before the redirect that refers to it, so the redirect is destroyed
    // first.
    CaptureStream capture;
    LogCapture logs;
    StdoutRedirect redirect(capture);
    EXPECT_EQ(creating_cutline::process_cutline(Json::parse(c.args)), 1);
    EXPECT_EQ(logs.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(capture.text, "");
  }
  // The profile paths are stored first: an option that cannot hold them fails.
  EXPECT_THROW(creating_cutline::process_cutline(Json::parse(R"({"option": [], "iccFilePath": "/c.icc"})")), TypeError);
  // The entry in jobs has no id, which alone would end in exit code 1; the exception shows that
  // the bad worker count is rejected before that result is returned.
  EXPECT_THROW(creating_cutline::process_cutline(Json::parse(R"({"hotfolder": "/hf", "jobs": [{}], "num_workers": "x"})")),
               Error);
}

}  // namespace
}  // namespace quorvane::production::cutline
