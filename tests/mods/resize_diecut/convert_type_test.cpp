// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/resize_diecut/registration.hpp"
#include "quorvane_tool/mods/resize_diecut/resize_diecut.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using resize_diecut::ResizeRequest;

using ResizeScript = std::function<int(const ResizeRequest&)>;

class ConvertHandlers : public ConvertFixtureOf<resize_diecut::register_resize_diecut> {
 protected:
  // The module's handler over a stand-in step answering `script`.
  auto resizes(ResizeScript script) {
    return stand_in("resize_diecut", "sticker_resize_diecut",
                    resize_diecut::sticker_resize_diecut_handler, std::move(script));
  }
};

TEST_F(ConvertHandlers, StickerResizeDiecutReportsEscapedErrorsAsAResultLine) {
  auto raised = resizes([](const ResizeRequest&) -> int { throw ValueError("잘못된 폭: abc"); });
  Outcome o = convert(with_type("sticker_resize_diecut", {{"die_cut_width_mm", "12"}}));
  EXPECT_EQ(o.code, 1);
  std::vector<std::string> expected = {"[sticker_resize_diecut] start",
                                       "[sticker_resize_diecut] error: 잘못된 폭: abc", "<trace>"};
  EXPECT_EQ(o.err, expected);
  EXPECT_EQ(o.out, "PYMSG{\"ok\": false, \"error\": \"\\uc798\\ubabb\\ub41c \\ud3ed: abc\"}\n");
  ASSERT_EQ(raised->calls.size(), 1u);
  EXPECT_EQ(raised->calls[0].die_cut_width_mm, 12.0);

  // A size that is no number fails as it is read, before the step runs.
  o = convert(with_type("sticker_resize_diecut", {{"die_cut_width_mm", "abc"}}));
  EXPECT_EQ(o.code, 1);
  expected = {"[sticker_resize_diecut] start",
              "[sticker_resize_diecut] error: could not convert string to float: 'abc'", "<trace>"};
  EXPECT_EQ(o.err, expected);
  EXPECT_EQ(o.out, "PYMSG{\"ok\": false, \"error\": \"could not convert string to float: 'abc'\"}\n");
  EXPECT_EQ(raised->calls.size(), 1u);

  auto s = resizes([](const ResizeRequest&) { return 1; });
  o = convert(with_type("sticker_resize_diecut"));
  EXPECT_EQ(o.code, 1);  // a handled failure: the step printed its own line
  EXPECT_EQ(o.out, "");
  ASSERT_EQ(s->calls.size(), 1u);
  EXPECT_EQ(s->calls[0].job_id, "");
  EXPECT_EQ(s->calls[0].die_cut_width_mm, 0.0);
  EXPECT_EQ(s->calls[0].kiss_cut_regen, Json::object());
}

// A die size is a number or its text; an empty option is an empty object.
TEST_F(ConvertHandlers, StickerResizeDiecutReadsItsRequestOnce) {
  auto s = resizes([](const ResizeRequest&) { return 0; });
  Outcome o = convert(with_type("sticker_resize_diecut", {{"job_id", "j1"},
                                                          {"hotfolder", "/hf"},
                                                          {"input_pdf", "/in.pdf"},
                                                          {"die_cut_width_mm", "50.5"},
                                                          {"die_cut_height_mm", nullptr},
                                                          {"die_cut_option", false},
                                                          {"kiss_cut_regen", {{"kiss_cut_offset_mm", 2}}}}));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, std::vector<std::string>{"[sticker_resize_diecut] start"});
  ASSERT_EQ(s->calls.size(), 1u);
  const ResizeRequest& r = s->calls[0];
  EXPECT_EQ(r.job_id, "j1");
  EXPECT_EQ(r.hotfolder, "/hf");
  EXPECT_EQ(r.input_pdf, "/in.pdf");
  EXPECT_EQ(r.output_pdf, nullptr);
  EXPECT_EQ(r.die_cut_width_mm, 50.5);
  EXPECT_EQ(r.die_cut_height_mm, 0.0);
  EXPECT_EQ(r.die_cut_option, Json::object());
  EXPECT_EQ(r.kiss_cut_regen, (Json{{"kiss_cut_offset_mm", 2}}));
}

// An option that is no object is refused as it is read, before the step.
TEST_F(ConvertHandlers, StickerResizeDiecutRefusesAnOptionThatIsNoObject) {
  auto s = resizes([](const ResizeRequest&) { return 0; });
  const std::vector<std::string> expected = {
      "[sticker_resize_diecut] start",
      "[sticker_resize_diecut] error: die_cut_option and kiss_cut_regen must be objects", "<trace>"};
  for (const char* key : {"die_cut_option", "kiss_cut_regen"}) {
    for (const Json& bad : {Json("x"), Json(5), Json::array({1}), Json(true)}) {
      SCOPED_TRACE(std::string(key) + "=" + bad.dump());
      Outcome o = convert(with_type("sticker_resize_diecut", {{"job_id", "j1"}, {key, bad}}));
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.err, expected);
      EXPECT_EQ(o.out, "PYMSG{\"ok\": false, \"error\": \"die_cut_option and kiss_cut_regen must be objects\"}\n");
    }
  }
  EXPECT_TRUE(s->calls.empty());
}

TEST(StickerResizeDiecutRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(resize_diecut::request_settings());
}

}  // namespace
}  // namespace quorvane
