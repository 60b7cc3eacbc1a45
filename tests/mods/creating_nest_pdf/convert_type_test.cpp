// The module's conversion handler, driven through `convert` over a stand-in
// step that records the settings it was given and answers what the test says.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/registration.hpp"
#include "tests/support/convert_fixture.hpp"
#include "tests/support/request_table.hpp"

namespace quorvane {
namespace {

using namespace testing;

using creating_nest_pdf::NestingParams;

using NestingScript = std::function<int(const NestingParams&)>;

// The code is captured by value, so the returned script stays valid after this call ends.
NestingScript answer_code(int code) {
  return [code](const NestingParams&) { return code; };
}

class ConvertHandlers : public ConvertFixtureOf<creating_nest_pdf::register_creating_nest_pdf> {
 protected:
  // The module's handler over a stand-in step answering `script`.
  auto nesting(NestingScript script = answer_code(0)) {
    // The returned handle exposes the recorded calls, so a test can see both whether the step ran
    // and with which settings.
    return stand_in("creating_nest_pdf", "creating_nest_pdf", creating_nest_pdf::creating_nest_pdf_handler,
                    std::move(script));
  }
};

TEST_F(ConvertHandlers, CreatingNestPdfCall) {
  auto s = nesting();
  Json args = with_type("creating_nest_pdf", {{"process_id", "n1"}, {"hotfolder", "/hf"}});
  Outcome o = convert(args);
  EXPECT_EQ(o.code, 0);
  // The whole log is compared, so an added or reordered line fails here. With no offsets given,
  // nothing is logged after the is_mark line.
  std::vector<std::string> expected = {
      "[DEBUG] args = {'type': 'creating_nest_pdf', 'process_id': 'n1', 'hotfolder': '/hf'}",
      "[creating_nest_pdf] start", "[creating_nest_pdf] mark_margin: 2.0",
      "[creating_nest_pdf] is_mark: True"};
  EXPECT_EQ(o.err, expected);
  ASSERT_EQ(s->calls.size(), 1u);
  const NestingParams& p = s->calls[0];
  EXPECT_EQ(p.process_id, "n1");
  EXPECT_EQ(p.hotfolder, "/hf");
  // The request names only the id and the folder, so all values from here on are request defaults.
  // Padding 5 and mark margin 2 differ from those of a default-built NestingParams, which has 1
  // and 10.
  EXPECT_EQ(p.ratio, 1.0);
  EXPECT_EQ(p.padding, 5.0);
  EXPECT_TRUE(p.is_mark);
  EXPECT_EQ(p.mark_margin, 2.0);
  EXPECT_EQ(p.mark_radius, 2.5);
  EXPECT_EQ(p.mark_radius2, 0.0);
  EXPECT_EQ(p.mark_type, "circle");
  EXPECT_EQ(p.mark_l_length, 20.0);
  EXPECT_EQ(p.mark_l_line_width, 1.0);
  EXPECT_EQ(p.mark_l_margin, 15.0);
  EXPECT_EQ(p.offsets_data, nullptr);
  EXPECT_EQ(p.finalize, nullptr);
  nesting(answer_code(1));
  EXPECT_EQ(convert(args).code, 1);
}

TEST_F(ConvertHandlers, CreatingNestPdfSwitchesAndChecks) {
  struct Case {
    const char* name;
    Json extra;
    Json code;
    bool called;
    std::string last_line;  // the last log line ("" for none besides the start lines)
  };
  // The ratio must lie above 0 and at most 1, with no tolerance: 1.0000001 is refused, and so is
  // nan. Numeric text is converted first. For is_mark, "No", 0 and false switch the mark off,
  // while null and "off" leave it on. An empty offsets list logs no line of its own, so is_mark
  // stays last.
  const std::vector<Case> cases = {
      {"ratio 1", Json{{"ratio", 1}}, 0, true, "[creating_nest_pdf] is_mark: True"},
      {"ratio text 0.5", Json{{"ratio", "0.5"}}, 0, true, "[creating_nest_pdf] is_mark: True"},
      {"ratio 0", Json{{"ratio", 0}}, 1, false, "[creating_nest_pdf] error4: 유효하지 않은 비율: 0.0"},
      {"ratio -0.5", Json{{"ratio", -0.5}}, 1, false,
       "[creating_nest_pdf] error4: 유효하지 않은 비율: -0.5"},
      {"ratio 1.0000001", Json{{"ratio", 1.0000001}}, 1, false,
       "[creating_nest_pdf] error4: 유효하지 않은 비율: 1.0000001"},
      {"ratio nan", Json{{"ratio", "nan"}}, 1, false,
       "[creating_nest_pdf] error4: 유효하지 않은 비율: nan"},
      {"is_mark No", Json{{"is_mark", "No"}}, 0, true, "[creating_nest_pdf] is_mark: False"},
      {"is_mark 0", Json{{"is_mark", 0}}, 0, true, "[creating_nest_pdf] is_mark: False"},
      {"is_mark null", Json{{"is_mark", nullptr}}, 0, true, "[creating_nest_pdf] is_mark: True"},
      {"is_mark off", Json{{"is_mark", "off"}}, 0, true, "[creating_nest_pdf] is_mark: True"},
      {"is_mark false", Json{{"is_mark", false}}, 0, true, "[creating_nest_pdf] is_mark: False"},
      {"offsets list", Json{{"offsets", {{{"id", 1}}, {{"id", 2}}, {{"id", 3}}}}}, 0, true,
       "[creating_nest_pdf] offsets received: 3 items"},
      {"offsets empty list", Json{{"offsets", Json::array()}}, 0, true,
       "[creating_nest_pdf] is_mark: True"},
      {"no process id", Json{{"process_id", ""}}, 1, false,
       "[creating_nest_pdf] error1 : 'process_id' need parameter."},
      {"no hotfolder", Json{{"hotfolder", ""}}, 1, false,
       "[creating_nest_pdf] error2 : 'hotfolder' need parameter."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = nesting();
    Json args = {{"process_id", "n1"}, {"hotfolder", "/hf"}};
    // The case's entries overwrite the base ones, which is how the last two cases blank a required
    // parameter.
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) args[it.key()] = it.value();
    Outcome o = convert(with_type("creating_nest_pdf", args));
    EXPECT_EQ(o.code, c.code);
    // In a refused run the last line is the reason, so this also shows which check stopped it.
    EXPECT_EQ(o.err.back(), c.last_line);
    // A refused request must end before the step runs, not merely return 1. This is an ASSERT
    // because the lines below index the first call.
    ASSERT_EQ(s->calls.size(), c.called ? 1u : 0u);
    if (c.called && c.extra.contains("is_mark")) {
      EXPECT_EQ(s->calls[0].is_mark, c.last_line.ends_with("True"));
    }
    if (c.called && c.extra.contains("offsets")) {
      // The list must arrive unchanged, including the empty one, which reaches the step as an
      // empty array and not as null.
      EXPECT_EQ(s->calls[0].offsets_data, c.extra["offsets"]);
    }
  }
}

TEST_F(ConvertHandlers, CreatingNestPdfGuardsItsErrors) {
  struct Case {
    const char* name;
    Json extra;
    Json finalize;  // passed on; "call" below says whether the step ran
    bool called;
  };
  // These inputs fail by an exception inside the handler, not by one of its numbered checks.
  // Finalize may be null or an object; a list or text is refused. The finalize column is compared
  // only where the step ran.
  const std::vector<Case> cases = {
      {"finalize list refused", Json{{"finalize", {1, 2}}}, nullptr, false},
      {"finalize text refused", Json{{"finalize", "qv"}}, nullptr, false},
      {"finalize null passed on", Json{{"finalize", nullptr}}, nullptr, true},
      {"finalize object kept", Json{{"finalize", {{"pdfx", true}}}}, Json{{"pdfx", true}}, true},
      {"offsets without a length", Json{{"offsets", 5}}, nullptr, false},
      {"padding no number", Json{{"padding", "wide"}}, nullptr, false},
      {"process id with a slash", Json{{"process_id", "a/b"}}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = nesting();
    Json args = {{"process_id", "n1"}, {"hotfolder", "/hf"}};
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) args[it.key()] = it.value();
    Outcome o = convert(with_type("creating_nest_pdf", args));
    ASSERT_EQ(s->calls.size(), c.called ? 1u : 0u);
    if (c.called) {
      EXPECT_EQ(o.code, 0);
      EXPECT_EQ(s->calls[0].finalize, c.finalize);
    } else {
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.err.back(), "<trace>");
      // The message stands one line before the trace marker. Only its prefix is compared, because
      // the rest depends on what was thrown.
      EXPECT_EQ(o.err[o.err.size() - 2].rfind("[creating_nest_pdf] 오류: ", 0), 0u);
    }
  }
  // The return type must be spelled out: a lambda that only throws would deduce void and not
  // convert to a script returning int.
  nesting([](const NestingParams&) -> int { throw ValueError("no svg"); });
  Outcome o = convert(with_type("creating_nest_pdf", {{"process_id", "n1"}, {"hotfolder", "/hf"}}));
  EXPECT_EQ(o.code, 1);
  // An exception thrown by the step itself is caught like one from reading the settings, and its
  // text is logged unchanged.
  EXPECT_EQ(o.err[o.err.size() - 2], "[creating_nest_pdf] 오류: no svg");
}

// The settings have two sets of defaults, one for a request and one for a directly built
// NestingParams. They differ on purpose in the test's numbers, so making them equal would change
// one kind of caller.
TEST(CreatingNestPdfSettings, TheEntryColumnIsTheEntrysDefaults) {
  testing::expect_entry_column_is_the_entrys_defaults(creating_nest_pdf::request_settings());
  const creating_nest_pdf::NestingParams entry;
  // A request without settings gets the request column.
  const creating_nest_pdf::NestingParams request = settings::read_request(creating_nest_pdf::request_settings(), Json::object());
  EXPECT_EQ(request.padding, 5.0);
  EXPECT_EQ(request.mark_margin, 2.0);
  EXPECT_EQ(entry.padding, 1.0);
  EXPECT_EQ(entry.mark_margin, 10.0);
}

}  // namespace
}  // namespace quorvane
