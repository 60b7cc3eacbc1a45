// The module's conversion handler, driven through `convert` with a fake
// step that records how it was called and answers what the test scripts.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<convert_svg_polygon::register_convert_svg_polygon>;

TEST_F(ConvertHandlers, SvgToPolygonConvertsItsFourKeys) {
  struct Case {
    Json num_samples;
    std::int64_t passed;
  };
  const std::vector<Case> cases = {{4, 50}, {5, 5}, {7.9, 7}, {"12", 12}, {-3, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(literal_form(c.num_samples));
    FakeStep& s = step("convert_svg_polygon", "process_folder", answer(nullptr));
    Outcome o = convert(with_type("svg_to_polygon", {{"job_id", 17},
                                                     {"queued_dir", "/hf/queued/j"},
                                                     {"tolerance", "0.5"},
                                                     {"num_samples", c.num_samples}}));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, std::vector<std::string>{"[convert:svg_to_polygon] 완료!"});
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].args, Json::array({"17", "/hf/queued/j", 0.5, c.passed}));
    EXPECT_TRUE(s.calls[0].args[2].is_number_float());
  }
}

TEST_F(ConvertHandlers, SvgToPolygonFailures) {
  struct Case {
    const char* name;
    Json args;
    Script script;
    std::vector<std::string> err;
    std::size_t calls;
  };
  Json good = {{"job_id", "j"}, {"queued_dir", "/q"}, {"tolerance", 1}, {"num_samples", 10}};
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
  const std::vector<Case> cases = {
      {"no job_id", without("job_id"), answer(0), {"[convert] error: 'job_id'", "<trace>"}, 0},
      {"no queued_dir", without("queued_dir"), answer(0),
       {"[convert] error: 'queued_dir'", "<trace>"}, 0},
      {"no num_samples", without("num_samples"), answer(0),
       {"[convert] error: 'num_samples'", "<trace>"}, 0},
      {"queued_dir not text", replaced("queued_dir", 3), answer(0), {}, 0},
      {"samples no number", replaced("num_samples", "many"), answer(0), {}, 0},
      {"step answers failure", good, answer(1), {"[convert:svg_to_polygon] 완료!"}, 1},
      {"step raises", good, raise_value_error("bad svg"),
       {"[convert] error: bad svg", "<trace>"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("convert_svg_polygon", "process_folder", c.script);
    Outcome o = convert(with_type("svg_to_polygon", c.args));
    EXPECT_EQ(o.code, 1);
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    } else {
      ASSERT_EQ(o.err.size(), 2u);
      EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u) << o.err[0];
    }
    EXPECT_EQ(s.calls.size(), c.calls);
  }
}

}  // namespace
}  // namespace quorvane
