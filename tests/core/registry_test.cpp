// The older command registry: its table, load_commands and its `convert`
// handler, with fake steps and with the program's own.
#include "quorvane_tool/core/registry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/module_list.hpp"
#include "tests/mods/convert_pdf_svg/pdf_svg_runner_fixtures.hpp"
#include "tests/support/fake_steps.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane::registry {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Recorded = testing::FakeStep;

// What one call of the handler leaves behind: its exit code, its printed lines and the captured
// log text.
struct Outcome {
  Json code;
  std::vector<std::string> out;  // lines of standard output
  std::string err;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  // A closing newline adds no empty last line: "a\nb\n" gives a and b, and empty text gives
  // nothing. An empty line in the middle is kept.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    // Without a last newline, end is npos and substr stops at the end of the text by itself.
    out.push_back(text.substr(pos, end - pos));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Builds the registry over a module table that is still empty. Tests add fake steps afterwards and
// the registry finds them, because it looks modules up when a command runs and not when it is
// built.
class OlderRegistry : public ::testing::Test {
 protected:
  OlderRegistry() {
    CaptureStream out;
    // The constructor prints its registration line, which is kept for the first test and stays out
    // of the test output.
    StdoutRedirect redirect(out);
    registry_ = std::make_unique<CommandRegistry>(modules_);
    init_out_ = out.text;
  }

  // Module quorvane_tool.mods.<module> with entry `fn`, recording its calls.
  Recorded& step(const std::string& module, const std::string& fn) {
    // The vector holds shared pointers, so the reference handed out stays valid when later steps
    // make the vector grow.
    recorded_.push_back(testing::add_fake_step(modules_, module, fn));
    return *recorded_.back();
  }

  // Calls the registered handler with both outputs captured. An error that leaves the handler
  // passes through to the test, and no Outcome comes back.
  Outcome convert(const Json& args) {
    Outcome o;
    CaptureStream out;
    LogCapture err;
    {
      StdoutRedirect redirect(out);
      // The lookup result is used unchecked, so "convert" has to be registered.
      o.code = registry_->COMMANDS.find("convert")->fn(args);
    }
    o.out = lines_of(out.text);
    o.err = err.text();
    return o;
  }

  // Declared before the registry that looks into it, and so destroyed after it.
  ModuleRegistry modules_;
  std::unique_ptr<CommandRegistry> registry_;
  std::string init_out_;
  std::vector<std::shared_ptr<Recorded>> recorded_;
};

TEST_F(OlderRegistry, HoldsConvertAndSaysSoOnStandardOutput) {
  EXPECT_EQ(init_out_, "[registry] registered commands: ['convert']\n");
  EXPECT_EQ(registry_->COMMANDS.names(), (std::vector<std::string>{"convert"}));
  EXPECT_EQ(registry_->COMMANDS.find("convert")->name, "_convert");

  // The registration function stores the handler and gives it back.
  NamedHandler back = registry_->command("convert")({"other", [](const Json&) { return Json(5); }});
  EXPECT_EQ(back.name, "other");
  EXPECT_EQ(back.fn(Json::object()), 5);
  EXPECT_EQ(registry_->COMMANDS.names(), (std::vector<std::string>{"convert"}));
  EXPECT_EQ(registry_->COMMANDS.find("convert")->fn(Json::object()), 5);
}

// Builds handlers that ignore their arguments and return a fixed code, so that after a merge the
// code tells which module an entry came from.
HandlerTable table_of(std::vector<std::pair<std::string, int>> entries) {
  HandlerTable t;
  for (const auto& [name, code] : entries) t.set(name, {name, [code](const Json&) { return Json(code); }});
  return t;
}

TEST_F(OlderRegistry, LoadCommandsMergesTheFixedModuleList) {
  // Only the thumbnails exist, as in the program: nothing, and no line.
  Module thumb;
  thumb.name = "quorvane_tool.mods.pdf_thumb";
  // A module that offers no commands is no fault: the merge stays empty and nothing is printed or
  // logged.
  thumb.get_commands = [] { return HandlerTable(); };
  modules_.add(thumb);
  CaptureStream out;
  LogCapture err;
  {
    StdoutRedirect redirect(out);
    EXPECT_EQ(registry_->load_commands().size(), 0u);
  }
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text(), "");

