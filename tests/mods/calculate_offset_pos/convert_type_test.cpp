// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/calculate_offset_pos.hpp"
#include "quorvane_tool/mods/calculate_offset_pos/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using calculate_offset_pos::OffsetSettings;

using OffsetScript = std::function<Json(const OffsetSettings&)>;

// The value is captured by copy, so a script in the case table stays usable after the call that
// built it has returned.
OffsetScript answer_with(Json value) {
  return [value](const OffsetSettings&) { return value; };
}

class ConvertHandlers : public ConvertFixtureOf<calculate_offset_pos::register_calculate_offset_pos> {
 protected:
  // The module's handler over a stand-in step answering `script`.
  auto offsets(OffsetScript script) {
    return stand_in("calculate_offset_pos", "calculate_offset_pos",
                    calculate_offset_pos::calculate_offset_pos_handler, std::move(script));
  }
};

// A step answering 0 ends the conversion with 0; one answering null or raising ValueError ends it
// with 1. The raise also gives an error line under the module's prefix, then the trace. An id with
// a slash is refused before the step runs, so `calls` is 0 and there are no settings to compare.
TEST_F(ConvertHandlers, CalculateOffsetPos) {
  struct Case {
    const char* name;
    Json args;
    OffsetScript script;
    Json code;
    std::vector<std::string> err;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"empty args, done", Json::object(), answer_with(0), 0, {}, 1},
      {"no items (no value)", Json::object(), answer_with(nullptr), 1, {}, 1},
      {"step raises", Json{{"process_id", "n1"}},
       [](const OffsetSettings&) -> Json { throw ValueError("bad svg"); }, 1,
       {"[calculate_offset_pos] 오류: bad svg", "<trace>"}, 1},
      {"id with a slash", Json{{"process_id", "../n1"}}, answer_with(0), 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = offsets(c.script);
    Outcome o = convert(with_type("calculate_offset_pos", c.args));
    EXPECT_EQ(o.code, c.code);
    // For a refusal only the line count and the first line's prefix are fixed; a case that reaches
    // the step has its error lines compared in full.
    if (c.calls == 0) {
      ASSERT_EQ(o.err.size(), 2u);
      EXPECT_EQ(o.err[0].rfind("[calculate_offset_pos] 오류: ", 0), 0u) << o.err[0];
    } else {
      EXPECT_EQ(o.err, c.err);
    }
    ASSERT_EQ(s->calls.size(), c.calls);
    if (c.calls) {
      // A process_id left out of the request reaches the step as empty text, as a missing
      // hotfolder does.
      std::string pid = text_form(c.args.value("process_id", Json("")));
      EXPECT_EQ(s->calls[0].hotfolder, "");
      EXPECT_EQ(s->calls[0].nesting_uuid, pid);
    }
  }
}

// A request's hotfolder and process_id are read by their text form, null as
// "None", as the entry's texts are taken.
TEST_F(ConvertHandlers, CalculateOffsetPosReadsTextForms) {
  auto s = offsets(answer_with(0));
  Outcome o = convert(with_type("calculate_offset_pos", {{"hotfolder", "/hf"}, {"process_id", 12}}));
  EXPECT_EQ(o.code, 0);
  ASSERT_EQ(s->calls.size(), 1u);
  EXPECT_EQ(s->calls[0].hotfolder, "/hf");
  EXPECT_EQ(s->calls[0].nesting_uuid, "12");
  // `s` records both conversions, so this request's settings are at index 1. Null differs from a
  // missing key, which would give empty text.
  o = convert(with_type("calculate_offset_pos", {{"hotfolder", nullptr}}));
  ASSERT_EQ(s->calls.size(), 2u);
  EXPECT_EQ(s->calls[1].hotfolder, "None");
}

TEST(CalculateOffsetPosRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(calculate_offset_pos::request_settings());
}

}  // namespace
}  // namespace quorvane
