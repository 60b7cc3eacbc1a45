// The module's conversion handler, driven through `convert` over a stand-in
// step that records the request it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/add_spot_color/add_spot_color.hpp"
#include "quorvane_tool/mods/add_spot_color/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using add_spot_color::SpotRequest;

using SpotScript = std::function<int(const SpotRequest&)>;

// What the step was given, in the order of its parameters.
Json given(const SpotRequest& r) {
  // One array lets a single comparison cover the whole request.
  return Json::array({r.pdf_path, r.output_path, r.layer_name, r.spot_name, r.cmyk_values, r.tint});
}

class ConvertHandlers : public ConvertFixtureOf<add_spot_color::register_add_spot_color> {
 protected:
  // The module's handler over a stand-in step answering `script`.
  auto spots(SpotScript script = [](const SpotRequest&) { return 0; }) {
    return stand_in("add_spot_color", "add_spot_color", add_spot_color::add_spot_color_handler,
                    std::move(script));
  }
};

TEST_F(ConvertHandlers, AddSpotColorCmykValues) {
  const Json magenta = Json::array({0.0, 1.0, 0.0, 0.0});
  struct Case {
    const char* name;
    Json cmyk;  // absent when discarded
    // Tells a key that is left out from one given as null: the first takes the default colour, the
    // second fails the request with "None" in the warning.
    bool absent;
    // Not compared in the cases with a warning, as the step is not called there.
    Json passed;
    std::string warned;  // the text in the warning, "" for none
  };
  // Text and lists follow different rules. Text drops empty pieces and passes on any count of
  // numbers, unscaled, so "0,1,0" arrives as three values; a list of three is refused. The echoed
  // marker gains an underscore, so a host looking for PYMSG{ cannot take the warning for a result
  // line.
  const std::vector<Case> cases = {
      {"absent", nullptr, true, magenta, ""},
      {"empty text", "", false, magenta, ""},
      {"four with blanks", "0, 1, 0, 0", false, magenta, ""},
      {"empty piece dropped", "0,1,,0,0", false, magenta, ""},
      {"three numbers as they are", "0,1,0", false, Json::array({0.0, 1.0, 0.0}), ""},
      {"no scaling", "0,100,0,0", false, Json::array({0.0, 100.0, 0.0, 0.0}), ""},
      {"one number", "0.5", false, Json::array({0.5}), ""},
      {"letters", "a,b,c,d", false, magenta, "a,b,c,d"},
      {"null", nullptr, false, magenta, "None"},
      {"json list of four", Json::array({0, 1, 0.5, 0}), false, Json::array({0, 1, 0.5, 0}), ""},
      {"json list of three", Json::array({0, 1, 0}), false, magenta, "[0, 1, 0]"},
      {"text with a result marker", "PYMSG{}", false, magenta, "PY_MSG{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = spots();
    Json args = {{"input", "/in.pdf"}, {"output", "/out.pdf"}};
    if (!c.absent) args["cmyk_values"] = c.cmyk;
    Outcome o = convert(with_type("add_spot_color", args));
    EXPECT_EQ(o.err, std::vector<std::string>{});
    const std::string warning = c.warned.empty() ? std::string()
                                                 : "[경고] cmyk_values '" + c.warned +
                                                       "'를 파싱할 수 없습니다. 출력 파일을 만들지 않고 요청을 실패로 끝냅니다.\n";
    // With no warning expected this compares two empty strings; it does not show that the output
    // is empty.
    EXPECT_EQ(o.out.substr(0, warning.size()), warning);
    // Colours that do not parse fail the request, with the reason in a
    // result line: no file in a colour the host did not ask for.
    if (!c.warned.empty()) {
      const std::string failure = o.out.substr(warning.size());
      ASSERT_TRUE(failure.starts_with("PYMSG{") && failure.ends_with("}\n")) << o.out;
      // Skips the five letters of PYMSG and leaves the brace that opens the JSON object.
      const Json line = Json::parse(failure.substr(5));
      EXPECT_EQ(line["ok"], false);
      EXPECT_NE(line["error"].get<std::string>().find("를 파싱할 수 없습니다."), std::string::npos) << o.out;
      EXPECT_EQ(o.code, 1);
      EXPECT_TRUE(s->calls.empty());
      continue;
    }
    EXPECT_EQ(o.code, 0);
    ASSERT_EQ(s->calls.size(), 1u);
    // Layer name, spot name and tint were not in the request, so the last three fixed values are
    // the handler's defaults.
    EXPECT_EQ(given(s->calls[0]),
              Json::array({"/in.pdf", "/out.pdf", "칼선", "CutContour", c.passed, 1.0}));
  }
}

TEST_F(ConvertHandlers, AddSpotColorNamesAndTint) {
  struct Case {
    const char* name;
    Json args;
    Json call;  // null: the step is not called and the guard answers 1
  };
  // Tint is more lenient than the colours: text that is no number falls back to 1.0 and does not
  // fail the request, and false counts as 0. Null and a list are errors that stop the request
  // before the step.
  const std::vector<Case> cases = {
      {"all given",
       Json{{"input", "a.pdf"}, {"output", "b.pdf"}, {"layer_name", "Kiss"}, {"spot_name", "Cut2"},
            {"tint", 0.5}},
       Json::array({"a.pdf", "b.pdf", "Kiss", "Cut2", {0.0, 1.0, 0.0, 0.0}, 0.5})},
      {"empty names take the defaults", Json{{"layer_name", ""}, {"spot_name", ""}},
       Json::array({"", "", "칼선", "CutContour", {0.0, 1.0, 0.0, 0.0}, 1.0})},
      {"tint text with blanks", Json{{"tint", " 0.25 "}},
       Json::array({"", "", "칼선", "CutContour", {0.0, 1.0, 0.0, 0.0}, 0.25})},
      {"tint text no number", Json{{"tint", "abc"}},
       Json::array({"", "", "칼선", "CutContour", {0.0, 1.0, 0.0, 0.0}, 1.0})},
      {"tint false", Json{{"tint", false}},
       Json::array({"", "", "칼선", "CutContour", {0.0, 1.0, 0.0, 0.0}, 0.0})},
      {"tint null", Json{{"tint", nullptr}}, nullptr},
      {"tint list", Json{{"tint", {1}}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = spots();
    Outcome o = convert(with_type("add_spot_color", c.args));
    if (c.call.is_null()) {
      EXPECT_EQ(o.code, 1);
      // One line for the message and one for the trace, as the exact comparison at the end of this
      // test shows.
      ASSERT_EQ(o.err.size(), 2u);
      // rfind from position 0 tests for a prefix only; the wording after it is left open.
      EXPECT_EQ(o.err[0].rfind("[add_spot_color] 오류: ", 0), 0u) << o.err[0];
      EXPECT_TRUE(s->calls.empty());
    } else {
      EXPECT_EQ(o.code, 0);
      ASSERT_EQ(s->calls.size(), 1u);
      EXPECT_EQ(given(s->calls[0]), c.call);
    }
  }
  // The result is not kept, because the installed step stays in place for the convert call below.
  // The explicit int is needed: a body that only throws would be deduced as void and would not fit
  // SpotScript.
  spots([](const SpotRequest&) -> int { throw ValueError("need 4 values"); });
  // Three numbers given as text pass the handler, so the request reaches the step and the error
  // comes from there.
  Outcome o = convert(with_type("add_spot_color", {{"cmyk_values", "0,1,0"}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, (std::vector<std::string>{"[add_spot_color] 오류: need 4 values", "<trace>"}));
  // The host reads the reason in the answer, not only in the log.
  EXPECT_EQ(o.out, "PYMSG{\"ok\": false, \"error\": \"need 4 values\"}\n");
}

TEST(AddSpotColorRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(add_spot_color::request_settings());
}

}  // namespace
}  // namespace quorvane
