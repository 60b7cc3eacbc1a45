// Worker sizing and the cut-line parameters of a pipeline request.
#include <gtest/gtest.h>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/mods/sticker_pipeline/cutline_params.hpp"
#include "quorvane_tool/mods/sticker_pipeline/cutline_phase.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"

namespace quorvane::sticker_pipeline {
namespace {

// The expected figures follow one rule. The processor share is 80 % of the count, rounded down, at
// least 1. The memory share is the free memory less 2 GB, divided by 0.7 GB per worker, also
// rounded down and at least 1. The smallest of both shares, the cap of 8 and the task count is
// used, with 1 as the floor.
TEST(CutlineWorkerSizing, Table) {
  struct Case {
    const char* name;
    unsigned cpus;
    // An empty value means free memory could not be read; the memory share is then 8 and the log
    // shows a question mark.
    std::optional<double> free_gb;
    std::optional<std::int64_t> override_workers;
    std::size_t tasks;
    std::int64_t cpu_workers, mem_workers;
    std::size_t workers;
    const char* free_text;
  };
  // Worked row: 16 processors and 5.5 GB give 12.8, so 12, and 3.5 / 0.7 = 5, so five workers run
  // for ten jobs. For 4.1 GB the exact quotient would be 3, but 4.1 - 2 in floating point lies
  // slightly under 2.1, so rounding down yields 2. A positive override replaces both shares and
  // the cap, and only the task count still limits it.
  const std::vector<Case> cases = {
      {"8 cpus 16 GB 3 jobs", 8, 16.0, std::nullopt, 3, 6, 20, 3, "16.0GB"},
      {"16 cpus 5.5 GB 10 jobs", 16, 5.5, std::nullopt, 10, 12, 5, 5, "5.5GB"},
      {"4.1 GB falls just below 3", 16, 4.1, std::nullopt, 10, 12, 2, 2, "4.1GB"},
      {"3.4 GB", 16, 3.4, std::nullopt, 10, 12, 2, 2, "3.4GB"},
      {"3.39 GB", 16, 3.39, std::nullopt, 10, 12, 1, 1, "3.4GB"},
      {"2.7 GB", 16, 2.7, std::nullopt, 10, 12, 1, 1, "2.7GB"},
      {"2.0 GB", 16, 2.0, std::nullopt, 10, 12, 1, 1, "2.0GB"},
      {"less than the reserve", 16, 0.5, std::nullopt, 10, 12, 1, 1, "0.5GB"},
      {"free memory unknown", 16, std::nullopt, std::nullopt, 20, 12, 8, 8, "?"},
      {"1 cpu", 1, 64.0, std::nullopt, 20, 1, 88, 1, "64.0GB"},
      {"2 cpus", 2, 64.0, std::nullopt, 20, 1, 88, 1, "64.0GB"},
      {"3 cpus", 3, 64.0, std::nullopt, 20, 2, 88, 2, "64.0GB"},
      {"6 cpus", 6, 64.0, std::nullopt, 20, 4, 88, 4, "64.0GB"},
      {"10 cpus", 10, 64.0, std::nullopt, 20, 8, 88, 8, "64.0GB"},
      {"64 cpus stop at the cap", 64, 64.0, std::nullopt, 20, 51, 88, 8, "64.0GB"},
      {"no processor count", 0, 64.0, std::nullopt, 20, 1, 88, 1, "64.0GB"},
      {"override above the cap", 16, 3.0, 12, 20, 12, 1, 12, "3.0GB"},
      {"override bounded by tasks", 16, 3.0, 12, 4, 12, 1, 4, "3.0GB"},
      {"override 0 is the default", 16, 16.0, 0, 20, 12, 20, 8, "16.0GB"},
      {"override -3 is the default", 16, 16.0, -3, 20, 12, 20, 8, "16.0GB"},
      {"no tasks", 8, 16.0, std::nullopt, 0, 6, 20, 1, "16.0GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutlineWorkerSizing s = size_cutline_workers(c.cpus, c.free_gb, c.override_workers, c.tasks);
    EXPECT_EQ(s.cpu_workers, c.cpu_workers);
    EXPECT_EQ(s.mem_workers, c.mem_workers);
    EXPECT_EQ(s.num_workers, c.workers);
    // The line reports the computed shares even when an override decided the worker count. Free
    // memory is rounded to one decimal for display only: 3.39 GB prints as 3.4GB yet allows one
    // worker, where a true 3.4 allows two.
    EXPECT_EQ(sizing_line(s), "[sticker_pipeline:cutline] processing " + std::to_string(c.tasks) +
                                  " jobs, " + std::to_string(c.workers) + " workers (cpu80%=" +
                                  std::to_string(c.cpu_workers) + ", mem=" +
                                  std::to_string(c.mem_workers) + "@" + c.free_text +
                                  " free, cap=8)");
  }
}

// Numbers are cut to whole ones, so 2.9 gives 2, while text must already hold a whole number, so
// "2.5" counts as not given. Unusable values yield no override instead of an error. A negative
// value passes through here; the sizing step is what treats it as the default.
TEST(CutlineWorkerSizing, OverrideFromTheRequest) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases = {
      {R"({})", std::nullopt},
      {R"({"cutline_max_workers": null})", std::nullopt},
      {R"({"cutline_max_workers": 12})", 12},
      {R"({"cutline_max_workers": 2.9})", 2},
      {R"({"cutline_max_workers": "3"})", 3},
      {R"({"cutline_max_workers": "2.5"})", std::nullopt},
      {R"({"cutline_max_workers": "many"})", std::nullopt},
      {R"({"cutline_max_workers": [1]})", std::nullopt},
      {R"({"cutline_max_workers": -3})", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(cutline_worker_override(Json::parse(c.json)), c.value);
  }
}

TEST(CutlineParams, DefaultsInOrder) {
  Json p = cutline_params(Json::object());
  EXPECT_EQ(to_json(p),
            R"({"offset_mm": 3.0, "cusp_round_mm": 0.0, "dpi": 300, "gaussian_sigma": 8.0, )"
            R"("final_points": 100, "grabcut_iter": 7, "create_preview": false, "alpha_threshold": 10, )"
            R"("dilate_ratio": 4.0, "erode_ratio": 3.0, "chaikin_iterations": 4, "create_pdf": false, )"
            R"("cutline_width_pt": 1.0, "spot_color_name": "CutContour", )"
            R"("spot_color_cmyk": [0.0, 100.0, 0.0, 0.0], "png_layer_name": "Image", )"
            R"("cutline_layer_name": "CutLine", "cmyk_icc_path": null, "srgb_icc_path": null, )"
            R"("target_size_mm": null, "mask_offset_mm": null, "simplify_tolerance_mm": 0.0, )"
            R"("bezier_fit_tolerance_mm": 0.0, "alpha_blur_mm": 0.0, "kiss_cut_enabled": false})");
}

// Each option is converted to the type of its parameter: text "2.5" becomes a number, 150.7 is cut
// to 150, 1 and "0" become switches, and 7 becomes text. Null depends on the key: cusp_round_mm
// falls to 0.0, and spot_color_name turns into the text None.
TEST(CutlineParams, Conversions) {
  LogCapture logs;
  Json p = cutline_params(Json::parse(R"({
      "cutline_option": {"offset_mm": "2.5", "dpi": 150.7, "final_points": "200",
                         "create_pdf": 1, "create_preview": "0", "cusp_round_mm": null,
                         "spot_color_name": null, "target_size_mm": 0, "mask_offset_mm": 0,
                         "simplify_tolerance_mm": "", "cmyk_icc_path": "/opt/a.icc",
                         "srgb_icc_path": "/opt/s.icc", "png_layer_name": 7,
                         "color_diff_threshold": 99, "use_morphological_smooth": false},
      "iccFilePath": "/icc/cmyk.icc", "sRGBPath": ""})"));
  EXPECT_EQ(p["offset_mm"], 2.5);
  EXPECT_EQ(p["dpi"], 150);
  EXPECT_EQ(p["final_points"], 200);
  EXPECT_EQ(p["create_pdf"], true);
  EXPECT_EQ(p["create_preview"], false);
  EXPECT_EQ(p["cusp_round_mm"], 0.0);
  EXPECT_EQ(p["spot_color_name"], "None");
  // Zero means no target size and becomes null, whereas a zero mask offset below is a real value
  // and is kept.
  EXPECT_TRUE(p["target_size_mm"].is_null());
  // The serialized form is compared so that 0.0 is told apart from both null and a whole 0.
  EXPECT_EQ(to_json(p["mask_offset_mm"]), "0.0");
  EXPECT_EQ(p["simplify_tolerance_mm"], 0.0);
  EXPECT_EQ(p["cmyk_icc_path"], "/icc/cmyk.icc");  // the request's profile wins
  EXPECT_EQ(p["srgb_icc_path"], "/opt/s.icc");     // an empty one does not
  EXPECT_EQ(p["png_layer_name"], "7");
  // Keys that are not cut-line parameters are dropped silently: they neither reach the result nor
  // cause a log line.
  EXPECT_FALSE(p.contains("color_diff_threshold"));
  EXPECT_FALSE(p.contains("use_morphological_smooth"));
  EXPECT_TRUE(logs.lines().empty());
  // A switch that is neither true nor false is refused, naming it.
  try {
    cutline_params(Json::parse(R"({"cutline_option": {"create_preview": ""}})"));
    // Without this the test would pass if the call returned normally, since the message check sits
    // in the catch block.
    ADD_FAILURE() << "an empty switch was read";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "create_preview must be true or false, not ''");
  }
}

TEST(CutlineParams, KissCut) {
  LogCapture logs;
  // The raw string needs its own delimiter because the colour text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  Json p = cutline_params(Json::parse(
      R"j({"kiss_cut_option": {"enabled": true, "offset_mm": 2.5, "spot_color_cmyk": "(100, 0, 0, 0)"}})j"));
  // Only the offset and the colour are given, so the width, the spot colour name and the layer
  // name seen here are the defaults. The colour arrives as text in parentheses and comes out as a
  // list of decimals.
  EXPECT_EQ(to_json(Json{{"a", p["kiss_cut_enabled"]},
                         {"b", p["kiss_cut_offset_mm"]},
                         {"c", p["kiss_cut_width_pt"]},
                         {"d", p["kiss_cut_spot_color_name"]},
                         {"e", p["kiss_cut_spot_color_cmyk"]},
                         {"f", p["kiss_cut_layer_name"]}}),
            R"({"a": true, "b": 2.5, "c": 1.0, "d": "PerfCutContour", "e": [100.0, 0.0, 0.0, 0.0], "f": "Kiss Cut"})");
  EXPECT_EQ(p.back(), "Kiss Cut");  // the five keys follow kiss_cut_enabled
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"[sticker_pipeline:cutline] Kiss-cut ON: offset=2.5mm"});

  // When the switch is off, the offset given beside it is ignored: no further kiss-cut key is
  // added, and the log still holds only the line from the first call.
  Json off = cutline_params(Json::parse(R"({"kiss_cut_option": {"enabled": 0, "offset_mm": 5}})"));
  EXPECT_EQ(off["kiss_cut_enabled"], false);
  EXPECT_FALSE(off.contains("kiss_cut_offset_mm"));
  EXPECT_EQ(logs.lines().size(), 1u);
  Json whole = cutline_params(Json::parse(R"({"kiss_cut_option": {"enabled": true, "offset_mm": 2}})"));
  // A whole 2 in the request is logged as 2.0, so the offset has become a decimal before the line
  // is written.
  EXPECT_EQ(logs.lines().back(), "[sticker_pipeline:cutline] Kiss-cut ON: offset=2.0mm");
}

