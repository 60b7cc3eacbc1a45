// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <gtest/gtest.h>

#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/simplify_path/hotfolder_run.hpp"
#include "quorvane_tool/mods/simplify_path/registration.hpp"
#include "quorvane_tool/mods/simplify_path/svg_polygon_rewrite.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<simplify_path::register_simplify_path>;

TEST_F(ConvertHandlers, SimplifyPath) {
  auto hotfolder = [this](int answer) {
    return stand_in("simplify_path", "simplify_path", simplify_path::simplify_path_handler,
                    [answer](const simplify_path::HotfolderSettings&) { return answer; });
  };
  auto s = hotfolder(0);
  Outcome o = convert(with_type("simplify_path"));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err,
            std::vector<std::string>{"[convert:simplify_path] offset: fixed=0.0, adaptive=False, k=0.0"});
  ASSERT_EQ(s->calls.size(), 1u);
  const simplify_path::HotfolderSettings& first = s->calls[0];
  EXPECT_EQ(first.hotfolder_path, "");
  EXPECT_EQ(first.bezier_samples, 20.0);
  EXPECT_EQ(first.line_epsilon, 0.1);
  EXPECT_EQ(first.decimals, 3);
  EXPECT_TRUE(first.remove_nested);
  EXPECT_EQ(first.offset_px, 0.0);
  EXPECT_EQ(first.offset_k, 0.0);
  EXPECT_FALSE(first.offset_adaptive);

  o = convert(with_type("simplify_path", {{"hotfolder", "/hf"}, {"offset_px", 2}, {"offset_k", "0.5"},
                                          {"offset_adaptive", "false"}}));
  EXPECT_EQ(o.err,
            std::vector<std::string>{"[convert:simplify_path] offset: fixed=2.0, adaptive=False, k=0.5"});

  o = convert(with_type("simplify_path", {{"bezier_samples", "abc"}}));
  EXPECT_EQ(o.code, 1);
  ASSERT_EQ(o.err.size(), 2u);
  EXPECT_EQ(o.err[0].rfind("[convert:simplify_path] 오류: ", 0), 0u) << o.err[0];
  EXPECT_EQ(s->calls.size(), 2u);
  EXPECT_EQ(s->calls[1].hotfolder_path, "/hf");
  EXPECT_EQ(s->calls[1].offset_px, 2.0);
  EXPECT_EQ(s->calls[1].offset_k, 0.5);
  EXPECT_FALSE(s->calls[1].offset_adaptive);  // "false" as -j key=value sends it

  // A switch that is neither true nor false is refused, naming the key.
  o = convert(with_type("simplify_path", {{"hotfolder", "/hf"}, {"offset_adaptive", "yes"}}));
  EXPECT_EQ(o.code, 1);
  ASSERT_FALSE(o.err.empty());
  EXPECT_NE(o.err[0].find("offset_adaptive must be true or false, not 'yes'"), std::string::npos) << o.err[0];
  EXPECT_EQ(s->calls.size(), 2u);

  hotfolder(1);  // the step says it could not run
  EXPECT_EQ(convert(with_type("simplify_path")).code, 1);
}

TEST(SimplifyRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(simplify_path::request_settings());
}

// The file rewrite below the request takes the request's defaults: a caller
// that leaves a setting out gets what the host gets.
TEST(SimplifyRequestSettings, TheFileRewriteTakesTheRequestsDefaults) {
  const auto table = simplify_path::request_settings();
  const simplify_path::PolygonRewriteOptions inner;
  EXPECT_EQ(Json(inner.bezier_samples), request_default_of(table, "bezier_samples"));
  EXPECT_EQ(Json(inner.line_epsilon), request_default_of(table, "line_epsilon"));
  EXPECT_EQ(Json(inner.offset_px), request_default_of(table, "offset_px"));
  EXPECT_EQ(Json(inner.offset_k), request_default_of(table, "offset_k"));
  EXPECT_EQ(Json(inner.offset_adaptive), request_default_of(table, "offset_adaptive"));
  EXPECT_EQ(inner.decimals, simplify_path::HotfolderSettings{}.decimals);
  EXPECT_EQ(inner.remove_nested, simplify_path::HotfolderSettings{}.remove_nested);
}

}  // namespace
}  // namespace quorvane
