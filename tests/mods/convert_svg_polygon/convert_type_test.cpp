// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using convert_svg_polygon::FolderSettings;

using FolderScript = std::function<Json(const FolderSettings&)>;

// The closure keeps its own copy of `value`, so the step gives the same answer on each call
// whatever settings it gets. In the tests below null leads to exit code 0 and 1 to exit code 1.
FolderScript answer_with(Json value) {
  return [value](const FolderSettings&) { return value; };
}

class ConvertHandlers : public ConvertFixtureOf<convert_svg_polygon::register_convert_svg_polygon> {
 protected:
  // The module's handler over a stand-in step answering `script`.
  auto folders(FolderScript script) {
    // Both tests call this before `convert` and afterwards read the recorded settings through
    // `calls` on what it returns.
    return stand_in("convert_svg_polygon", "svg_to_polygon",
                    convert_svg_polygon::svg_to_polygon_handler, std::move(script));
  }
};

TEST_F(ConvertHandlers, SvgToPolygonConvertsItsFourKeys) {
  struct Case {
    Json num_samples;
    std::int64_t passed;
  };
  // A count under 5 is replaced by 50, not raised to 5: 4 and -3 both arrive as 50, while 5 stays.
  // 7.9 is cut to 7 rather than rounded to 8, and the text "12" is read as a number.
  const std::vector<Case> cases = {{4, 50}, {5, 5}, {7.9, 7}, {"12", 12}, {-3, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(literal_form(c.num_samples));
    auto s = folders(answer_with(nullptr));
    // The number 17 has to reach the step as text, and the text "0.5" as a double.
    Outcome o = convert(with_type("svg_to_polygon", {{"job_id", 17},
                                                     {"queued_dir", "/hf/queued/j"},
                                                     {"tolerance", "0.5"},
                                                     {"num_samples", c.num_samples}}));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, std::vector<std::string>{"[convert:svg_to_polygon] 완료!"});
    ASSERT_EQ(s->calls.size(), 1u);
    EXPECT_EQ(s->calls[0].job_id, "17");
    EXPECT_EQ(s->calls[0].queued_dir, "/hf/queued/j");
    EXPECT_EQ(s->calls[0].tolerance, 0.5);
    EXPECT_EQ(s->calls[0].num_samples, c.passed);
  }
}

TEST_F(ConvertHandlers, SvgToPolygonFailures) {
  struct Case {
    const char* name;
    Json args;
    FolderScript script;
    // Empty means the exact wording is left open and only the shape of the two lines is checked.
    std::vector<std::string> err;
    // Zero shows that the request was refused before the step ran.
    std::size_t calls;
  };
  Json good = {{"job_id", "j"}, {"queued_dir", "/q"}, {"tolerance", 1}, {"num_samples", 10}};
  // Works on a copy, so `good` stays whole and each case differs from it in one key.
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
  // The completion line follows an answer of 1 just as it follows null, but not an exception; the
  // exit code is what tells failure.
  const std::vector<Case> cases = {
      {"no job_id", without("job_id"), answer_with(0), {"[convert] error: 'job_id'", "<trace>"}, 0},
      {"no queued_dir", without("queued_dir"), answer_with(0),
       {"[convert] error: 'queued_dir'", "<trace>"}, 0},
      {"no num_samples", without("num_samples"), answer_with(0),
       {"[convert] error: 'num_samples'", "<trace>"}, 0},
      {"queued_dir not text", replaced("queued_dir", 3), answer_with(0), {}, 0},
      {"samples no number", replaced("num_samples", "many"), answer_with(0), {}, 0},
      {"step answers failure", good, answer_with(1), {"[convert:svg_to_polygon] 완료!"}, 1},
      {"step raises", good, [](const FolderSettings&) -> Json { throw ValueError("bad svg"); },
       {"[convert] error: bad svg", "<trace>"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = folders(c.script);
    Outcome o = convert(with_type("svg_to_polygon", c.args));
    EXPECT_EQ(o.code, 1);
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    } else {
      ASSERT_EQ(o.err.size(), 2u);
      // With position 0, rfind can match only at the start, so this is a prefix test.
      EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u) << o.err[0];
    }
    EXPECT_EQ(s->calls.size(), c.calls);
  }
}

TEST(SvgToPolygonRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(convert_svg_polygon::request_settings());
}

}  // namespace
}  // namespace quorvane