// A colour may be a list, or text that spells one with brackets, with parentheses or with bare
// commas. A comma is what makes a list without brackets: "5," gives one entry, while "5" and "(5)"
// are just a number and are refused. One trailing comma is accepted, an empty place between two
// commas is not.
TEST(CutlineParams, ColourLists) {
  struct Case {
    const char* json;
    const char* list;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {R"([0, 100, 0, 0])", "[0.0, 100.0, 0.0, 0.0]"},
      {R"("[0, 100, 0, 0]")", "[0.0, 100.0, 0.0, 0.0]"},
      {R"("0, 100, 0, 0")", "[0.0, 100.0, 0.0, 0.0]"},
      {R"j(" ( 0 ,100.5, -0, 1e1 ) ")j", "[0.0, 100.5, -0.0, 10.0]"},
      {R"("[1, 2,]")", "[1.0, 2.0]"},
      {R"("5,")", "[5.0]"},
      {R"("[5]")", "[5.0]"},
      {R"("[]")", "[]"},
      {R"([1, "2.5"])", "[1.0, 2.5]"},
      {R"([1, 2])", "[1.0, 2.0]"},  // the length is not checked here
      {R"("magenta")", nullptr},
      {R"("5")", nullptr},
      {R"j("(5)")j", nullptr},
      {R"("")", nullptr},
      {R"("[1,,2]")", nullptr},
      {R"("[1, 2")", nullptr},
      {R"("[[1], 2]")", nullptr},
      {R"(["x"])", nullptr},
      {R"(5)", nullptr},
      {R"(null)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Json v = Json::parse(c.json);
    if (c.list) {
      // Comparing text keeps the sign of zero visible: -0 must come out as -0.0, which compares
      // equal to 0.0 as a number.
      EXPECT_EQ(to_json(colour_list(v)), c.list);
    } else {
      EXPECT_THROW(colour_list(v), Error);
    }
  }
}

// An option object that is present but null is refused, unlike one that is left out, which gives
// the defaults. A null offset_mm is refused as well, although a null cusp_round_mm is read as 0.0.
TEST(CutlineParams, RefusedOptions) {
  for (const char* json : {R"({"cutline_option": null})", R"({"cutline_option": [1]})",
                           R"({"kiss_cut_option": "on"})", R"({"cutline_option": {"dpi": "high"}})",
                           R"({"cutline_option": {"offset_mm": null}})",
                           R"({"cutline_option": {"spot_color_cmyk": "magenta"}})"}) {
    SCOPED_TRACE(json);
    EXPECT_THROW(cutline_params(Json::parse(json)), Error);
  }
}

}  // namespace
}  // namespace quorvane::sticker_pipeline