  // Later modules replace earlier entries; a module whose set-up fails is
  // skipped; modules off the list are not asked.
  Module gs;
  gs.name = "quorvane_tool.mods.gs_pdfx";
  gs.get_commands = [] { return table_of({{"pdfx", 1}, {"shared", 1}}); };
  modules_.add(gs);
  Module ai;
  ai.name = "quorvane_tool.mods.ai_run";
  // The error comes before the table is asked for, so "ai" must be absent from the merged names.
  ai.init = [] { throw RuntimeError("no runtime"); };
  ai.get_commands = [] { return table_of({{"ai", 3}}); };
  modules_.add(ai);
  Module nest;
  nest.name = "quorvane_tool.mods.nest";
  nest.get_commands = [] { return table_of({{"shared", 2}, {"nest", 2}}); };
  modules_.add(nest);
  Module other;
  other.name = "quorvane_tool.mods.extract_pdf_dims";
  other.get_commands = [] { return table_of({{"extract_pdf_dims", 4}}); };
  modules_.add(other);

  HandlerTable loaded = registry_->load_commands();
  // "shared" keeps the place it got from the first table, yet its handler is the later one, which
  // returns 2.
  EXPECT_EQ(loaded.names(), (std::vector<std::string>{"pdfx", "shared", "nest"}));
  EXPECT_EQ(loaded.find("shared")->fn(Json::object()), 2);
  // The merged table is only returned; the registry's own commands stay as they were.
  EXPECT_EQ(registry_->COMMANDS.names(), (std::vector<std::string>{"convert"}));

  // An error of get_commands itself is not a failed load.
  Module broken;
  broken.name = "quorvane_tool.mods.http_download";
  broken.get_commands = []() -> HandlerTable { throw ValueError("bad table"); };
  modules_.add(broken);
  // Here the error reaches the caller and ends the whole call, unlike the failed init above.
  EXPECT_THROW(registry_->load_commands(), ValueError);
}

// A job folder whose fake conversion writes the SVG where the runner would.
struct JobFolder {
  // The order matters: job is built from dir, and svg from job. Apart from the temporary folder
  // these are only names, and nothing is created for them.
  TempDir dir;
  fs::path job = dir.path() / "queued" / "J1";
  fs::path svg = job / "derived/svg/J1.svg";
};

TEST_F(OlderRegistry, PdfToSvgCallsTheJobRunnerAndPrintsItsLines) {
  JobFolder f;
  Recorded& folder = step("convert_pdf_svg", "process_folder");
  // Stands in for the runner: it leaves the SVG where the handler will look for it and returns
  // true for success.
  folder.script = [&](const Call&) {
    fs::create_directories(f.svg.parent_path());
    std::ofstream(f.svg) << "<svg/>";
    return Json(true);
  };
  const fs::path out = f.dir.path() / "out";
  // The type is matched without its blanks and letter case, the trailing slash goes so that the
  // job id is J1, and the ratio may come as text.
  Outcome o = convert({{"type", "  PDF_to_SVG "}, {"input", f.job.string() + "/"}, {"output", out.string()},
                       {"ratio", "0.5"}, {"use_poppler_first", "yes"}});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, (std::vector<std::string>{"[convert] PDF → SVG 변환작업", "  입력 폴더: " + f.job.string(),
                                             "  출력 폴더: " + out.string(), "  축소 비율: 0.5",
                                             "  대상 페이지: 1", "  레이어이름: 전체", "[convert] complete!"}));
  ASSERT_EQ(folder.calls.size(), 1u);
  // The ratio arrives as a number, and neither the page nor use_poppler_first is passed on.
  EXPECT_EQ(folder.calls[0].args, Json::array({"J1", f.job.string(), 0.5}));
  // No layer is printed as a word for "all" but handed to the step as null.
  EXPECT_EQ(folder.calls[0].kwargs, (Json{{"target_layer_name", nullptr}}));
  // The file was copied from the job's own folder to the requested output.
  EXPECT_EQ(testing::read_file(out / "J1.svg"), "<svg/>");

  // A layer is shown and passed on as given; the job's own SVG folder as the
  // output needs no copy.
  o = convert({{"type", "pdf_to_svg"}, {"input", f.job.string()}, {"output", f.svg.parent_path().string()},
               {"layer", Json::array({"칼선", "CUT"})}, {"page", 1.0}});
  EXPECT_EQ(o.code, 0);
  // A ratio left out counts as 1.0.
  EXPECT_EQ(o.out[3], "  축소 비율: 1.0");
  EXPECT_EQ(o.out[5], "  레이어이름: ['칼선', 'CUT']");
  EXPECT_EQ(folder.calls[1].kwargs["target_layer_name"], Json::array({"칼선", "CUT"}));
  EXPECT_EQ(o.out.back(), "[convert] complete!");
}

