/*
 * Drives a Runner over a small module registry and checks its return values, its log on standard
 * error and the exceptions that leave run. Commands come from the modules' handler tables, which
 * are loaded on demand, while convert types come from a module's conversions or are registered on
 * the runner itself. Unknown names and ordinary handler errors end as 1; exit requests, interrupts
 * and failed module set-ups reach the caller as exceptions.
 */
#include "quorvane_tool/core/runner.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/exit_request.hpp"
#include "tests/support/temp_dir.hpp"

namespace quorvane {
namespace {

// Collects what is written on descriptor 2 while it lives.
class StderrCapture {
 public:
  // Descriptor 2 itself is pointed at the file, so output is caught whichever library layer wrote
  // it. The duplicate in saved_ is the only way back to the real standard error.
  StderrCapture() : path_(dir_.path() / "err.txt") {
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  // Reading ends the capture: whatever is written afterwards goes to the real standard error, and
  // a second call returns the same text.
  std::string text() {
    restore();
    return testing::read_file(path_);
  }

 private:
  // Runs from text() and again from the destructor; setting saved_ to -1 turns the second run into
  // a no-op, so a descriptor number reused in between is not closed by mistake.
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
  }
  // Declared before path_, whose initialiser uses it, and destroyed after it.
  testing::TempDir dir_;
  std::filesystem::path path_;
  int saved_ = -1;
};

// A registry with one module contributing the command `nest_pdf`, and a
// second one that counts its loads.
struct Fixture {
  ModuleRegistry modules;
  // Raised by the set-up of the nest_pdf module, so it tells how often that module was loaded.
  int inits = 0;
  Fixture() {
    // The lambda captures this, so a Fixture has to stay where it was built; the modules of a copy
    // would still count into the original.
    modules.add(Module{"quorvane_tool.mods.nest_pdf", [this] { ++inits; },
                       [] {
                         HandlerTable t;
                         t.set("nest_pdf", {"nest_pdf", [](const Json&) -> Json { return 0; }});
                         return t;
                       },
                       {}});
    modules.add(Module{"quorvane_tool.mods.extract_pdf_dims", {},
                       [] {
                         HandlerTable t;
                         // The table key is the command name. The handler's own name differs here,
                         // and names() reports extract_pdf_dims, not extract_dims_batch.
                         t.set("extract_pdf_dims",
                               {"extract_dims_batch", [](const Json&) -> Json { return 0; }});
                         return t;
                       },
                       {}});
  }
};

TEST(Runner, RegistrationLines) {
  Fixture f;
  for (const char* type : {"svg_to_polygon", "pdf_thumb"}) {
    Module m;
    m.name = std::string("quorvane_tool.mods.") + type;
    m.conversions.emplace(type, [](ModuleRegistry&, const Json&) -> Json { return 0; });
    f.modules.add(std::move(m));
  }
  // The constructor prints the registration lines, so the capture has to start before it.
  StderrCapture err;
  Runner runner(f.modules);
  std::string text = err.text();
  // Only the built-in convert is listed although the fixture has two more commands: constructing
  // the runner does not load handler tables, whereas the modules' convert types are known at once.
  EXPECT_NE(text.find("[runner] 등록된 커맨드: ['convert']\n"), std::string::npos);
  EXPECT_NE(text.find("[runner] 등록된 변환 타입: ['svg_to_polygon', 'pdf_thumb']\n"), std::string::npos);
}

TEST(Runner, LoadCommandsMergesInModuleOrderAndLoadsOnce) {
  Fixture f;
  Runner runner(f.modules);
  EXPECT_EQ(runner.load_commands().names(),
            (std::vector<std::string>{"nest_pdf", "extract_pdf_dims"}));
  runner.load_commands();
  EXPECT_EQ(f.inits, 1);
  StderrCapture err;
  // An unknown name gives 1 and a list that starts with convert, followed by the module commands
  // in the order their modules were added.
  EXPECT_EQ(runner.run("foo", Json::object()), 1);
  std::string text = err.text();
  EXPECT_NE(text.find("start runner foo\nstart runner 100 foo\nstart runner 200 foo\n"
                      "[runner] not command: 'foo'\n"
                      "[runner] you can commands.: convert, nest_pdf, extract_pdf_dims\n"),
            std::string::npos)
      << text;
}

TEST(Runner, CommandNamesMatchExactly) {
  Fixture f;
  Runner runner(f.modules);
  // Command names are neither trimmed nor lower-cased, unlike the type given to convert.
  for (const char* name : {"Convert", " convert", "convert "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(runner.run(name, Json::object()), 1);
  }
  EXPECT_EQ(runner.run(5, Json::object()), 1);
}

TEST(Runner, ConvertTypeChecks) {
  Fixture f;
  Runner runner(f.modules);
  Json seen;
  runner.register_convert_type("extract_pdf_dims",
                               {"_handle_extract_pdf_dims", [&seen](const Json& args) -> Json {
                                  seen = args;
                                  return 0;
                                }});
  // Returns null so that the table below can tell a result handed back unchanged from one replaced
  // by 0.
  runner.register_convert_type("pdf_thumb", {"_handle_pdf_thumb", [](const Json&) -> Json {
                                               return nullptr;
                                             }});
  // With an empty message the log line ends right after "error: " and the traceback follows on the
  // next line.
  runner.register_convert_type("svg_to_polygon",
                               {"_handle_svg_to_polygon",
                                [](const Json&) -> Json { throw RuntimeError(""); }});

  struct Case {
    const char* args;
    Json result;
    const char* line;
  };
  // Falsy types and blank text count as missing. Text is trimmed and lower-cased before the
  // lookup, so "NOPE " is reported as 'nope' and " Extract_PDF_Dims " finds its handler. The
  // values 5 and true get past the missing check but are no text; their failure is logged with the
  // [runner] prefix, not the [convert] one.
  const Case cases[] = {
      {"{}", 1,
       "[convert] error: 'type' you need parameter.\n"
       "[convert] you can types: extract_pdf_dims, pdf_thumb, svg_to_polygon\n"},
      {R"({"type": 0})", 1, "[convert] error: 'type' you need parameter."},
      {R"({"type": false})", 1, "[convert] error: 'type' you need parameter."},
      {R"({"type": []})", 1, "[convert] error: 'type' you need parameter."},
      {R"({"type": "  "})", 1, "[convert] error: 'type' you need parameter."},
      {R"({"type": "nope"})", 1, "[convert] error: not type 'nope'\n"},
      {R"({"type": "NOPE "})", 1, "[convert] error: not type 'nope'\n"},
      {R"({"type": 5})", 1, "[runner] commands 'convert' execute error: "},
      {R"({"type": true})", 1, "[runner] commands 'convert' execute error: "},
      {R"({"type": " Extract_PDF_Dims "})", 0, "runner handler <function _convert>\n"},
      {R"({"type": "pdf_thumb"})", nullptr, "runner handler <function _convert>\n"},
      {R"({"type": "svg_to_polygon"})", 1, "[convert] error: \nTraceback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    StderrCapture err;
    EXPECT_EQ(runner.run("convert", Json::parse(c.args)), c.result);
    std::string text = err.text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
  // The handler receives the argument object as sent.
  EXPECT_EQ(seen["type"], " Extract_PDF_Dims ");
}

TEST(Runner, ExitRequestAndInterruptPassThrough) {
  Fixture f;
  Runner runner(f.modules);
  // This throw has to pass through convert as well as run, while the one from the stop command
  // passes through run alone. A RuntimeError in the same place would be logged and turned into 1.
  runner.register_convert_type("pdf_thumb", {"h", [](const Json&) -> Json { throw ExitRequest{2}; }});
  runner.command("stop", {"stop", [](const Json&) -> Json { throw Interrupt{}; }});
  StderrCapture err;
  EXPECT_THROW(runner.run("convert", Json{{"type", "pdf_thumb"}}), ExitRequest);
  EXPECT_THROW(runner.run("stop", Json::object()), Interrupt);
  std::string text = err.text();
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
}

TEST(Runner, FailedModuleSetUpLeavesRunAndIsTriedAgain) {
  Fixture f;
  int attempts = 0;
  // Fails on the first attempt only, so the second run shows whether a failed set-up is remembered
  // as done.
  f.modules.add(Module{"quorvane_tool.mods.pdf_thumb", [&attempts] {
                         if (++attempts == 1) throw RuntimeError("library missing");
                       },
                       {}, {}});
  Runner runner(f.modules);
  StderrCapture err;
  EXPECT_THROW(runner.run("foo", Json::object()), RuntimeError);
  // Loading now succeeds, and the 1 merely means that foo is not a command.
  EXPECT_EQ(runner.run("foo", Json::object()), 1);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(err.text().find("start runner 100 foo\nstart runner 100"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
