// The module's conversion handler, driven through `convert` with a fake
// step that records how it was called and answers what the test scripts.

#include <gtest/gtest.h>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/nest_pdf/nest_pdf.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using ConvertHandlers = ConvertFixtureOf<register_nest_pdf>;

TEST_F(ConvertHandlers, NestToPdf) {
  struct Case {
    const char* name;
    Json args;
    Script script;
    Json code;
    std::vector<std::string> err;
    Json output_dir;  // passed third when called
  };
  const std::vector<std::string> start = {"[convert:nest_to_pdf] 변환 시작", "  UUID: u1",
                                          "  핫폴더: /hf"};
  auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> all = start;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"done", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}}, answer(0), 0,
       plus({"[convert:nest_to_pdf] 완료!"}), nullptr},
      {"failed", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}}, answer(1), 1,
       plus({"[convert:nest_to_pdf] 실패!"}), nullptr},
      {"empty output dir", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}, {"output_dir", ""}},
       answer(0), 0, plus({"[convert:nest_to_pdf] 완료!"}), ""},
      {"output dir", Json{{"uuid", "u1"}, {"hotfolder_base", "/hf"}, {"output_dir", "/out"}},
       answer(0), 0, plus({"  출력 디렉토리: /out", "[convert:nest_to_pdf] 완료!"}), "/out"},
      {"no uuid", Json{{"hotfolder_base", "/hf"}}, answer(0), 1,
       {"[convert:nest_to_pdf] 에러: 'uuid' 파라미터가 필요합니다."}, nullptr},
      {"no hotfolder", Json{{"uuid", "u1"}}, answer(0), 1,
       {"[convert:nest_to_pdf] 에러: 'hotfolder_base' 파라미터가 필요합니다."}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStep& s = step("nest_pdf", "process_nesting", c.script);
    Outcome o = convert(with_type("nest_to_pdf", c.args));
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    if (o.err.size() > 1) {
      ASSERT_EQ(s.calls.size(), 1u);
      EXPECT_EQ(s.calls[0].args, Json::array({"u1", "/hf", c.output_dir}));
    } else {
      EXPECT_TRUE(s.calls.empty());
    }
  }
  FakeStep& s = step("nest_pdf", "process_nesting");
  Outcome o = convert(with_type("nest_to_pdf", {{"uuid", ".."}, {"hotfolder_base", "/hf"}}));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err[0].rfind("[convert] error: ", 0), 0u);
  EXPECT_TRUE(s.calls.empty());
}

TEST(NestToPdfRequestSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(nest_pdf::request_settings());
}

}  // namespace
}  // namespace quorvane
