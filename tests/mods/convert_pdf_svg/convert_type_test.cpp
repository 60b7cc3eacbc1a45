// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

using namespace testing;

using convert_pdf_svg::QueueRunParams;

using QueueScript = std::function<Json(const QueueRunParams&)>;

QueueScript answer_with(Json value) {
  return [value](const QueueRunParams&) { return value; };
}

class ConvertHandlers : public ConvertFixtureOf<register_convert_pdf_svg> {
 protected:
  // The module's handler over a stand-in step answering `script`.
  auto queue(QueueScript script) {
    return stand_in("convert_pdf_svg", "pdf_to_svg", pdf_to_svg_handler, std::move(script));
  }
};

TEST_F(ConvertHandlers, PdfToSvgLayerSelectionAndDpi) {
  struct Case {
    const char* name;
    Json extra;
    Json layer;             // passed as target_layer_name
    const char* layer_log;  // the "layer name" line
    bool fallback;
    std::int64_t dpi;
  };
  const std::vector<Case> cases = {
      {"no keys", Json::object(), nullptr, "전체", false, 300},
      {"two names, blanks, trailing commas", Json{{"layer", " 칼선 , Cut ,,"}},
       Json::array({"칼선", "Cut"}), "칼선, Cut", false, 300},
      {"one name and a comma", Json{{"layer", "칼선,"}}, "칼선", "칼선", false, 300},
      {"a lone comma", Json{{"layer", ","}}, nullptr, "전체", false, 300},
      {"empty text", Json{{"layer", ""}}, nullptr, "전체", false, 300},
      {"text without comma kept with its blanks", Json{{"layer", " A "}}, " A ", " A ", false, 300},
      {"list as it is", Json{{"layer", {"a", "b"}}}, Json::array({"a", "b"}), "a, b", false, 300},
      {"dpi abc", Json{{"image_area_dpi", "abc"}}, nullptr, "전체", false, 300},
      {"dpi 0", Json{{"image_area_dpi", 0}}, nullptr, "전체", false, 300},
      {"dpi null", Json{{"image_area_dpi", nullptr}}, nullptr, "전체", false, 300},
      {"dpi text 150", Json{{"image_area_dpi", "150"}}, nullptr, "전체", false, 150},
      {"dpi 150.7", Json{{"image_area_dpi", 150.7}}, nullptr, "전체", false, 150},
      {"fallback text false is off", Json{{"fallback_image_area", "false"}}, nullptr, "전체", false,
       300},
      {"fallback text TRUE is on", Json{{"fallback_image_area", "TRUE"}}, nullptr, "전체", true, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = queue(answer_with(Json::array({2, 0})));
    Json args = c.extra;
    args["hotfolder_dir"] = "/hf";
    Outcome o = convert(with_type("pdf_to_svg", args));
    EXPECT_EQ(o.code, 0);
    std::vector<std::string> expected = {
        "[convert: start pdf_to_svg] ", "  ratio: 1.0", std::string("  layer name: ") + c.layer_log,
        std::string("  fallback_image_area: ") + (c.fallback ? "True" : "False") +
            " (dpi=" + std::to_string(c.dpi) + ")",
        "[convert:pdf_to_svg] 완료!"};
    EXPECT_EQ(o.err, expected);
    ASSERT_EQ(s->calls.size(), 1u);
    const QueueRunParams& p = s->calls[0];
    EXPECT_EQ(p.hotfolder_path, "/hf");
    EXPECT_EQ(p.ratio, 1.0);
    EXPECT_EQ(p.target_layer_name, c.layer);
    EXPECT_EQ(p.num_workers_per_pdf, 2);
    EXPECT_EQ(p.num_folder_workers, 4);
    EXPECT_FALSE(p.process_all_pages);
    EXPECT_EQ(p.fallback_image_area, c.fallback);
    EXPECT_EQ(p.image_area_dpi, c.dpi);
  }
}

TEST_F(ConvertHandlers, PdfToSvgExitCodeFromTheCounts) {
  struct Case {
    Json counts;
    int code;
  };
  // [converted, failed]; no value means the step could not run.
  const std::vector<Case> cases = {{Json::array({3, 0}), 0}, {Json::array({1, 2}), 0},
                                   {Json::array({0, 0}), 0}, {Json::array({0, 2}), 1},
                                   {nullptr, 1},             {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(literal_form(c.counts));
    queue(answer_with(c.counts));
    Outcome o = convert(with_type("pdf_to_svg", {{"hotfolder_dir", "/hf"}}));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err.back(), "[convert:pdf_to_svg] 완료!");
  }
}

TEST_F(ConvertHandlers, PdfToSvgFailuresReachTheDispatcher) {
  auto s = queue(answer_with(0));
  Outcome o = convert(with_type("pdf_to_svg", {{"ratio", 2}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, (std::vector<std::string>{"[convert] error: 'hotfolder_dir'", "<trace>"}));
  o = convert(with_type("pdf_to_svg", {{"hotfolder_dir", "/hf"}, {"ratio", "wide"}}));
  EXPECT_EQ(o.code, 1);
  ASSERT_EQ(o.err.size(), 2u);  // no progress line before the error
  EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u);
  auto broken = queue([](const QueueRunParams&) -> Json { throw ValueError("queue broken"); });
  o = convert(with_type("pdf_to_svg", {{"hotfolder_dir", "/hf"}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err[o.err.size() - 2], "[convert] error: queue broken");
  EXPECT_TRUE(s->calls.empty());
  EXPECT_EQ(broken->calls.size(), 1u);
}

TEST(PdfToSvgRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(pdf_to_svg_request_settings());
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
