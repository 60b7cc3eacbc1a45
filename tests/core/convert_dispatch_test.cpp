// The conversion type table: every type answers as a missing module until
// its module is there, in table order; and the exit-code rule of the steps.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixture;

TEST_F(ConvertHandlers, EveryTypeWithoutItsModuleFailsAsAMissingModule) {
  struct Case {
    const char* type;
    const char* module;
  };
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
  ASSERT_EQ(runner_->CONVERT_HANDLERS.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string module = c.module;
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
  EXPECT_EQ(runner_->CONVERT_HANDLERS.names(), expected);
}

TEST_F(ConvertHandlers, StepExitCodeReadsWhatStepsAnswer) {
  struct Case {
    Json result;
    bool none_is_failure;
    int code;
  };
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
