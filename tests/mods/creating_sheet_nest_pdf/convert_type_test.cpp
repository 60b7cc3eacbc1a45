// The module's conversion handler, driven through `convert` over a stand-in
// step that records the request it was given and answers what the test says.

#include <gtest/gtest.h>

#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/creating_sheet_nest_pdf.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using creating_sheet_nest_pdf::SheetRequest;

class ConvertHandlers : public ConvertFixtureOf<creating_sheet_nest_pdf::register_creating_sheet_nest_pdf> {
 protected:
  // Installs a step that ignores its request and answers with a copy of the given result. The
  // returned object records the requests in calls, which is how the tests see what the handler
  // built from the JSON.
  auto sheets(Json result) {
    return stand_in("creating_sheet_nest_pdf", "creating_sheet_nest_pdf",
                    creating_sheet_nest_pdf::creating_sheet_nest_pdf_handler,
                    [result](const SheetRequest&) { return result; });
  }
};

TEST_F(ConvertHandlers, CreatingSheetNestPdfCodeIsTheAnswersOk) {
  struct Case {
    Json result;
    Json code;
  };
  // The exit code follows the answer's ok flag alone. The error text of the failing answer is not
  // logged, since the expected log holds just the start line in both cases.
  const std::vector<Case> cases = {{Json{{"ok", true}}, 0}, {Json{{"ok", false}, {"error", "No items"}}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(literal_form(c.result));
    auto s = sheets(c.result);
    Outcome o = convert(with_type("creating_sheet_nest_pdf", {{"input", "/in.pdf"}, {"n", 2}}));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, std::vector<std::string>{"[convert:creating_sheet_nest_pdf] start"});
    ASSERT_EQ(s->calls.size(), 1u);
    const SheetRequest& r = s->calls[0];
    // The request gives none of these settings, so the values checked from here on are the
    // handler's defaults.
    EXPECT_EQ(r.items, Json::array());
    EXPECT_EQ(r.out_pdf_path, "");
    EXPECT_EQ(r.sheet_w_mm, 1250);
    EXPECT_EQ(r.sheet_h_mm, 2400);
    EXPECT_FALSE(r.apply_output_profile);
    EXPECT_EQ(r.production, nullptr);
  }
}

// Values are taken as given; a falsy output path or profile is none, and a
// profile key asks for the output profile whatever its value.
TEST_F(ConvertHandlers, CreatingSheetNestPdfReadsTheRequest) {
  struct Case {
    Json args;
    std::string out;
    Json profile;
    bool apply;
  };
  const Json items = Json::array({{{"x", 1}}});
  // The number 7 becomes the text "7", while false and the empty string both mean no path. The
  // second and third rows carry an empty or null profile and still set the apply flag; only the
  // last, which lacks the key, leaves it off.
  const std::vector<Case> cases = {
      {{{"output_path", "/o.pdf"}, {"output_profile", {{"path", "/p.icc"}}}}, "/o.pdf", {{"path", "/p.icc"}}, true},
      {{{"output_path", 7}, {"output_profile", ""}}, "7", nullptr, true},
      {{{"output_path", ""}, {"output_profile", nullptr}}, "", nullptr, true},
      {{{"output_path", false}}, "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto s = sheets(Json{{"ok", true}});
    Json args = c.args;
    args["items"] = items;
    // The width is text on purpose: the handler passes it on unconverted, and the type is left for
    // the sheet's own code to judge.
    args["sheet_w_mm"] = "900";
    args["production"] = {{"die_name", "D"}};
    convert(with_type("creating_sheet_nest_pdf", args));
    ASSERT_EQ(s->calls.size(), 1u);
    const SheetRequest& r = s->calls[0];
    EXPECT_EQ(r.items, items);
    EXPECT_EQ(r.sheet_w_mm, "900");
    EXPECT_EQ(r.out_pdf_path, c.out);
    EXPECT_EQ(r.output_profile, c.profile);
    EXPECT_EQ(r.apply_output_profile, c.apply);
    EXPECT_EQ(r.production, (Json{{"die_name", "D"}}));
  }
}

TEST(CreatingSheetNestPdfRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(creating_sheet_nest_pdf::request_settings());
}

}  // namespace
}  // namespace quorvane
