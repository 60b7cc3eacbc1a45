// Rules every conversion handler of the program keeps, driven through
// `convert` with fake steps that carry the real modules' handlers.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/exit_request.hpp"
#include "quorvane_tool/mods/add_spot_color/add_spot_color.hpp"
#include "quorvane_tool/mods/add_spot_color/registration.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/registration.hpp"
#include "quorvane_tool/mods/module_list.hpp"
#include "quorvane_tool/mods/pdf_thumb/registration.hpp"
#include "quorvane_tool/mods/resize_diecut/registration.hpp"
#include "quorvane_tool/mods/resize_diecut/resize_diecut.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<register_builtin_modules>;

// The host has seen the types in this order (the start-up log line, the
// "you can types" answer), each carried by its module; a new one comes after.
TEST(ProgramTypes, EveryKnownTypeKeepsItsPlaceAndModule) {
  // The first name is the conversion type, the second the module that carries it. They often
  // differ, as with nest_to_pdf in nest_pdf, so both are written out. Changing the order of the
  // rows changes what the host is expected to see.
  const std::pair<const char*, const char*> known[] = {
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
  ModuleRegistry modules;
  // The program's own registration function fills the registry, so the order tested is the one it
  // produces.
  register_builtin_modules(modules);
  const std::vector<ModuleRegistry::ConversionType> types = modules.conversion_types();
  // More types than listed are fine, as new ones go at the end. The check must stop the test when
  // there are fewer, because the loop below indexes types by position.
  ASSERT_GE(types.size(), std::size(known));
  for (std::size_t i = 0; i < std::size(known); ++i) {
    EXPECT_EQ(types[i].type, known[i].first);
    EXPECT_EQ(types[i].module, std::string("quorvane_tool.mods.") + known[i].second);
  }
}

TEST_F(ConvertHandlers, ARequestToEndTheProcessPassesEveryGuard) {
  // Runs one conversion whose step asks to end the process. The request must come out of
  // runner_->run as an ExitRequest with code 1, not be turned into a failed result on the way.
  auto expect_ended = [this](const char* type) {
    SCOPED_TRACE(type);
    CaptureStream out;
    LogCapture err;
    // Declared after the stream it writes to, so it is destroyed first and never outlives it.
    StdoutRedirect redirect(out);
    bool ended = false;
    try {
      runner_->run("convert", with_type(type));
    } catch (const ExitRequest& request) {
      ended = request.code == 1;
    }
    EXPECT_TRUE(ended);
    // A guard that caught the request and reported it as a failure would leave an error in the log
    // or a result line on stdout; both must be absent.
    EXPECT_EQ(err.text().find("error"), std::string::npos) << err.text();
    EXPECT_EQ(out.text, "");
  };
  // Each handler runs its step in C++, here a stand-in that asks to end the process.
  handler("calculate_offset_pos", "calculate_offset_pos",
          calculate_offset_pos::calculate_offset_pos_handler(
              [](const calculate_offset_pos::OffsetSettings&) -> Json { throw ExitRequest{1}; }));
  expect_ended("calculate_offset_pos");
  handler("pdf_thumb", "pdf_thumb",
          pdf_thumb::pdf_thumb_handler([](const pdf_thumb::ThumbRequest&) -> Json { throw ExitRequest{1}; }));
  expect_ended("pdf_thumb");
  handler("add_spot_color", "add_spot_color",
          add_spot_color::add_spot_color_handler(
              [](const add_spot_color::SpotRequest&) -> int { throw ExitRequest{1}; }));
  // The step here returns an int rather than Json, so its handler wraps the result differently and
  // needs its own check.
  expect_ended("add_spot_color");
  handler("resize_diecut", "sticker_resize_diecut",
          resize_diecut::sticker_resize_diecut_handler(
              [](const resize_diecut::ResizeRequest&) -> int { throw ExitRequest{1}; }));
  // The type passed here is sticker_resize_diecut, while the module is named resize_diecut.
  expect_ended("sticker_resize_diecut");
}

}  // namespace
}  // namespace quorvane
