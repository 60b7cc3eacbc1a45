// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/convert_pdf_svg_flatten.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane::convert_pdf_svg_flatten {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<register_convert_pdf_svg_flatten>;

using FlattenScript = std::function<int(const FlattenRunParams&)>;

// Makes a step that ignores its settings and returns a fixed code, for tests that only look at
// what the handler does with the result.
FlattenScript answer_code(int code) {
  return [code](const FlattenRunParams&) { return code; };
}

// Puts the real handler in front of a scripted step, so the parsing of settings and the messages
// are the module's own and only the flattening is replaced. The object from flattener() keeps the
// settings of each call in calls; by default the step answers 0.
class FlattenHandler : public ConvertHandlers {
 protected:
  // The module's handler over a stand-in step answering `script`.
  auto flattener(FlattenScript script = answer_code(0)) {
    return stand_in("convert_pdf_svg_flatten", "convert_pdf_svg_flatten", convert_pdf_svg_flatten_handler,
                    std::move(script));
  }
};

// Only the folder and decimals are given, so the remaining values are the defaults. 2.9 becomes 2:
// the fraction is cut off, not rounded.
TEST_F(FlattenHandler, ConvertPdfSvgFlattenSettingsAndLines) {
  auto s = flattener();
  Outcome o = convert(with_type("convert_pdf_svg_flatten", {{"hotfolder", "/hf"}, {"decimals", 2.9}}));
  EXPECT_EQ(o.code, 0);
  std::vector<std::string> expected = {
      "[convert:svg flatten] 변환 시작", "  hotfolder: /hf",
      "  tol_flat: 0.01, rdp_eps: 0.01, rdp_eps_curve: 0.005, min_seg: 0.03",
      "  decimals: 2, offset: 0.01", "[convert:svg_flatten] 완료!"};
  // The complete error output is compared, so an added or reordered progress line has to be
  // entered here too.
  EXPECT_EQ(o.err, expected);
  ASSERT_EQ(s->calls.size(), 1u);
  const FlattenRunParams& p = s->calls[0];
  EXPECT_EQ(p.hotfolder, "/hf");
  EXPECT_EQ(p.tol_flat, 0.01);
  EXPECT_EQ(p.rdp_eps, 0.01);
  EXPECT_EQ(p.rdp_eps_curve, 0.005);
  EXPECT_EQ(p.min_seg, 0.03);
  EXPECT_EQ(p.decimals, 2);
  EXPECT_EQ(p.offset, 0.01);
  // The worker count is not among the printed lines, so this check is the only one in the test
  // that covers its default.
  EXPECT_EQ(p.num_workers, 2);
}

// A hotfolder that is null and one that is absent differ: the null is passed on and the step runs,
// while the absent key ends the request before the step. An exception from the step becomes code 1
// with its text and a trace.
TEST_F(FlattenHandler, ConvertPdfSvgFlattenOutcomes) {
  struct Case {
    const char* name;
    Json args;
    FlattenScript script;
    int code;
    std::vector<std::string> tail;  // the last lines
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"step fails", Json{{"hotfolder", "/hf"}}, answer_code(1), 1, {"[convert:svg_flatten] 실패!"}, 1},
      {"step raises", Json{{"hotfolder", "/hf"}},
       [](const FlattenRunParams&) -> int { throw ValueError("bad"); }, 1,
       {"[convert:svg_flatten] 오류: bad", "<trace>"}, 1},
      {"null hotfolder passes as None", Json{{"hotfolder", nullptr}}, answer_code(0), 0,
       {"[convert:svg_flatten] 완료!"}, 1},
      {"no hotfolder", Json::object(), answer_code(0), 1,
       {"[convert:hotfolder] error: 'hotfolder' need a parameter."}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = flattener(c.script);
    Outcome o = convert(with_type("convert_pdf_svg_flatten", c.args));
    EXPECT_EQ(o.code, c.code);
    // Must be a fatal check: with fewer lines than tail expects, end() - tail.size() below would
    // point before the start of the vector.
    ASSERT_GE(o.err.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(o.err.end() - c.tail.size(), o.err.end()), c.tail);
    EXPECT_EQ(s->calls.size(), c.calls);
  }
  // Settings that can't be used: a word for a number, a number written as a string, and integers
  // outside the accepted range, where 16 decimals is already too many.
  for (Json bad : {Json{{"hotfolder", "/hf"}, {"tol_flat", "x"}},
                   Json{{"hotfolder", "/hf"}, {"decimals", "3.0"}},
                   Json{{"hotfolder", "/hf"}, {"decimals", std::numeric_limits<std::int64_t>::min()}},
                   Json{{"hotfolder", "/hf"}, {"decimals", 16}}}) {
    SCOPED_TRACE(literal_form(bad));
    auto s = flattener();
    Outcome o = convert(with_type("convert_pdf_svg_flatten", bad));
    EXPECT_EQ(o.code, 1);
    ASSERT_EQ(o.err.size(), 2u);  // no progress line: the dispatcher reports it
    EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u) << o.err[0];
    // The settings are refused before the step runs, so a bad value never leads to a partly done
    // job.
    EXPECT_TRUE(s->calls.empty());
  }
}

TEST(FlattenRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(flatten_request_settings());
}

// The single file's rewrite takes the request's defaults, the offset
// included: a caller that leaves a setting out gets what the host gets.
TEST(FlattenRequestSettings, TheFileRewriteTakesTheRequestsDefaults) {
  // FlattenOptions and the request table state their defaults separately. Each is compared by its
  // request name, so changing a value on one side only fails here. An option added to both needs
  // its own line.
  const auto table = flatten_request_settings();
  const convert_pdf_svg_flatten::FlattenOptions inner;
  EXPECT_EQ(Json(inner.tol_flat), request_default_of(table, "tol_flat"));
  EXPECT_EQ(Json(inner.rdp_eps), request_default_of(table, "rdp_eps"));
  EXPECT_EQ(settings::json_of(inner.rdp_eps_curve), request_default_of(table, "rdp_eps_curve"));
  EXPECT_EQ(Json(inner.min_seg), request_default_of(table, "min_seg"));
  EXPECT_EQ(Json(inner.decimals), request_default_of(table, "decimals"));
  EXPECT_EQ(Json(inner.offset), request_default_of(table, "offset"));
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg_flatten
