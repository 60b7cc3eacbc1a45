// The module's conversion handler, driven through `convert` over a stand-in
// step that records the request it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/sticker_pipeline/pipeline.hpp"
#include "quorvane_tool/mods/sticker_pipeline/registration.hpp"
#include "quorvane_tool/mods/sticker_pipeline/sticker_pipeline.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using sticker_pipeline::PipelineRequest;

using PipelineScript = std::function<Json(const PipelineRequest&)>;

// The value is captured by copy, so the returned script gives the same answer on every call and
// ignores the request it is handed.
PipelineScript answer_with(Json value) {
  return [value](const PipelineRequest&) { return value; };
}

using ConvertHandlers = ConvertFixtureOf<sticker_pipeline::register_sticker_pipeline>;

// The step's answer sets the exit code: 0 stays 0, 1 stays 1, and null also ends as 1. A thrown
// error ends as 1 too, but adds its message and a trace to the start line that the other cases log
// alone.
TEST_F(ConvertHandlers, StickerFullPipeline) {
  struct Case {
    PipelineScript script;
    int code;
    std::vector<std::string> err;
  };
  const std::vector<Case> cases = {
      {answer_with(0), 0, {"[sticker_full_pipeline] start"}},
      {answer_with(1), 1, {"[sticker_full_pipeline] start"}},
      {answer_with(nullptr), 1, {"[sticker_full_pipeline] start"}},
      {[](const PipelineRequest&) -> Json { throw ValueError("model"); }, 1,
       {"[sticker_full_pipeline] start", "[sticker_full_pipeline] error: model", "<trace>"}},
  };
  for (const Case& c : cases) {
    auto s = stand_in("sticker_pipeline", "sticker_full_pipeline",
                      sticker_pipeline::sticker_full_pipeline_handler, c.script);
    Json args = with_type("sticker_full_pipeline", {{"hotfolder", "/hf"}});
    Outcome o = convert(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    ASSERT_EQ(s->calls.size(), 1u);
    EXPECT_EQ(s->calls[0].hotfolder, "/hf");
    // The arguments hold no jobs key, and the step still gets an empty array, not null.
    EXPECT_EQ(s->calls[0].jobs, Json::array());
    // The whole argument object, its type included, travels along as the request, because the step
    // reads further options from it.
    EXPECT_EQ(s->calls[0].request, args);
  }
}

// hotfolder and jobs are taken as given: the step checks them.
TEST_F(ConvertHandlers, StickerFullPipelineTakesValuesAsGiven) {
  auto s = stand_in("sticker_pipeline", "sticker_full_pipeline",
                    sticker_pipeline::sticker_full_pipeline_handler, answer_with(0));
  // A null hot folder and a numeric job id both reach the step unchanged, so the handler neither
  // rejects nor converts them.
  convert(with_type("sticker_full_pipeline", {{"hotfolder", nullptr}, {"jobs", {{{"job_id", 3}}}}}));
  ASSERT_EQ(s->calls.size(), 1u);
  EXPECT_EQ(s->calls[0].hotfolder, nullptr);
  EXPECT_EQ(s->calls[0].jobs, (Json::array({{{"job_id", 3}}})));
}

TEST(StickerPipelineRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(sticker_pipeline::request_settings());
}

}  // namespace
}  // namespace quorvane
