// The module's conversion handler, driven through `convert` over a stand-in
// step that records the request it was given and answers what the test says.

#include <gtest/gtest.h>

#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/mods/sticker_production_pdf/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using sticker_production_pdf::ProductionRequest;

class ConvertHandlers : public ConvertFixtureOf<sticker_production_pdf::register_sticker_production_pdf> {};

// The whole request is read: its answer is the step's, and a code of 0 needs
// a truthy "ok".
TEST_F(ConvertHandlers, StickerProductionPdfHandsTheRequestOn) {
  struct Case {
    Json result;
    Json code;
  };
  const std::vector<Case> cases = {{Json::object(), 1}, {Json{{"ok", 1}}, 0}, {nullptr, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(literal_form(c.result));
    auto s = stand_in("sticker_production_pdf", "sticker_production_pdf",
                      sticker_production_pdf::sticker_production_pdf_handler,
                      [&c](const ProductionRequest&) { return c.result; });
    Outcome o = convert(with_type("sticker_production_pdf", {{"input", "/in.pdf"},
                                                             {"output", "/out.pdf"},
                                                             {"n", 2},
                                                             {"kiss_name", " Kiss "},
                                                             {"layer_names", {{"image", "Art"}}}}));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, std::vector<std::string>{"[convert:sticker_production_pdf] start"});
    ASSERT_EQ(s->calls.size(), 1u);
    EXPECT_EQ(s->calls[0].input, "/in.pdf");
    EXPECT_EQ(s->calls[0].output, "/out.pdf");
    EXPECT_EQ(s->calls[0].options.kiss_name, "Kiss");
    EXPECT_EQ(s->calls[0].options.image_layer, "Art");
  }
}

// A request that does not read is answered {ok: false} and never reaches the
// step; the options are checked before input and output.
TEST_F(ConvertHandlers, StickerProductionPdfAnswersARequestThatDoesNotRead) {
  struct Case {
    Json args;
    const char* out;
  };
  const Case cases[] = {
      {Json::object(), "PYMSG{\"ok\": false, \"error\": \"'input'\"}\n"},
      {Json{{"input", "/in.pdf"}}, "PYMSG{\"ok\": false, \"error\": \"'output'\"}\n"},
      {Json{{"output_profile", "/x.icc"}},
       "PYMSG{\"ok\": false, \"error\": \"output_profile 은 {\\\"path\\\", \\\"sha256\\\", "
       "\\\"description\\\"} 객체여야 합니다: \\\"/x.icc\\\"\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto s = stand_in("sticker_production_pdf", "sticker_production_pdf",
                      sticker_production_pdf::sticker_production_pdf_handler,
                      [](const ProductionRequest&) { return Json{{"ok", true}}; });
    Outcome o = convert(with_type("sticker_production_pdf", c.args));
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(s->calls.size(), 0u);
    EXPECT_EQ(o.err, (std::vector<std::string>{"[convert:sticker_production_pdf] start", "<trace>"}));
    EXPECT_EQ(o.out, c.out);
  }
}

TEST(StickerProductionPdfRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(sticker_production_pdf::request_settings());
}

}  // namespace
}  // namespace quorvane