TEST_F(OlderRegistry, PdfToSvgFailures) {
  JobFolder f;
  Recorded& folder = step("convert_pdf_svg", "process_folder");
  const Json base = {{"type", "pdf_to_svg"}, {"input", f.job.string()}, {"output", (f.dir.path() / "o").string()}};
  // Works on a copy, so no case changes the request of the next one.
  auto with = [&](const char* key, Json value) {
    Json a = base;
    a[key] = std::move(value);
    return a;
  };

  // Keys that are missing or do not convert leave the handler.
  Json no_output = base;
  no_output.erase("output");
  // These errors leave the handler as exceptions, with no exit code, unlike the failures further
  // down.
  EXPECT_THROW(convert(no_output), KeyError);
  EXPECT_THROW(convert(with("input", 5)), TypeError);
  EXPECT_THROW(convert(with("ratio", "wide")), ValueError);
  EXPECT_THROW(convert(with("page", "first")), ValueError);
  // None of the bad requests got as far as the runner.
  EXPECT_TRUE(folder.calls.empty());

  // A conversion that fails, a step that raises, a page the runner cannot
  // convert: an error line, a trace where there was an error, exit code 1.
  folder.script = [](const Call&) { return Json(false); };
  Outcome o = convert(base);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out.back(), "[convert] error: PDF → SVG conversion failed: J1");
  // The output folder is not created when there is nothing to put in it.
  EXPECT_FALSE(fs::exists(f.dir.path() / "o"));

  folder.script = [](const Call&) -> Json { throw OSError("disk gone"); };
  o = convert(base);
  EXPECT_EQ(o.code, 1);
  // The message goes to standard output, while the trace with the error's type goes to the log.
  EXPECT_EQ(o.out.back(), "[convert] error: disk gone");
  EXPECT_NE(o.err.find("Traceback (most recent call last):"), std::string::npos);
  EXPECT_NE(o.err.find("OSError: disk gone"), std::string::npos);

  // The count is compared afterwards to show that page 3 is refused without starting the runner.
  const std::size_t calls = folder.calls.size();
  o = convert(with("page", 3));
  EXPECT_EQ(o.code, 1);
  // The request's lines are printed before the page is refused.
  EXPECT_EQ(o.out[4], "  대상 페이지: 3");
  EXPECT_EQ(o.out.back(), "[convert] error: page 3 cannot be converted: the job runner converts page 1");
  EXPECT_EQ(folder.calls.size(), calls);
}

