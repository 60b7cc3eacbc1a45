// How `convert` finds a conversion type: among the registered modules, in the
// order they were added, looked up again at each request; and the exit-code
// rule of the steps.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixture;

// The code is captured by value, so the handler stays valid after this function returns. It
// ignores the registry and the request.
ConvertFn answering(int code) {
  return [code](ModuleRegistry&, const Json&) -> Json { return code; };
}

TEST_F(ConvertHandlers, ATypeNoModuleCarriesIsNotAType) {
  // No module is added in this test, so the list in the second log line is empty and ends after
  // the colon and blank.
  Outcome o = convert(with_type("pdf_thumb"));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, (std::vector<std::string>{"[convert] error: not type 'pdf_thumb'",
                                             "[convert] you can types: "}));
  EXPECT_EQ(o.out, "");
}

TEST_F(ConvertHandlers, TypesFollowTheOrderTheirModulesWereAdded) {
  // zeta goes in before alpha, against the alphabet, so a sorted list would fail the next check.
  handler("zeta_module", "zeta", answering(0));
  handler("alpha_module", "alpha", answering(1));
  EXPECT_EQ(runner_->conversion_types().names(), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(convert(with_type("zeta")).code, 0);
  // The requested type is matched without its outer blanks and without regard to case, so " ALPHA
  // " reaches alpha, which answers 1.
  EXPECT_EQ(convert(with_type(" ALPHA ")).code, 1);

  // A module added again keeps its place and answers with its own handler;
  // so does a type stored directly over a module's.
  handler("zeta_module", "zeta", answering(3));
  runner_->register_convert_type("alpha", {"alpha", [](const Json&) -> Json { return 4; }});
  EXPECT_EQ(runner_->conversion_types().names(), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(convert(with_type("zeta")).code, 3);
  EXPECT_EQ(convert(with_type("alpha")).code, 4);
  Outcome o = convert(with_type("omega"));
  EXPECT_EQ(o.err, (std::vector<std::string>{"[convert] error: not type 'omega'",
                                             "[convert] you can types: zeta, alpha"}));
}

TEST_F(ConvertHandlers, AModuleLoadsAtItsTypesFirstRequest) {
  // The init function holds a reference to this counter, so the counter must live as long as
  // requests can load the module.
  int inits = 0;
  Module m;
  m.name = "quorvane_tool.mods.counted";
  m.init = [&inits] { ++inits; };
  m.conversions.emplace("counted", answering(0));
  registry_.add(std::move(m));
  // Listing the names must not load the module. The first request runs init and the second finds
  // it loaded, so the count stops at 1.
  EXPECT_EQ(runner_->conversion_types().names(), (std::vector<std::string>{"counted"}));
  EXPECT_EQ(inits, 0);
  EXPECT_EQ(convert(with_type("counted")).code, 0);
  EXPECT_EQ(convert(with_type("counted")).code, 0);
  EXPECT_EQ(inits, 1);
}

TEST_F(ConvertHandlers, StepExitCodeReadsWhatStepsAnswer) {
  struct Case {
    Json result;
    bool none_is_failure;
    int code;
  };
  // The flag decides how null is read. A boolean tells success, so true gives 0, while a number is
  // an exit code itself, so 1 gives 1.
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
