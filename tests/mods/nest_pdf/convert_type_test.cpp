// The module's conversion handler, driven through `convert` over a stand-in
// step that records the request it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/nest_pdf/nest_pdf.hpp"
#include "quorvane_tool/mods/nest_pdf/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using nest_pdf::NestRequest;

using NestScript = std::function<int(const NestRequest&)>;

// The code is captured by value and the request is ignored, so the script stays valid after this
// call returns and gives the same answer however often the step runs.
NestScript answer_with(int code) {
  return [code](const NestRequest&) { return code; };
}

class ConvertHandlers : public ConvertFixtureOf<nest_pdf::register_nest_pdf> {
 protected:
  // The module's handler over a stand-in step answering `script`.
  auto nesting(NestScript script = answer_with(0)) {
    // The handler under test is the real one and only the step behind it is replaced. The returned
    // object exposes `calls`, where the requests that reached the step can be read.
    return stand_in("nest_pdf", "nest_to_pdf", nest_pdf::nest_to_pdf_handler, std::move(script));
  }
};

TEST_F(ConvertHandlers, NestToPdf) {
  struct Case {
    const char* name;
    Json args;
    NestScript script;
    Json code;
    std::vector<std::string> err;
    // Null is what the step must see when the key is absent, and "" when it was given empty, so
    // the two stay distinguishable.
    Json output_dir;  // passed third when called
  };
  const std::vector<std::string> start = {"[convert:nest_to_pdf] 변환 시작", "  UUID: u1",
                                          "  핫폴더: /hf"};
  // Works on a copy of `start`, so one case's extra lines never show up in another's.
  auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> all = start;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // An empty output directory is still handed on as "" but gets no log line of its own. With a
  // required key missing, the code is 1 although the script would answer 0, because the step is
  // not reached.
  const std::vector<Case> cases = {
      {"done", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}}, answer_with(0), 0,
       plus({"[convert:nest_to_pdf] 완료!"}), nullptr},
      {"failed", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}}, answer_with(1), 1,
       plus({"[convert:nest_to_pdf] 실패!"}), nullptr},
      {"empty output dir", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}, {"output_dir", ""}},
       answer_with(0), 0, plus({"[convert:nest_to_pdf] 완료!"}), ""},
      {"output dir", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}, {"output_dir", "/out"}},
       answer_with(0), 0, plus({"  출력 디렉토리: /out", "[convert:nest_to_pdf] 완료!"}), "/out"},
      {"no uuid", Json{{"hotfolder_base", "/hf"}}, answer_with(0), 1,
       {"[convert:nest_to_pdf] 에러: 'uuid' 파라미터가 필요합니다."}, nullptr},
      {"no hotfolder", Json{{"uuid", "u1"}}, answer_with(0), 1,
       {"[convert:nest_to_pdf] 에러: 'hotfolder_base' 파라미터가 필요합니다."}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = nesting(c.script);
    Outcome o = convert(with_type("nest_to_pdf", c.args));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    // More than one line means the handler got past its parameter checks: the start block alone
    // has three, a missing parameter gives a single one.
    if (o.err.size() > 1) {
      ASSERT_EQ(s->calls.size(), 1u);
      EXPECT_EQ(s->calls[0].uuid, "u1");
      EXPECT_EQ(s->calls[0].hotfolder_base, "/hf");
      EXPECT_EQ(s->calls[0].output_dir, c.output_dir);
    } else {
      EXPECT_TRUE(s->calls.empty());
    }
  }
  auto s = nesting();
  // The key is present here but its value is refused, and the message carries the prefix of
  // `convert` rather than that of the conversion type.
  Outcome o = convert(with_type("nest_to_pdf", {{"uuid", ".."}, {"hotfolder_base", "/hf"}}));
  EXPECT_EQ(o.code, 1);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u);
  EXPECT_TRUE(s->calls.empty());
}

TEST(NestToPdfRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(nest_pdf::request_settings());
}

}  // namespace
}  // namespace quorvane