// Here a missing module is caught and reported with code 1, whereas the cut-line type lets the
// same error out.
TEST_F(OlderRegistry, PdfToSvgWithoutItsModuleIsAReportedError) {
  JobFolder f;
  Outcome o = convert({{"type", "pdf_to_svg"}, {"input", f.job.string()}, {"output", "o"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out.back(), "[convert] error: No module named 'quorvane_tool.mods.convert_pdf_svg'");
}

TEST_F(OlderRegistry, BackgroundRemovalTakesEitherHotFolderKey) {
  Recorded& bulk = step("remove_background", "process_bulk");
  // The step's return value becomes the exit code, so this 1 is not a failure.
  bulk.script = [](const Call&) { return Json(1); };
  struct Case {
    Json args;
    Json code;
    const char* hot;  // nullptr: not called
  };
  // The first key with text in it wins, hotfolder before hot_folder; empty and null count as
  // missing. Every row expects code 1, from the step or from the refusal, so the recorded calls
  // and the printed lines have to tell them apart.
  const Case cases[] = {
      {{{"hotfolder", "/hot"}, {"hot_folder", "/other"}}, 1, "/hot"},
      {{{"hot_folder", "/other"}}, 1, "/other"},
      {{{"hotfolder", ""}, {"hot_folder", "/other"}}, 1, "/other"},
      {Json::object(), 1, nullptr},
      {{{"hotfolder", nullptr}, {"hot_folder", ""}}, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // One fake serves all rows, so calls of the row before must go.
    bulk.calls.clear();
    Json args = c.args;
    // The mixed case also shows that the step gets the request as it was written: the type is
    // folded for matching but not in the arguments.
    args["type"] = "Remove_Background_Image_Bulk";
    Outcome o = convert(args);
    EXPECT_EQ(o.code, c.code);
    if (!c.hot) {
      EXPECT_TRUE(bulk.calls.empty());
      EXPECT_EQ(o.out, (std::vector<std::string>{
                           "[convert] error: 'hotfolder' is required for remove_background_image_bulk"}));
      continue;
    }
    EXPECT_TRUE(o.out.empty());
    ASSERT_EQ(bulk.calls.size(), 1u);
    EXPECT_EQ(bulk.calls[0].args, Json::array({c.hot, args}));
  }
  bulk.script = [](const Call&) -> Json { throw RuntimeError("model gone"); };
  Outcome o = convert({{"type", "remove_background_image_bulk"}, {"hotfolder", "/hot"}});
  EXPECT_EQ(o.code, 1);
  // No heading lines come before the error for this type.
  EXPECT_EQ(o.out, (std::vector<std::string>{"[convert] error: model gone"}));
  EXPECT_NE(o.err.find("RuntimeError: model gone"), std::string::npos);
}

TEST_F(OlderRegistry, CutLineReachesTheJobRunnerWithTheHotFolderInItsRequest) {
  // Without the module the lookup fails first, whatever the request holds.
  EXPECT_THROW(convert({{"type", "creating_cutting_line"}}), ModuleNotFoundError);

  Recorded& cutline = step("creating_cutline", "process_cutline");
  Outcome o = convert({{"type", "creating_cutting_line"}, {"hot_folder", "/hot"}, {"jobs", {{{"job_id", "a"}}}}});
  EXPECT_EQ(o.code, 0);
  ASSERT_EQ(cutline.calls.size(), 1u);
  // The request goes through whole, with the folder added as hotfolder beside the original
  // hot_folder.
  EXPECT_EQ(cutline.calls[0].args,
            Json::array({{{"type", "creating_cutting_line"}, {"hot_folder", "/hot"},
                          {"jobs", {{{"job_id", "a"}}}}, {"hotfolder", "/hot"}}}));
  o = convert({{"type", "creating_cutting_line"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, (std::vector<std::string>{"[convert] error: 'hotfolder' is required for creating_cutting_line"}));
  // Still the one earlier call: a request without a folder is refused before the runner.
  EXPECT_EQ(cutline.calls.size(), 1u);
}

TEST_F(OlderRegistry, OtherTypesLeaveTheHandler) {
  // Empty and null types are treated alike, and the message then ends right after its colon and
  // blank.
  for (const Json& type : {Json("pdf_thumb"), Json(""), Json(nullptr)}) {
    try {
      convert({{"type", type}});
      ADD_FAILURE() << "no error for " << type.dump();
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "unsupported type: " + (type.is_string() ? type.get<std::string>() : ""));
    }
  }
  // A number is not turned into text and looked up; it is an error of type.
  EXPECT_THROW(convert({{"type", 5}}), TypeError);
}

// The program's own steps, as the registry reaches them.
TEST(OlderRegistryRealSteps, PdfToSvgAndCutLineReachTheirEntries) {
  ModuleRegistry modules;
  register_builtin_modules(modules);
  CaptureStream out;
  LogCapture err;
  // Stays in force to the end of the test, so the registration line and the output of both calls
  // gather in one text. That is why the closing line is looked for with ends_with.
  StdoutRedirect redirect(out);
  CommandRegistry older(modules);
  // Points into the registry's table, so it is good as long as older lives and the entry is not
  // replaced.
  const Handler& convert = older.COMMANDS.find("convert")->fn;

  TempDir hot;
  testing::write_job(hot.path(), "J7", {testing::closed_cutline_page()});
  const fs::path job = hot.path() / "queued/J7";
  EXPECT_EQ(convert({{"type", "pdf_to_svg"}, {"input", job.string()}, {"output", (hot.path() / "svgs").string()},
                     {"layer", "칼선"}}),
            0)
      << out.text << err.text();
  // The real runner writes into the job folder first; the next check finds the copy in the output
  // folder.
  EXPECT_TRUE(fs::exists(job / "derived/svg/J7.svg"));
  EXPECT_NE(testing::read_file(hot.path() / "svgs/J7.svg").find("<svg"), std::string::npos);
  EXPECT_TRUE(out.text.ends_with("[convert] complete!\n"));

  // The cut-line runner reads the hot folder from the request: given as
  // hot_folder, it still gets past that check to the next one.
  EXPECT_EQ(convert({{"type", "creating_cutting_line"}, {"hot_folder", hot.path().string()}}), 1);
  EXPECT_NE(err.text().find("[creating_cutline] error: 'jobs' required"), std::string::npos) << err.text();
  EXPECT_EQ(err.text().find("'hotfolder' required"), std::string::npos);
}

// A call of the wrong shape is the binder's TypeError at every entry, before
// the step runs, never the JSON library's out_of_range.
TEST(OlderRegistryRealSteps, EntriesRefuseAWrongCallWithTheBindersError) {
  ModuleRegistry modules;
  register_builtin_modules(modules);
  struct Case {
    const char* module;
    const char* entry;
    Call call;
    const char* message;
  };
  const Json none = Json::array();
  // The rows cover four faults: missing arguments, with "and" between two names, too many
  // positional ones, an unknown keyword, and positional arguments that are not a list.
  // sticker_production_pdf appears twice because its two entries have different parameters.
  const Case cases[] = {
      {"add_spot_color", "add_spot_color_to_kalsun", {none, {}},
       "add_spot_color_to_kalsun() missing 2 required positional arguments: 'pdf_path' and 'output_path'"},
      {"calculate_offset_pos", "process_offset", {Json::array({"/hf"}), {}},
       "process_offset() missing 1 required positional argument: 'nesting_uuid'"},
      {"convert_pdf_svg_flatten", "svg_flatten", {Json::array({Json::object(), 2}), {}},
       "svg_flatten() takes 1 positional argument but 2 were given"},
      {"creating_sheet_nest_pdf", "run", {none, {}}, "run() missing 1 required positional argument: 'payload'"},
      {"extract_pdf_dims", "extract_dims_batch", {none, {}},
       "extract_dims_batch() missing 1 required positional argument: 'args'"},
      {"pdf_thumb", "process_thumb", {none, {}}, "process_thumb() missing 1 required positional argument: 'args'"},
      {"nest_pdf", "process_nesting", {Json::array({"u"}), Json{{"folder", 1}}},
       "process_nesting() got an unexpected keyword argument 'folder'"},
      {"remove_background", "process_bulk", {Json::array({"/hf"}), {}},
       "process_bulk() missing 1 required positional argument: 'args'"},
      {"resize_diecut", "process_resize_diecut", {none, {}},
       "process_resize_diecut() missing 1 required positional argument: 'args'"},
      {"sticker_pipeline", "process_pipeline", {none, {}},
       "process_pipeline() missing 1 required positional argument: 'args'"},
      {"sticker_production_pdf", "run", {none, {}}, "run() missing 1 required positional argument: 'payload'"},
      {"sticker_production_pdf", "build_sticker_production_pdf", {Json::array({"in.pdf"}), {}},
       "build_sticker_production_pdf() missing 2 required positional arguments: 'output_path' and 'opts'"},
      {"creating_cutline", "create_cutline_single", {Json::array({"a.png"}), {}},
       "create_cutline_single() missing 1 required positional argument: 'output_svg_path'"},
      {"watch_hotfolder", "process_folder", {Json::object(), {}},
       "process_folder() positional arguments must be a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + "." + c.entry);
    // Looked up outside the try, so a module or entry that is not registered ends the test with
    // its own error.
    const EntryFn& entry = modules.entry(std::string("quorvane_tool.mods.") + c.module, c.entry);
    try {
      entry(c.call);
      ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
      // The whole message is compared, so the function name, the count and the parameter names
      // must all be right. An error of another type is not caught here and fails the test.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace quorvane::registry
