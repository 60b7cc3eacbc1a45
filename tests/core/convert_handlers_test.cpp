// The conversion handlers, driven through `convert` with fake steps that
// record how they were called and answer what the test scripts.

#include "quorvane_tool/core/convert_handlers.hpp"

#include <memory>

#include <gtest/gtest.h>

#include <limits>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/exit_request.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "tests/support/fake_steps.hpp"

namespace quorvane {
namespace {

using testing::answer;
using testing::FakeStep;
using testing::Script;

// Makes a script that throws instead of answering. The message is captured by value because the
// script runs later, when the handler calls the step.
Script raise_value_error(std::string message) {
  return [message](const Call&) -> Json { throw ValueError(message); };
}

// All that one request shows to the outside. The code is kept as Json and not as an int because a
// handler may answer null, which a test must be able to tell from 0.
struct Outcome {
  Json code;
  // Log lines after the runner's own; a stack trace shows as "<trace>".
  std::vector<std::string> err;
  // Kept apart from the log, because result lines for the host and the colour warning go to
  // standard output.
  std::string out;
};

// Folds each stack trace of `lines` into one "<trace>" line.
std::vector<std::string> fold_traces(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A trace is known by its fixed header. The frames below it are indented, and the first line
    // that is not indented is the closing "Type: message". A header, two frames and that closing
    // line thus shrink from four lines to one.
    if (lines[i] != "Traceback (most recent call last):") {
      out.push_back(lines[i]);
      continue;
    }
    // Steps past the header. After the frames, i rests on the closing message line, and the
    // increment of the for loop then skips it.
    ++i;
    while (i < lines.size() && lines[i].rfind("  ", 0) == 0) ++i;  // frames
    out.push_back("<trace>");                                     // i: "Type: message"
  }
  return out;
}

// Sends requests through a real Runner while fake steps stand in for the modules. The registry is
// declared before the runner, so it is built first and destroyed last. The runner sees steps added
// after it was built, which lets a test register its steps at any time before the request.
class ConvertHandlers : public ::testing::Test {
 protected:
  ConvertHandlers() {
    LogCapture quiet;  // the two registration lines
    runner_ = std::make_unique<Runner>(registry_);
  }

  // Builds module quorvane_tool.mods.<module> with entry `fn` answering `script`.
  FakeStep& step(const std::string& module, const std::string& fn, Script script = answer(0)) {
    // steps_ shares ownership of each step, so a returned reference stays valid for the whole
    // test, even after another step is registered under the same name. When the vector grows it
    // moves the pointers, not the steps.
    steps_.push_back(testing::add_fake_step(registry_, module, fn, std::move(script)));
    return *steps_.back();
  }

  Outcome convert(const Json& args) {
    Outcome o;
    CaptureStream out;
    LogCapture err;
    {
      // The inner scope puts standard output back before the captured text is read below.
      StdoutRedirect redirect(out);
      o.code = runner_->run("convert", args);
    }
    // Folding comes first, so that a trace counts as one line whatever its depth and the tests can
    // compare whole logs.
    std::vector<std::string> lines = fold_traces(err.lines());
    // "start runner convert" (3 lines) and "runner handler <function _convert>".
    EXPECT_GE(lines.size(), 4u);
    // Drops the runner's own four lines. EXPECT_GE above reports a short log without stopping, so
    // the minimum keeps the start from running past the end.
    o.err.assign(lines.begin() + std::min<std::size_t>(4, lines.size()), lines.end());
    o.out = out.text;
    return o;
  }

