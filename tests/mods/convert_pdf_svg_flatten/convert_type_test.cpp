// The module's conversion handler, driven through `convert` with a fake
// step that records how it was called and answers what the test scripts.

#include <limits>

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/convert_pdf_svg_flatten.hpp"
#include "tests/support/convert_fixture.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<register_convert_pdf_svg_flatten>;

TEST_F(ConvertHandlers, ConvertPdfSvgFlattenSettingsAndLines) {
  FakeStep& s = step("convert_pdf_svg_flatten", "svg_flatten", answer(0));
  Outcome o = convert(with_type("convert_pdf_svg_flatten", {{"hotfolder", "/hf"}, {"decimals", 2.9}}));
  EXPECT_EQ(o.code, 0);
  std::vector<std::string> expected = {
      "[convert:svg flatten] 변환 시작", "  hotfolder: /hf",
      "  tol_flat: 0.01, rdp_eps: 0.01, rdp_eps_curve: 0.005, min_seg: 0.03",
      "  decimals: 2, offset: 0.01", "[convert:svg_flatten] 완료!"};
  EXPECT_EQ(o.err, expected);
  ASSERT_EQ(s.calls.size(), 1u);
  Json settings = {{"hotfolder", "/hf"}, {"tol_flat", 0.01},     {"rdp_eps", 0.01},
                   {"rdp_eps_curve", 0.005}, {"min_seg", 0.03}, {"decimals", 2},
                   {"offset", 0.01}};
  EXPECT_EQ(s.calls[0].args, Json::array({settings}));
  EXPECT_EQ(s.calls[0].kwargs, Json::object());
}

TEST_F(ConvertHandlers, ConvertPdfSvgFlattenOutcomes) {
  struct Case {
    const char* name;
    Json args;
    Script script;
    int code;
    std::vector<std::string> tail;  // the last lines
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"step fails", Json{{"hotfolder", "/hf"}}, answer(1), 1, {"[convert:svg_flatten] 실패!"}, 1},
      {"no value", Json{{"hotfolder", "/hf"}}, answer(nullptr), 1, {"[convert:svg_flatten] 실패!"}, 1},
      {"step raises", Json{{"hotfolder", "/hf"}}, raise_value_error("bad"), 1,
       {"[convert:svg_flatten] 오류: bad", "<trace>"}, 1},
      {"null hotfolder passes as None", Json{{"hotfolder", nullptr}}, answer(0), 0,
       {"[convert:svg_flatten] 완료!"}, 1},
      {"no hotfolder", Json::object(), answer(0), 1,
       {"[convert:hotfolder] error: 'hotfolder' need a parameter."}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("convert_pdf_svg_flatten", "svg_flatten", c.script);
    Outcome o = convert(with_type("convert_pdf_svg_flatten", c.args));
    EXPECT_EQ(o.code, c.code);
    ASSERT_GE(o.err.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(o.err.end() - c.tail.size(), o.err.end()), c.tail);
    EXPECT_EQ(s.calls.size(), c.calls);
  }
  for (Json bad : {Json{{"hotfolder", "/hf"}, {"tol_flat", "x"}},
                   Json{{"hotfolder", "/hf"}, {"decimals", "3.0"}},
                   Json{{"hotfolder", "/hf"}, {"decimals", std::numeric_limits<std::int64_t>::min()}},
                   Json{{"hotfolder", "/hf"}, {"decimals", 16}}}) {
    SCOPED_TRACE(literal_form(bad));
    FakeStep& s = step("convert_pdf_svg_flatten", "svg_flatten");
    Outcome o = convert(with_type("convert_pdf_svg_flatten", bad));
    EXPECT_EQ(o.code, 1);
    ASSERT_EQ(o.err.size(), 2u);  // no progress line: the dispatcher reports it
    EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u) << o.err[0];
    EXPECT_TRUE(s.calls.empty());
  }
}

TEST(FlattenRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  const FlattenRunParams entry;
  for (const auto& s : flatten_request_settings()) {
    SCOPED_TRACE(std::string(s.member.name));
    EXPECT_EQ(s.member.json(entry), s.entry_default);
  }
}

}  // namespace
}  // namespace quorvane
