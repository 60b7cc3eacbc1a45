// The module's conversion handler, driven through `convert` over a stand-in
// step that records the request it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/remove_background/registration.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using remove_background::BulkRequest;

class ConvertHandlers : public ConvertFixtureOf<remove_background::register_remove_background> {
 protected:
  // The module's handler over a stand-in step answering `code`.
  auto bulk(int code = 0) {
    // The handle returned keeps each request in `calls`, so a test can tell a refusal made before
    // the step from a failure code given by the step.
    return stand_in("remove_background", "remove_background_image_bulk",
                    remove_background::remove_background_image_bulk_handler,
                    [code](const BulkRequest&) { return code; });
  }
};

TEST_F(ConvertHandlers, RemoveBackgroundNeedsAHotfolder) {
  // All of these count as no hotfolder: an absent key, the falsy values null, false, "" and 0, and
  // a misspelt key. The log line prints nothing after its colon, even for 0 and false.
  const Json missing[] = {Json::object(), Json{{"hotfolder", nullptr}}, Json{{"hotfolder", false}},
                          Json{{"hotfolder", ""}}, Json{{"hotfolder", 0}},
                          Json{{"hot_folder", "/hf"}}};
  for (const Json& args : missing) {
    SCOPED_TRACE(literal_form(args));
    auto s = bulk();
    Outcome o = convert(with_type("remove_background_image_bulk", args));
    EXPECT_EQ(o.code, 1);
    std::vector<std::string> expected = {
        "[convert:remove_background_image_bulk] hotfolder: ",
        "[convert:remove_background_image_bulk] error: 'hotfolder' is required"};
    EXPECT_EQ(o.err, expected);
    EXPECT_TRUE(s->calls.empty());
  }
}

TEST_F(ConvertHandlers, RemoveBackgroundCallsTheBatch) {
  // Answering 1 instead of the default 0 makes the passed-on code visible, and the single log line
  // below shows that no error was reported with it.
  auto s = bulk(1);
  Json args = with_type("remove_background_image_bulk", {{"hotfolder", "/hf"}, {"job_ids", {"a"}}});
  Outcome o = convert(args);
  EXPECT_EQ(o.code, 1);  // the batch's own exit code
  EXPECT_EQ(o.err, std::vector<std::string>{"[convert:remove_background_image_bulk] hotfolder: /hf"});
  ASSERT_EQ(s->calls.size(), 1u);
  EXPECT_EQ(s->calls[0].hotfolder, "/hf");
  EXPECT_EQ(s->calls[0].job_ids, Json::array({"a"}));
  // Keys left out of the request reach the step as null, except the threshold, which gets its
  // default of 20.0.
  EXPECT_EQ(s->calls[0].jobs, nullptr);
  EXPECT_EQ(s->calls[0].model, nullptr);
  EXPECT_EQ(s->calls[0].color_gate_thresh, 20.0);

  // The number 5 is truthy, so it passes the required check and is logged, but it is refused
  // before the step runs: `calls` still holds just the request from the first conversion.
  o = convert(with_type("remove_background_image_bulk", {{"hotfolder", 5}}));
  EXPECT_EQ(o.code, 1);
  ASSERT_EQ(o.err.size(), 3u);
  EXPECT_EQ(o.err[0], "[convert:remove_background_image_bulk] hotfolder: 5");
  EXPECT_EQ(o.err[1].rfind("[convert:remove_background_image_bulk] error: ", 0), 0u);
  EXPECT_EQ(o.err[2], "<trace>");
  EXPECT_EQ(s->calls.size(), 1u);
}

TEST(RemoveBackgroundRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(remove_background::request_settings());
}

}  // namespace
}  // namespace quorvane
