// Rules every conversion handler of the program keeps, driven through
// `convert` with fake steps that carry the real modules' handlers.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/exit_request.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"
#include "quorvane_tool/mods/module_list.hpp"
#include "quorvane_tool/mods/resize_diecut/resize_diecut.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<register_builtin_modules>;

TEST_F(ConvertHandlers, ARequestToEndTheProcessPassesEveryGuard) {
  // Handlers with catches of their own, and one without.
  struct Case {
    const char* type;
    const char* module;
    const char* fn;
  };
  const Case cases[] = {
      {"add_spot_color", "add_spot_color", "add_spot_color_to_kalsun"},
      {"pdf_thumb", "pdf_thumb", "process_thumb"},
  };
  auto expect_ended = [this](const char* type) {
    SCOPED_TRACE(type);
    CaptureStream out;
    LogCapture err;
    StdoutRedirect redirect(out);
    bool ended = false;
    try {
      runner_->run("convert", with_type(type));
    } catch (const ExitRequest& request) {
      ended = request.code == 1;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(err.text().find("error"), std::string::npos) << err.text();
    EXPECT_EQ(out.text, "");
  };
  for (const Case& c : cases) {
    step(c.module, c.fn, [](const Call&) -> Json { throw ExitRequest{1}; });
    expect_ended(c.type);
  }
  // A handler that runs its step in C++, over a stand-in.
  handler("calculate_offset_pos", "calculate_offset_pos",
          calculate_offset_pos::calculate_offset_pos_handler(
              [](const calculate_offset_pos::OffsetSettings&) -> Json { throw ExitRequest{1}; }));
  expect_ended("calculate_offset_pos");
  handler("resize_diecut", "sticker_resize_diecut",
          resize_diecut::sticker_resize_diecut_handler(
              [](const resize_diecut::ResizeRequest&) -> int { throw ExitRequest{1}; }));
  expect_ended("sticker_resize_diecut");
}

TEST_F(ConvertHandlers, PassThroughHandlersHandTheWholeObjectOn) {
  struct Case {
    const char* type;
    const char* module;
    const char* fn;
    Json result;
    Json code;
    std::vector<std::string> err;
  };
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
    FakeStep& s = step(c.module, c.fn, answer(c.result));
    Json args = with_type(c.type, {{"input", "/in.pdf"}, {"n", 2}});
    Outcome o = convert(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].args, Json::array({args}));
    EXPECT_EQ(s.calls[0].kwargs, Json::object());
  }
}

}  // namespace
}  // namespace quorvane