  ModuleRegistry registry_;
  std::unique_ptr<Runner> runner_;
  std::vector<std::shared_ptr<FakeStep>> steps_;
};

// Puts the type in first and the other keys after it in their own order. CreatingNestPdfCall
// compares a printed request and so depends on that order. A "type" key inside args would replace
// the first one.
Json with_type(const char* type, Json args = Json::object()) {
  Json out = Json::object();
  out["type"] = type;
  for (auto it = args.begin(); it != args.end(); ++it) out[it.key()] = it.value();
  return out;
}

// ---------------------------------------------------------------- dispatch

TEST_F(ConvertHandlers, EveryTypeWithoutItsModuleFailsAsAMissingModule) {
  struct Case {
    const char* type;
    const char* module;
  };
  // Type and module names often differ: remove_background_image_bulk needs remove_background, and
  // nest_to_pdf needs nest_pdf. Each row ties one type to the module whose name must appear in the
  // error.
  const Case cases[] = {
      {"pdf_thumb", "pdf_thumb"},
      {"pdf_to_svg", "convert_pdf_svg"},
      {"svg_to_polygon", "convert_svg_polygon"},
      {"watch_hotfolder", "watch_hotfolder"},
      {"nest_to_pdf", "nest_pdf"},
      {"pre_nesting_svg", "pre_nesting_svg"},
      {"creating_nest_pdf", "creating_nest_pdf"},
      {"convert_pdf_svg_flatten", "convert_pdf_svg_flatten"},
      {"remove_background_image_bulk", "remove_background"},
      {"add_spot_color", "add_spot_color"},
      {"simplify_path", "simplify_path"},
      {"calculate_offset_pos", "calculate_offset_pos"},
      {"sticker_full_pipeline", "sticker_pipeline"},
      {"sticker_resize_diecut", "resize_diecut"},
      {"creating_cutting_line", "creating_cutline"},
      {"creating_sheet_nest_pdf", "creating_sheet_nest_pdf"},
      {"sticker_production_pdf", "sticker_production_pdf"},
      {"extract_pdf_dims", "extract_pdf_dims"},
  };
  // Compares the sizes first, so a type that is registered without a row here makes the test fail
  // instead of going unchecked.
  ASSERT_EQ(runner_->CONVERT_HANDLERS.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string module = c.module;
    // No step was registered, so the type is found but its module cannot be loaded. The answer is
    // a failure with a trace, not a complaint about an unknown type.
    Outcome o = convert(with_type(c.type));
    EXPECT_EQ(o.code, 1);
    std::vector<std::string> expected = {
        "[convert] error: No module named 'quorvane_tool.mods." + module + "'", "<trace>"};
    EXPECT_EQ(o.err, expected);
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(ConvertHandlers, TypesAreRegisteredInTableOrder) {
  std::vector<std::string> expected = {
      "pdf_thumb",      "pdf_to_svg",           "svg_to_polygon",          "watch_hotfolder",
      "nest_to_pdf",    "pre_nesting_svg",      "creating_nest_pdf",       "convert_pdf_svg_flatten",
      "remove_background_image_bulk",           "add_spot_color",          "simplify_path",
      "calculate_offset_pos",                   "sticker_full_pipeline",   "sticker_resize_diecut",
      "creating_cutting_line",                  "creating_sheet_nest_pdf", "sticker_production_pdf",
      "extract_pdf_dims"};
  // Compares the whole list, so two types that trade places fail here even though the count in the
  // test above would still match.
  EXPECT_EQ(runner_->CONVERT_HANDLERS.names(), expected);
}

TEST_F(ConvertHandlers, ARequestToEndTheProcessPassesEveryGuard) {
  // Handlers with catches of their own, and one without.
  struct Case {
    const char* type;
    const char* module;
    const char* fn;
  };
  const Case cases[] = {
      {"calculate_offset_pos", "calculate_offset_pos", "process_offset"},
      {"sticker_resize_diecut", "resize_diecut", "process_resize_diecut"},
      {"add_spot_color", "add_spot_color", "add_spot_color_to_kalsun"},
      {"pdf_thumb", "pdf_thumb", "process_thumb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The step asks for the end of the process from inside the handler. A guard that took this for
    // an ordinary error would answer a code and log an error line, and the request would never
    // reach the catch below.
    step(c.module, c.fn, [](const Call&) -> Json { throw ExitRequest{1}; });
    CaptureStream out;
    // The captures are set up by hand because the exception leaves run, so the fixture's convert
    // could not return an Outcome.
    LogCapture err;
    StdoutRedirect redirect(out);
    bool ended = false;
    try {
      runner_->run("convert", with_type(c.type));
    } catch (const ExitRequest& request) {
      // The request must arrive with the code the step gave it, not merely arrive.
      ended = request.code == 1;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(err.text().find("error"), std::string::npos) << err.text();
    EXPECT_EQ(out.text, "");
  }
}

// ---------------------------------------------------------- direct handlers

TEST_F(ConvertHandlers, PassThroughHandlersHandTheWholeObjectOn) {
  struct Case {
    const char* type;
    const char* module;
    const char* fn;
    Json result;
    Json code;
    std::vector<std::string> err;
  };
  // pdf_thumb hands the step's answer on unchanged, null included, and logs nothing. The two sheet
  // handlers turn an object into an exit code by its "ok" entry: true or 1 gives 0, while false, a
  // missing entry or a null answer gives 1.
  const std::vector<Case> cases = {
      {"pdf_thumb", "pdf_thumb", "process_thumb", 0, 0, {}},
      {"pdf_thumb", "pdf_thumb", "process_thumb", 1, 1, {}},
      {"pdf_thumb", "pdf_thumb", "process_thumb", nullptr, nullptr, {}},
      {"extract_pdf_dims", "extract_pdf_dims", "extract_dims_batch", 1, 1,
       {"[convert:extract_pdf_dims] start"}},
      {"creating_sheet_nest_pdf", "creating_sheet_nest_pdf", "run", Json{{"ok", true}}, 0,
       {"[convert:creating_sheet_nest_pdf] start"}},
      {"creating_sheet_nest_pdf", "creating_sheet_nest_pdf", "run",
       Json{{"ok", false}, {"error", "No items"}}, 1, {"[convert:creating_sheet_nest_pdf] start"}},
      {"sticker_production_pdf", "sticker_production_pdf", "run", Json::object(), 1,
       {"[convert:sticker_production_pdf] start"}},
      {"sticker_production_pdf", "sticker_production_pdf", "run", Json{{"ok", 1}}, 0,
       {"[convert:sticker_production_pdf] start"}},
      {"sticker_production_pdf", "sticker_production_pdf", "run", nullptr, 1,
       {"[convert:sticker_production_pdf] start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " -> " + literal_form(c.result));
    // Registering the same module again puts a new step with an empty call list in place of the
    // previous row's, so each row counts its own calls only.
    FakeStep& s = step(c.module, c.fn, answer(c.result));
    Json args = with_type(c.type, {{"input", "/in.pdf"}, {"n", 2}});
    Outcome o = convert(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    ASSERT_EQ(s.calls.size(), 1u);
    // The step gets exactly one positional value, the whole request with its type still in it and
    // nothing converted.
    EXPECT_EQ(s.calls[0].args, Json::array({args}));
    EXPECT_EQ(s.calls[0].kwargs, Json::object());
  }
}

TEST_F(ConvertHandlers, SvgToPolygonConvertsItsFourKeys) {
  struct Case {
    Json num_samples;
    std::int64_t passed;
  };
  // Counts under 5 are replaced by 50, not raised to 5: both 4 and -3 become 50, while 5 stays. A
  // fraction is cut, so 7.9 gives 7, and the text "12" is read as a number.
  const std::vector<Case> cases = {{4, 50}, {5, 5}, {7.9, 7}, {"12", 12}, {-3, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(literal_form(c.num_samples));
    FakeStep& s = step("convert_svg_polygon", "process_folder", answer(nullptr));
    Outcome o = convert(with_type("svg_to_polygon", {{"job_id", 17},
                                                     {"queued_dir", "/hf/queued/j"},
                                                     {"tolerance", "0.5"},
                                                     {"num_samples", c.num_samples}}));
    // The step answers null here, which this handler takes as success.
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, std::vector<std::string>{"[convert:svg_to_polygon] 완료!"});
    ASSERT_EQ(s.calls.size(), 1u);
    // Each key is converted to its own kind: the number 17 becomes the text "17", and the text
    // "0.5" becomes a number.
    EXPECT_EQ(s.calls[0].args, Json::array({"17", "/hf/queued/j", 0.5, c.passed}));
    EXPECT_TRUE(s.calls[0].args[2].is_number_float());
  }
}

TEST_F(ConvertHandlers, SvgToPolygonFailures) {
  struct Case {
    const char* name;
    Json args;
    Script script;
    std::vector<std::string> err;
    std::size_t calls;
  };
  // A request that passes every conversion. The rows below remove or replace one key at a time, so
  // each error has one cause.
  Json good = {{"job_id", "j"}, {"queued_dir", "/q"}, {"tolerance", 1}, {"num_samples", 10}};
  // Works on a copy, as does the helper below, so that good stays complete for the next row.
  auto without = [&](const char* key) {
    Json a = good;
    a.erase(key);
    return a;
  };
  auto replaced = [&](const char* key, Json v) {
    Json a = good;
    a[key] = v;
    return a;
  };
  // A missing key gives a message known in full, its quoted name. An empty err marks a failed
  // conversion, of which only the prefix is checked. The last column is 0 where the error comes
  // before the step and 1 where the step itself fails.
  const std::vector<Case> cases = {
      {"no job_id", without("job_id"), answer(0), {"[convert] error: 'job_id'", "<trace>"}, 0},
      {"no queued_dir", without("queued_dir"), answer(0),
       {"[convert] error: 'queued_dir'", "<trace>"}, 0},
      {"no num_samples", without("num_samples"), answer(0),
       {"[convert] error: 'num_samples'", "<trace>"}, 0},
      {"queued_dir not text", replaced("queued_dir", 3), answer(0), {}, 0},
      {"samples no number", replaced("num_samples", "many"), answer(0), {}, 0},
      {"step answers failure", good, answer(1), {"[convert:svg_to_polygon] 완료!"}, 1},
      {"step raises", good, raise_value_error("bad svg"),
       {"[convert] error: bad svg", "<trace>"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("convert_svg_polygon", "process_folder", c.script);
    Outcome o = convert(with_type("svg_to_polygon", c.args));
    EXPECT_EQ(o.code, 1);
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    } else {
      ASSERT_EQ(o.err.size(), 2u);
      EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u) << o.err[0];
    }
    EXPECT_EQ(s.calls.size(), c.calls);
  }
}

TEST_F(ConvertHandlers, WatchHotfolderPassesWorkPathAsRead) {
  struct Case {
    const char* name;
    Json extra;
    Json kwargs;
  };
  // work_path and allowed_exts are passed on every time, as null when the request lacks them,
  // while max_workers is passed only when it was given. An empty work_path stays empty text and
  // does not become null.
  const std::vector<Case> cases = {
      {"absent", Json::object(), Json{{"work_path", nullptr}, {"allowed_exts", nullptr}}},
      {"empty", Json{{"work_path", ""}}, Json{{"work_path", ""}, {"allowed_exts", nullptr}}},
      {"set", Json{{"work_path", "/w"}, {"allowed_exts", {".pdf", ".png"}}},
       Json{{"work_path", "/w"}, {"allowed_exts", {".pdf", ".png"}}}},
      {"max_workers", Json{{"max_workers", 2}},
       Json{{"work_path", nullptr}, {"allowed_exts", nullptr}, {"max_workers", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("watch_hotfolder", "process_folder", answer(nullptr));
    Json args = c.extra;
    args["hotfolder_path"] = "/inbox";
    Outcome o = convert(with_type("watch_hotfolder", args));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, std::vector<std::string>{"[convert:watch_hotfolder] 완료!"});
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].args, Json::array({"/inbox"}));
    EXPECT_EQ(s.calls[0].kwargs, c.kwargs);
  }
  FakeStep& s = step("watch_hotfolder", "process_folder");
  Outcome o = convert(with_type("watch_hotfolder", {{"work_path", 5}, {"hotfolder_path", "/i"}}));
  EXPECT_EQ(o.code, 1);  // a set work_path that is no text
  // The type of work_path is checked before the call, so the step must not have started on the
  // folder.
  EXPECT_TRUE(s.calls.empty());
}

TEST_F(ConvertHandlers, CalculateOffsetPos) {
  struct Case {
    const char* name;
    Json args;
    Script script;
    Json code;
    std::vector<std::string> err;
    std::size_t calls;
  };
  // Null counts as a failure here, since it means there were no items, whereas watch_hotfolder
  // takes it as success. An id with a slash is refused before the step is called.
  const std::vector<Case> cases = {
      {"empty args, done", Json::object(), answer(0), 0, {}, 1},
      {"no items (no value)", Json::object(), answer(nullptr), 1, {}, 1},
      {"step raises", Json{{"process_id", "n1"}}, raise_value_error("bad svg"), 1,
       {"[calculate_offset_pos] 오류: bad svg", "<trace>"}, 1},
      {"id with a slash", Json{{"process_id", "../n1"}}, answer(0), 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("calculate_offset_pos", "process_offset", c.script);
    Outcome o = convert(with_type("calculate_offset_pos", c.args));
    EXPECT_EQ(o.code, c.code);
    // No call means the id was refused. The wording of that message is left open, so only the
    // handler's own prefix and the number of lines are checked.
    if (c.calls == 0) {
      ASSERT_EQ(o.err.size(), 2u);
      EXPECT_EQ(o.err[0].rfind("[calculate_offset_pos] 오류: ", 0), 0u) << o.err[0];
    } else {
      EXPECT_EQ(o.err, c.err);
    }
    ASSERT_EQ(s.calls.size(), c.calls);
    if (c.calls) {
      // An absent process_id is expected to reach the step as empty text under the name
      // nesting_uuid, not as null.
      std::string pid = text_form(c.args.value("process_id", Json("")));
      EXPECT_EQ(s.calls[0].args, Json::array({""}));
      EXPECT_EQ(s.calls[0].kwargs, Json({{"nesting_uuid", pid}}));
    }
  }
}

// --------------------------------------------- cut-line and nesting handlers

TEST_F(ConvertHandlers, PdfToSvgLayerSelectionAndDpi) {
  struct Case {
    const char* name;
    Json extra;
    Json layer;             // passed as target_layer_name
    const char* layer_log;  // the "layer name" line
    bool fallback;
    std::int64_t dpi;
  };
  // A comma makes the layer text a list: pieces are trimmed and empty ones dropped, so " 칼선 , Cut
  // ,," gives two names. One piece left is passed as plain text, and none as null, which is logged
  // as 전체, all layers. Text without a comma keeps its blanks. A dpi that is 0, null or unreadable
  // gives 300, and 150.7 is cut to 150.
  const std::vector<Case> cases = {
      {"no keys", Json::object(), nullptr, "전체", false, 300},
      {"two names, blanks, trailing commas", Json{{"layer", " 칼선 , Cut ,,"}},
       Json::array({"칼선", "Cut"}), "칼선, Cut", false, 300},
      {"one name and a comma", Json{{"layer", "칼선,"}}, "칼선", "칼선", false, 300},
      {"a lone comma", Json{{"layer", ","}}, nullptr, "전체", false, 300},
      {"empty text", Json{{"layer", ""}}, nullptr, "전체", false, 300},
      {"text without comma kept with its blanks", Json{{"layer", " A "}}, " A ", " A ", false, 300},
      {"list as it is", Json{{"layer", {"a", "b"}}}, Json::array({"a", "b"}), "a, b", false, 300},
      {"dpi abc", Json{{"image_area_dpi", "abc"}}, nullptr, "전체", false, 300},
      {"dpi 0", Json{{"image_area_dpi", 0}}, nullptr, "전체", false, 300},
      {"dpi null", Json{{"image_area_dpi", nullptr}}, nullptr, "전체", false, 300},
      {"dpi text 150", Json{{"image_area_dpi", "150"}}, nullptr, "전체", false, 150},
      {"dpi 150.7", Json{{"image_area_dpi", 150.7}}, nullptr, "전체", false, 150},
      {"fallback text false is set", Json{{"fallback_image_area", "false"}}, nullptr, "전체", true,
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two converted and none failed, so every row ends in code 0 and only the settings differ.
    FakeStep& s = step("convert_pdf_svg", "process_all_queued_folders", answer(Json::array({2, 0})));
    Json args = c.extra;
    args["hotfolder_dir"] = "/hf";
    Outcome o = convert(with_type("pdf_to_svg", args));
    EXPECT_EQ(o.code, 0);
    std::vector<std::string> expected = {
        "[convert: start pdf_to_svg] ", "  ratio: 1.0", std::string("  layer name: ") + c.layer_log,
        std::string("  fallback_image_area: ") + (c.fallback ? "True" : "False") +
            " (dpi=" + std::to_string(c.dpi) + ")",
        "[convert:pdf_to_svg] 완료!"};
    EXPECT_EQ(o.err, expected);
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].args, Json::array({"/hf", 1.0}));
    // No row sets the worker counts, so 2 and 4 are the values the handler supplies by itself.
    Json kwargs = {{"target_layer_name", c.layer},
                   {"num_workers_per_pdf", 2},
                   {"num_folder_workers", 4},
                   {"fallback_image_area", c.fallback},
                   {"image_area_dpi", c.dpi}};
    EXPECT_EQ(s.calls[0].kwargs, kwargs);
  }
}

TEST_F(ConvertHandlers, PdfToSvgExitCodeFromTheCounts) {
  struct Case {
    Json counts;
    int code;
  };
  // [converted, failed]; no value means the step could not run.
  const std::vector<Case> cases = {{Json::array({3, 0}), 0}, {Json::array({1, 2}), 0},
                                   {Json::array({0, 0}), 0}, {Json::array({0, 2}), 1},
                                   {nullptr, 1},             {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(literal_form(c.counts));
    step("convert_pdf_svg", "process_all_queued_folders", answer(c.counts));
    Outcome o = convert(with_type("pdf_to_svg", {{"hotfolder_dir", "/hf"}}));
    EXPECT_EQ(o.code, c.code);
    // The closing line says that the step returned, not that it succeeded, so it is expected with
    // code 1 as well.
    EXPECT_EQ(o.err.back(), "[convert:pdf_to_svg] 완료!");
  }
}

TEST_F(ConvertHandlers, PdfToSvgFailuresReachTheDispatcher) {
  FakeStep& s = step("convert_pdf_svg", "process_all_queued_folders");
  // hotfolder_dir is missing. The handler lets the error through, so it carries the dispatcher's
  // "[convert]" prefix and not one of its own.
  Outcome o = convert(with_type("pdf_to_svg", {{"ratio", 2}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, (std::vector<std::string>{"[convert] error: 'hotfolder_dir'", "<trace>"}));
  o = convert(with_type("pdf_to_svg", {{"hotfolder_dir", "/hf"}, {"ratio", "wide"}}));
  EXPECT_EQ(o.code, 1);
  ASSERT_EQ(o.err.size(), 2u);  // no progress line before the error
  EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u);
  step("convert_pdf_svg", "process_all_queued_folders", raise_value_error("queue broken"));
  o = convert(with_type("pdf_to_svg", {{"hotfolder_dir", "/hf"}}));
  EXPECT_EQ(o.code, 1);
  // The start lines have been logged by the time the step throws, so the error is looked up from
  // the end, one place before its trace.
  EXPECT_EQ(o.err[o.err.size() - 2], "[convert] error: queue broken");
  // s is still the first step, not the throwing one that replaced it, so this covers the two
  // requests that failed on their arguments.
  EXPECT_TRUE(s.calls.empty());
}

TEST_F(ConvertHandlers, ConvertPdfSvgFlattenSettingsAndLines) {
  FakeStep& s = step("convert_pdf_svg_flatten", "svg_flatten", answer(0));
  // Only two settings are given, so the other values in the expected lines are defaults. A
  // decimals of 2.9 is cut to 2 both in the log and in the call.
  Outcome o = convert(with_type("convert_pdf_svg_flatten", {{"hotfolder", "/hf"}, {"decimals", 2.9}}));
  EXPECT_EQ(o.code, 0);
  std::vector<std::string> expected = {
      "[convert:svg flatten] 변환 시작", "  hotfolder: /hf",
      "  tol_flat: 0.01, rdp_eps: 0.01, rdp_eps_curve: 0.005, min_seg: 0.03",
      "  decimals: 2, offset: 0.01", "[convert:svg_flatten] 완료!"};
  EXPECT_EQ(o.err, expected);
  ASSERT_EQ(s.calls.size(), 1u);
  Json settings = {{"hotfolder", "/hf"}, {"tol_flat", 0.01},     {"rdp_eps", 0.01},
                   {"rdp_eps_curve", 0.005}, {"min_seg", 0.03}, {"decimals", 2},
                   {"offset", 0.01}};
  // All settings travel in one object as the only positional value, with numbers already converted
  // and defaults filled in.
  EXPECT_EQ(s.calls[0].args, Json::array({settings}));
  EXPECT_EQ(s.calls[0].kwargs, Json::object());
}

TEST_F(ConvertHandlers, ConvertPdfSvgFlattenOutcomes) {
  struct Case {
    const char* name;
    Json args;
    Script script;
    int code;
    std::vector<std::string> tail;  // the last lines
    std::size_t calls;
  };
  // A null answer counts as a failure here. For hotfolder the key has to be there but its value is
  // not judged: null goes on to the step, while a missing key is refused.
  const std::vector<Case> cases = {
      {"step fails", Json{{"hotfolder", "/hf"}}, answer(1), 1, {"[convert:svg_flatten] 실패!"}, 1},
      {"no value", Json{{"hotfolder", "/hf"}}, answer(nullptr), 1, {"[convert:svg_flatten] 실패!"}, 1},
      {"step raises", Json{{"hotfolder", "/hf"}}, raise_value_error("bad"), 1,
       {"[convert:svg_flatten] 오류: bad", "<trace>"}, 1},
      {"null hotfolder passes as None", Json{{"hotfolder", nullptr}}, answer(0), 0,
       {"[convert:svg_flatten] 완료!"}, 1},
      {"no hotfolder", Json::object(), answer(0), 1,
       {"[convert:hotfolder] error: 'hotfolder' need a parameter."}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("convert_pdf_svg_flatten", "svg_flatten", c.script);
    Outcome o = convert(with_type("convert_pdf_svg_flatten", c.args));
    EXPECT_EQ(o.code, c.code);
    ASSERT_GE(o.err.size(), c.tail.size());
    // Compares only the last lines, because the start lines have their own test. The ASSERT above
    // keeps the start of this range inside the log.
    EXPECT_EQ(std::vector<std::string>(o.err.end() - c.tail.size(), o.err.end()), c.tail);
    EXPECT_EQ(s.calls.size(), c.calls);
  }
  // These settings are refused before the handler's first line. The text "3.0" does not spell a
  // whole number. 16 and the smallest 64-bit integer do convert but lie outside the range taken
  // for decimals.
  for (Json bad : {Json{{"hotfolder", "/hf"}, {"tol_flat", "x"}},
                   Json{{"hotfolder", "/hf"}, {"decimals", "3.0"}},
                   Json{{"hotfolder", "/hf"}, {"decimals", std::numeric_limits<std::int64_t>::min()}},
                   Json{{"hotfolder", "/hf"}, {"decimals", 16}}}) {
    SCOPED_TRACE(literal_form(bad));
    FakeStep& s = step("convert_pdf_svg_flatten", "svg_flatten");
    Outcome o = convert(with_type("convert_pdf_svg_flatten", bad));
    EXPECT_EQ(o.code, 1);
    ASSERT_EQ(o.err.size(), 2u);  // no progress line: the dispatcher reports it
    EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u) << o.err[0];
    EXPECT_TRUE(s.calls.empty());
  }
}

TEST_F(ConvertHandlers, SimplifyPath) {
  FakeStep& s = step("simplify_path", "process_hotfolder", answer(nullptr));
  Outcome o = convert(with_type("simplify_path"));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err,
            std::vector<std::string>{"[convert:simplify_path] offset: fixed=0.0, adaptive=False, k=0.0"});
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0].args, Json::array({""}));
  // These are the values the step gets when the request carries nothing but its type; the folder
  // goes along as empty text.
  Json kwargs = {{"bezier_samples", 20.0}, {"line_epsilon", 0.1}, {"offset_px", 0.0},
                 {"offset_k", 0.0},        {"offset_adaptive", false}};
  EXPECT_EQ(s.calls[0].kwargs, kwargs);
  // 20 and 20.0 compare equal as JSON numbers, so the check above cannot tell them apart and the
  // kind needs a check of its own.
  EXPECT_TRUE(s.calls[0].kwargs["bezier_samples"].is_number_float());

  o = convert(with_type("simplify_path", {{"hotfolder", "/hf"}, {"offset_px", 2}, {"offset_k", "0.5"},
                                          {"offset_adaptive", "false"}}));
  EXPECT_EQ(o.err,
            std::vector<std::string>{"[convert:simplify_path] offset: fixed=2.0, adaptive=True, k=0.5"});

  o = convert(with_type("simplify_path", {{"bezier_samples", "abc"}}));
  EXPECT_EQ(o.code, 1);
  ASSERT_EQ(o.err.size(), 2u);
  // The handler catches a failed conversion itself, so the line starts with its own name and not
  // with the dispatcher's prefix.
  EXPECT_EQ(o.err[0].rfind("[convert:simplify_path] 오류: ", 0), 0u) << o.err[0];
  // Three requests were made so far, but the one with "abc" stopped at the conversion and never
  // reached the step.
  EXPECT_EQ(s.calls.size(), 2u);

  step("simplify_path", "process_hotfolder", answer(1));  // the step says it could not run
  EXPECT_EQ(convert(with_type("simplify_path")).code, 1);
}

TEST_F(ConvertHandlers, PreNestingSvg) {
  FakeStep& s = step("pre_nesting_svg", "svg_polygon_nesting", answer(0));
  // The width comes as a whole number and the height as text, to show that both end up as
  // floating-point numbers in the log and the call.
  Outcome o = convert(with_type("pre_nesting_svg", {{"uuid", "u1"},
                                                    {"hotfolder", "/hf"},
                                                    {"svg_width", 600},
                                                    {"svg_height", "400.5"},
                                                    {"item_quantity", "[2, 1]"}}));
  EXPECT_EQ(o.code, 0);
  std::vector<std::string> expected = {"[convert 100 :pre_nesting_svg] start prenesting",
                                       "[convert:pre_nesting_svg] start prenesting",
                                       "  UUID: u1",
                                       "  area_limit_ratio: 6.5",
                                       "  hotfolder: /hf",
                                       "  size: 600.0x400.5"};
  EXPECT_EQ(o.err, expected);
  ASSERT_EQ(s.calls.size(), 1u);
  // 6.5 is the area limit used when the request gives none. item_quantity is handed on as the text
  // it came in, not parsed into a list.
  EXPECT_EQ(s.calls[0].args, Json::array({"u1", "/hf", 600.0, 400.5, 6.5, "[2, 1]"}));

  struct Case {
    const char* name;
    Json args;
    Script script;
    Json code;
    std::vector<std::string> err;  // empty: checked as a dispatcher error
  };
  // uuid is checked before hotfolder, so the empty request names only uuid. A uuid that climbs out
  // of its folder and a width that is no number are thrown as errors and reported by the
  // dispatcher.
  const std::vector<Case> cases = {
      {"no uuid, no hotfolder", Json::object(), answer(0), 1,
       {"[convert 100 :pre_nesting_svg] start prenesting",
        "[convert:pre_nesting_svg] 에러: 'uuid' need a parameter."}},
      {"no hotfolder", Json{{"uuid", "u"}}, answer(0), 1,
       {"[convert 100 :pre_nesting_svg] start prenesting",
        "[convert:pre_nesting_svg] error: 'hotfolder' need a parameter."}},
      {"uuid is a path", Json{{"uuid", "../../x"}, {"hotfolder", "/hf"}}, answer(0), 1, {}},
      {"no polygon found", Json{{"uuid", "u"}, {"hotfolder", "/hf"}}, answer(nullptr), 1, {}},
      {"width no number", Json{{"uuid", "u"}, {"hotfolder", "/hf"}, {"svg_width", "wide"}},
       answer(0), 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& f = step("pre_nesting_svg", "svg_polygon_nesting", c.script);
    Outcome r = convert(with_type("pre_nesting_svg", c.args));
    EXPECT_EQ(r.code, c.code);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(f.calls.empty());
    } else if (std::string(c.name) != "no polygon found") {
      // The row whose step answers null is kept out of this branch because its step was called;
      // for that row the code of 1 is what counts.
      EXPECT_EQ(r.err[r.err.size() - 2].rfind("[convert] error: ", 0), 0u);
      EXPECT_TRUE(f.calls.empty());
    }
  }
}

TEST_F(ConvertHandlers, CreatingNestPdfCall) {
  FakeStep& s = step("creating_nest_pdf", "process_nesting", answer(0));
  Json args = with_type("creating_nest_pdf", {{"process_id", "n1"}, {"hotfolder", "/hf"}});
  Outcome o = convert(args);
  EXPECT_EQ(o.code, 0);
  // The first line prints the whole request as a Python literal with its keys in the order given,
  // which is why with_type has to store the type first.
  std::vector<std::string> expected = {
      "[DEBUG] args = {'type': 'creating_nest_pdf', 'process_id': 'n1', 'hotfolder': '/hf'}",
      "[creating_nest_pdf] start", "[creating_nest_pdf] mark_margin: 2.0",
      "[creating_nest_pdf] is_mark: True"};
  EXPECT_EQ(o.err, expected);
  ASSERT_EQ(s.calls.size(), 1u);
  // With only an id and a folder given, the other values are defaults. The fifth is the is_mark
  // switch, which the next test reads back as args[4].
  EXPECT_EQ(s.calls[0].args, Json::array({"n1", "/hf", 1.0, 5.0, true, 2.0, 2.5}));
  // offsets_data and finalize are passed as null when the request lacks them; they are not left
  // out of the call.
  Json kwargs = {{"mark_radius2", 0.0},      {"mark_type", "circle"},   {"mark_l_length", 20.0},
                 {"mark_l_line_width", 1.0}, {"mark_l_margin", 15.0}, {"offsets_data", nullptr},
                 {"finalize", nullptr}};
  EXPECT_EQ(s.calls[0].kwargs, kwargs);
  // A step that answers 1 makes the same request fail, so the 0 above comes from the step and is
  // not fixed by the handler.
  step("creating_nest_pdf", "process_nesting", answer(1));
  EXPECT_EQ(convert(args).code, 1);
}

TEST_F(ConvertHandlers, CreatingNestPdfSwitchesAndChecks) {
  struct Case {
    const char* name;
    Json extra;
    Json code;
    bool called;
    std::string last_line;  // the last log line ("" for none besides the start lines)
  };
  // The ratio must lie above 0 and at most at 1, so 1 passes while 0, -0.5, 1.0000001 and NaN are
  // refused with the value shown. A null is_mark leaves the marks on. An empty offsets list adds
  // no line about received items.
  const std::vector<Case> cases = {
      {"ratio 1", Json{{"ratio", 1}}, 0, true, "[creating_nest_pdf] is_mark: True"},
      {"ratio text 0.5", Json{{"ratio", "0.5"}}, 0, true, "[creating_nest_pdf] is_mark: True"},
      {"ratio 0", Json{{"ratio", 0}}, 1, false, "[creating_nest_pdf] error4: 유효하지 않은 비율: 0.0"},
      {"ratio -0.5", Json{{"ratio", -0.5}}, 1, false,
       "[creating_nest_pdf] error4: 유효하지 않은 비율: -0.5"},
      {"ratio 1.0000001", Json{{"ratio", 1.0000001}}, 1, false,
       "[creating_nest_pdf] error4: 유효하지 않은 비율: 1.0000001"},
      {"ratio nan", Json{{"ratio", "nan"}}, 1, false,
       "[creating_nest_pdf] error4: 유효하지 않은 비율: nan"},
      {"is_mark No", Json{{"is_mark", "No"}}, 0, true, "[creating_nest_pdf] is_mark: False"},
      {"is_mark 0", Json{{"is_mark", 0}}, 0, true, "[creating_nest_pdf] is_mark: False"},
      {"is_mark null", Json{{"is_mark", nullptr}}, 0, true, "[creating_nest_pdf] is_mark: True"},
      {"is_mark off", Json{{"is_mark", "off"}}, 0, true, "[creating_nest_pdf] is_mark: True"},
      {"is_mark false", Json{{"is_mark", false}}, 0, true, "[creating_nest_pdf] is_mark: False"},
      {"offsets list", Json{{"offsets", {{{"id", 1}}, {{"id", 2}}, {{"id", 3}}}}}, 0, true,
       "[creating_nest_pdf] offsets received: 3 items"},
      {"offsets empty list", Json{{"offsets", Json::array()}}, 0, true,
       "[creating_nest_pdf] is_mark: True"},
      {"no process id", Json{{"process_id", ""}}, 1, false,
       "[creating_nest_pdf] error1 : 'process_id' need parameter."},
      {"no hotfolder", Json{{"hotfolder", ""}}, 1, false,
       "[creating_nest_pdf] error2 : 'hotfolder' need parameter."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("creating_nest_pdf", "process_nesting", answer(0));
    Json args = {{"process_id", "n1"}, {"hotfolder", "/hf"}};
    // Extra keys overwrite the two base keys, which lets a row blank out process_id or hotfolder.
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) args[it.key()] = it.value();
    Outcome o = convert(with_type("creating_nest_pdf", args));
    EXPECT_EQ(o.code, c.code);
    // The last line shows how far the handler got: a refused request ends in its numbered error,
    // an accepted one in the is_mark line or, with offsets, in the count.
    EXPECT_EQ(o.err.back(), c.last_line);
    ASSERT_EQ(s.calls.size(), c.called ? 1u : 0u);
    if (c.called && c.extra.contains("is_mark")) {
      // The expected switch is taken from the row's last log line, so the log and the call have to
      // agree.
      EXPECT_EQ(s.calls[0].args[4], c.last_line.ends_with("True"));
    }
    if (c.called && c.extra.contains("offsets")) {
      // The list goes on as it came. An empty one stays an empty list, although an absent one
      // becomes null.
      EXPECT_EQ(s.calls[0].kwargs["offsets_data"], c.extra["offsets"]);
    }
  }
}

TEST_F(ConvertHandlers, CreatingNestPdfGuardsItsErrors) {
  struct Case {
    const char* name;
    Json extra;
    Json finalize;  // passed on; "call" below says whether the step ran
    bool called;
  };
  // finalize must be an object or null, so a list or text is refused before the step. offsets of 5
  // has no length to count, "wide" is no number, and an id with a slash is not accepted. These
  // surface as thrown errors inside the handler.
  const std::vector<Case> cases = {
      {"finalize list refused", Json{{"finalize", {1, 2}}}, nullptr, false},
      {"finalize text refused", Json{{"finalize", "qv"}}, nullptr, false},
      {"finalize null passed on", Json{{"finalize", nullptr}}, nullptr, true},
      {"finalize object kept", Json{{"finalize", {{"pdfx", true}}}}, Json{{"pdfx", true}}, true},
      {"offsets without a length", Json{{"offsets", 5}}, nullptr, false},
      {"padding no number", Json{{"padding", "wide"}}, nullptr, false},
      {"process id with a slash", Json{{"process_id", "a/b"}}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("creating_nest_pdf", "process_nesting", answer(0));
    Json args = {{"process_id", "n1"}, {"hotfolder", "/hf"}};
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) args[it.key()] = it.value();
    Outcome o = convert(with_type("creating_nest_pdf", args));
    ASSERT_EQ(s.calls.size(), c.called ? 1u : 0u);
    if (c.called) {
      EXPECT_EQ(o.code, 0);
      EXPECT_EQ(s.calls[0].kwargs["finalize"], c.finalize);
    } else {
      EXPECT_EQ(o.code, 1);
      // Errors that are thrown leave a trace after their message, unlike the numbered refusals in
      // the test above, where the message is the last line.
      EXPECT_EQ(o.err.back(), "<trace>");
      EXPECT_EQ(o.err[o.err.size() - 2].rfind("[creating_nest_pdf] 오류: ", 0), 0u);
    }
  }
  step("creating_nest_pdf", "process_nesting", raise_value_error("no svg"));
  Outcome o = convert(with_type("creating_nest_pdf", {{"process_id", "n1"}, {"hotfolder", "/hf"}}));
  EXPECT_EQ(o.code, 1);
  // An error from the step itself passes through the same guard as one from the arguments, so it
  // gets the same prefix.
  EXPECT_EQ(o.err[o.err.size() - 2], "[creating_nest_pdf] 오류: no svg");
}

TEST_F(ConvertHandlers, NestToPdf) {
  struct Case {
    const char* name;
    Json args;
    Script script;
    Json code;
    std::vector<std::string> err;
    Json output_dir;  // passed third when called
  };
  // The lines logged once both required keys are there. Rows that reach the step build their
  // expected log on them.
  const std::vector<std::string> start = {"[convert:nest_to_pdf] 변환 시작", "  UUID: u1",
                                          "  핫폴더: /hf"};
  // Appends to a copy, so the shared start lines stay the same for the next row.
  auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> all = start;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // An absent output_dir is passed as null and an empty one as empty text. Neither logs the
  // directory line, which appears only for "/out". A missing uuid or hotfolder_base is refused
  // before the start lines.
  const std::vector<Case> cases = {
      {"done", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}}, answer(0), 0,
       plus({"[convert:nest_to_pdf] 완료!"}), nullptr},
      {"failed", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}}, answer(1), 1,
       plus({"[convert:nest_to_pdf] 실패!"}), nullptr},
      {"empty output dir", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}, {"output_dir", ""}},
       answer(0), 0, plus({"[convert:nest_to_pdf] 완료!"}), ""},
      {"output dir", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}, {"output_dir", "/out"}},
       answer(0), 0, plus({"  출력 디렉토리: /out", "[convert:nest_to_pdf] 완료!"}), "/out"},
      {"no uuid", Json{{"hotfolder_base", "/hf"}}, answer(0), 1,
       {"[convert:nest_to_pdf] 에러: 'uuid' 파라미터가 필요합니다."}, nullptr},
      {"no hotfolder", Json{{"uuid", "u1"}}, answer(0), 1,
       {"[convert:nest_to_pdf] 에러: 'hotfolder_base' 파라미터가 필요합니다."}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("nest_pdf", "process_nesting", c.script);
    Outcome o = convert(with_type("nest_to_pdf", c.args));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    // A log of one line means the request was refused, since any request that goes through logs
    // its three start lines first.
    if (o.err.size() > 1) {
      ASSERT_EQ(s.calls.size(), 1u);
      EXPECT_EQ(s.calls[0].args, Json::array({"u1", "/hf", c.output_dir}));
    } else {
      EXPECT_TRUE(s.calls.empty());
    }
  }
  FakeStep& s = step("nest_pdf", "process_nesting");
  // The uuid ".." has no slash in it but still names a parent folder, so it is refused. The error
  // is thrown and reported by the dispatcher, not as a missing parameter.
  Outcome o = convert(with_type("nest_to_pdf", {{"uuid", ".."}, {"hotfolder_base", "/hf"}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u);
  EXPECT_TRUE(s.calls.empty());
}

// ------------------------------------------------ sticker image handlers

TEST_F(ConvertHandlers, RemoveBackgroundNeedsAHotfolder) {
  // The value is tested for truth, so null, false, empty text and 0 all count as missing. The last
  // row has a value, but under another key.
  const Json missing[] = {Json::object(), Json{{"hotfolder", nullptr}}, Json{{"hotfolder", false}},
                          Json{{"hotfolder", ""}}, Json{{"hotfolder", 0}},
                          Json{{"hot_folder", "/hf"}}};
  for (const Json& args : missing) {
    SCOPED_TRACE(literal_form(args));
    FakeStep& s = step("remove_background", "process_bulk");
    Outcome o = convert(with_type("remove_background_image_bulk", args));
    EXPECT_EQ(o.code, 1);
    // The folder is logged before it is checked. In each of these cases it shows as nothing, not
    // as None, False or 0.
    std::vector<std::string> expected = {
        "[convert:remove_background_image_bulk] hotfolder: ",
        "[convert:remove_background_image_bulk] error: 'hotfolder' is required"};
    EXPECT_EQ(o.err, expected);
    EXPECT_TRUE(s.calls.empty());
  }
}

TEST_F(ConvertHandlers, RemoveBackgroundCallsTheBatch) {
  FakeStep& s = step("remove_background", "process_bulk", answer(1));
  Json args = with_type("remove_background_image_bulk", {{"hotfolder", "/hf"}, {"job_ids", {"a"}}});
  Outcome o = convert(args);
  EXPECT_EQ(o.code, 1);  // the batch's own exit code
  EXPECT_EQ(o.err, std::vector<std::string>{"[convert:remove_background_image_bulk] hotfolder: /hf"});
  ASSERT_EQ(s.calls.size(), 1u);
  // The step gets the folder and, next to it, the whole request, so that job_ids and other keys
  // reach it without the handler naming them.
  EXPECT_EQ(s.calls[0].args, Json::array({"/hf", args}));

  // The number 5 is true, so it passes the check for a missing folder and is logged, and only then
  // fails for not being text. That is why there are three lines here and not two.
  o = convert(with_type("remove_background_image_bulk", {{"hotfolder", 5}}));
  EXPECT_EQ(o.code, 1);
  ASSERT_EQ(o.err.size(), 3u);
  EXPECT_EQ(o.err[0], "[convert:remove_background_image_bulk] hotfolder: 5");
  EXPECT_EQ(o.err[1].rfind("[convert:remove_background_image_bulk] error: ", 0), 0u);
  EXPECT_EQ(o.err[2], "<trace>");
  // Still the one call from the first request; the second ended before the step.
  EXPECT_EQ(s.calls.size(), 1u);
}

TEST_F(ConvertHandlers, CreatingCuttingLine) {
  struct Case {
    const char* name;
    Json args;
    Json code;
    std::vector<std::string> err;
    bool called;
  };
  // hotfolder only has to be present, so null passes and is logged as None. jobs has to be true as
  // well, so an empty list and 0 count as missing. An absent option is logged as an empty object.
  const std::vector<Case> cases = {
      {"good", Json{{"hotfolder", "/hf"}, {"jobs", {{{"job_id", "a"}}, {{"job_id", "b"}}}}}, 0,
       {"[creating_cutting_line] start", "  hotfolder: /hf", "  jobs count: 2", "  option: {}"},
       true},
      {"null hotfolder passes as None",
       Json{{"hotfolder", nullptr}, {"jobs", {1}}, {"option", {{"dpi", 300}, {"name", "칼선"}}}}, 0,
       {"[creating_cutting_line] start", "  hotfolder: None", "  jobs count: 1",
        "  option: {'dpi': 300, 'name': '칼선'}"},
       true},
      {"no hotfolder", Json{{"jobs", {1}}}, 1,
       {"[creating_cutting_line] error: 'hotfolder' parameter required"}, false},
      {"empty jobs", Json{{"hotfolder", "/hf"}, {"jobs", Json::array()}}, 1,
       {"[creating_cutting_line] error: 'jobs' parameter required"}, false},
      {"jobs zero", Json{{"hotfolder", "/hf"}, {"jobs", 0}}, 1,
       {"[creating_cutting_line] error: 'jobs' parameter required"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("creating_cutline", "process_cutline", answer(0));
    Json args = with_type("creating_cutting_line", c.args);
    Outcome o = convert(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    ASSERT_EQ(s.calls.size(), c.called ? 1u : 0u);
    if (c.called) {
      EXPECT_EQ(s.calls[0].args, Json::array({args}));  // unconverted
    }
  }
  FakeStep& s = step("creating_cutline", "process_cutline");
  // 3 is true and so passes the check for missing jobs, but it has no length to log. The error is
  // caught by the handler and the step is not called.
  Outcome o = convert(with_type("creating_cutting_line", {{"hotfolder", "/hf"}, {"jobs", 3}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err[o.err.size() - 2].rfind("[creating_cutting_line] error: ", 0), 0u);
  EXPECT_TRUE(s.calls.empty());
}

TEST_F(ConvertHandlers, StickerFullPipeline) {
  struct Case {
    Script script;
    int code;
    std::vector<std::string> err;
  };
  // A null answer counts as a failure here, though with no error line. Only a thrown error adds a
  // message and a trace after the start line.
  const std::vector<Case> cases = {
      {answer(0), 0, {"[sticker_full_pipeline] start"}},
      {answer(1), 1, {"[sticker_full_pipeline] start"}},
      {answer(nullptr), 1, {"[sticker_full_pipeline] start"}},
      {raise_value_error("model"), 1,
       {"[sticker_full_pipeline] start", "[sticker_full_pipeline] error: model", "<trace>"}},
  };
  for (const Case& c : cases) {
    FakeStep& s = step("sticker_pipeline", "process_pipeline", c.script);
    Json args = with_type("sticker_full_pipeline", {{"hotfolder", "/hf"}});
    Outcome o = convert(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].args, Json::array({args}));
  }
}

TEST_F(ConvertHandlers, StickerResizeDiecutReportsEscapedErrorsAsAResultLine) {
  // The step throws instead of answering, so it has printed no result line and the handler has to
  // supply one.
  step("resize_diecut", "process_resize_diecut", raise_value_error("잘못된 폭: abc"));
  Outcome o = convert(with_type("sticker_resize_diecut", {{"die_cut_width_mm", "abc"}}));
  EXPECT_EQ(o.code, 1);
  std::vector<std::string> expected = {"[sticker_resize_diecut] start",
                                       "[sticker_resize_diecut] error: 잘못된 폭: abc", "<trace>"};
  EXPECT_EQ(o.err, expected);
  EXPECT_EQ(o.out, "PYMSG{\"ok\": false, \"error\": \"\\uc798\\ubabb\\ub41c \\ud3ed: abc\"}\n");

  FakeStep& s = step("resize_diecut", "process_resize_diecut", answer(1));
  o = convert(with_type("sticker_resize_diecut"));
  EXPECT_EQ(o.code, 1);  // a handled failure: the step printed its own line
  // The fake step prints nothing, so empty output shows that the handler adds no second result
  // line when the step has answered by itself.
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(s.calls.size(), 1u);
}

TEST_F(ConvertHandlers, AddSpotColorCmykValues) {
  // The colour used when the request gives none. It is also what "0, 1, 0, 0" parses to, so
  // several rows expect it for different reasons.
  const Json magenta = Json::array({0.0, 1.0, 0.0, 0.0});
  struct Case {
    const char* name;
    Json cmyk;  // absent when discarded
    bool absent;
    Json passed;
    std::string warned;  // the text in the warning, "" for none
  };
  // Text is split at commas and empty pieces are dropped, so "0,1,,0,0" still gives four numbers.
  // The count is not checked for text, where three or one number go on to the step, but a JSON
  // list must hold four. Values are not scaled: 100 stays 100.0.
  const std::vector<Case> cases = {
      {"absent", nullptr, true, magenta, ""},
      {"empty text", "", false, magenta, ""},
      {"four with blanks", "0, 1, 0, 0", false, magenta, ""},
      {"empty piece dropped", "0,1,,0,0", false, magenta, ""},
      {"three numbers as they are", "0,1,0", false, Json::array({0.0, 1.0, 0.0}), ""},
      {"no scaling", "0,100,0,0", false, Json::array({0.0, 100.0, 0.0, 0.0}), ""},
      {"one number", "0.5", false, Json::array({0.5}), ""},
      {"letters", "a,b,c,d", false, magenta, "a,b,c,d"},
      {"null", nullptr, false, magenta, "None"},
      {"json list of four", Json::array({0, 1, 0.5, 0}), false, Json::array({0, 1, 0.5, 0}), ""},
      {"json list of three", Json::array({0, 1, 0}), false, magenta, "[0, 1, 0]"},
      {"text with a result marker", "PYMSG{}", false, magenta, "PY_MSG{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("add_spot_color", "add_spot_color_to_kalsun", answer(0));
    Json args = {{"input", "/in.pdf"}, {"output", "/out.pdf"}};
    // A row with null sets the key to null, which is refused with a warning, while an absent key
    // quietly gives the default. The flag keeps the two apart.
    if (!c.absent) args["cmyk_values"] = c.cmyk;
    Outcome o = convert(with_type("add_spot_color", args));
    EXPECT_EQ(o.err, std::vector<std::string>{});
    // The warning goes to standard output, where PYMSG starts a result line. A marker inside the
    // request's own text is therefore expected back as PY_MSG, so the echo cannot pass for a
    // result.
    EXPECT_EQ(o.out, c.warned.empty() ? std::string()
                                      : "[경고] cmyk_values '" + c.warned +
                                            "'를 파싱할 수 없습니다. 출력 파일을 만들지 않고 요청을 실패로 끝냅니다.\n");
    // Colours that do not parse fail the request: no file in a colour the
    // host did not ask for.
    if (!c.warned.empty()) {
      EXPECT_EQ(o.code, 1);
      EXPECT_TRUE(s.calls.empty());
      continue;
    }
    EXPECT_EQ(o.code, 0);
    ASSERT_EQ(s.calls.size(), 1u);
    // The layer and spot names and the final tint of 1.0 are the defaults, since these requests
    // set only the paths and the colour.
    EXPECT_EQ(s.calls[0].args,
              Json::array({"/in.pdf", "/out.pdf", "칼선", "CutContour", c.passed, 1.0}));
  }
}

TEST_F(ConvertHandlers, AddSpotColorNamesAndTint) {
  struct Case {
    const char* name;
    Json args;
    Json call;  // null: the step is not called and the guard answers 1
  };
  // Tint text that is no number falls back to 1.0, but null and a list are errors. false converts
  // to 0.0 and is not taken as absent. Names that are empty give way to the defaults, while
  // missing paths are passed as empty text.
  const std::vector<Case> cases = {
      {"all given",
       Json{{"input", "a.pdf"}, {"output", "b.pdf"}, {"layer_name", "Kiss"}, {"spot_name", "Cut2"},
            {"tint", 0.5}},
       Json::array({"a.pdf", "b.pdf", "Kiss", "Cut2", {0.0, 1.0, 0.0, 0.0}, 0.5})},
      {"empty names take the defaults", Json{{"layer_name", ""}, {"spot_name", ""}},
       Json::array({"", "", "칼선", "CutContour", {0.0, 1.0, 0.0, 0.0}, 1.0})},
      {"tint text with blanks", Json{{"tint", " 0.25 "}},
       Json::array({"", "", "칼선", "CutContour", {0.0, 1.0, 0.0, 0.0}, 0.25})},
      {"tint text no number", Json{{"tint", "abc"}},
       Json::array({"", "", "칼선", "CutContour", {0.0, 1.0, 0.0, 0.0}, 1.0})},
      {"tint false", Json{{"tint", false}},
       Json::array({"", "", "칼선", "CutContour", {0.0, 1.0, 0.0, 0.0}, 0.0})},
      {"tint null", Json{{"tint", nullptr}}, nullptr},
      {"tint list", Json{{"tint", {1}}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("add_spot_color", "add_spot_color_to_kalsun", answer(0));
    Outcome o = convert(with_type("add_spot_color", c.args));
    if (c.call.is_null()) {
      EXPECT_EQ(o.code, 1);
      ASSERT_EQ(o.err.size(), 2u);
      // The tint is converted inside the handler's own guard, so the message carries its name and
      // a trace follows.
      EXPECT_EQ(o.err[0].rfind("[add_spot_color] 오류: ", 0), 0u) << o.err[0];
      EXPECT_TRUE(s.calls.empty());
    } else {
      EXPECT_EQ(o.code, 0);
      ASSERT_EQ(s.calls.size(), 1u);
      EXPECT_EQ(s.calls[0].args, c.call);
    }
  }
  step("add_spot_color", "add_spot_color_to_kalsun", raise_value_error("need 4 values"));
  // Three numbers as text pass the handler, as the colour test above shows, so the step is reached
  // and its own error comes back through the guard.
  Outcome o = convert(with_type("add_spot_color", {{"cmyk_values", "0,1,0"}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, (std::vector<std::string>{"[add_spot_color] 오류: need 4 values", "<trace>"}));
}

TEST_F(ConvertHandlers, StepExitCodeReadsWhatStepsAnswer) {
  struct Case {
    Json result;
    bool none_is_failure;
    int code;
  };
  // A list is read as converted and failed counts, so [0, 3] gives 1 but [1, 3] gives 0. An object
  // fails when its "ok" is false, and one that carries neither "ok" nor "success" counts as done.
  const std::vector<Case> cases = {
      {nullptr, true, 1},          {nullptr, false, 0},
      {0, true, 0},                {1, false, 1},
      {true, true, 0},             {false, true, 1},
      {0.0, true, 0},              {Json::array({0, 3}), true, 1},
      {Json::array({1, 3}), true, 0}, {Json::array({0, 0}), true, 0},
      {Json{{"ok", false}}, true, 1},  {Json{{"success", true}}, true, 0},
      {Json{{"other", 1}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(literal_form(c.result));
    EXPECT_EQ(handlers::step_exit_code(c.result, c.none_is_failure), c.code);
  }
}

}  // namespace
}  // namespace quorvane
