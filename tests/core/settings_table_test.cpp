/*
 * Checks a table that ties JSON keys to struct members in both directions: writing a record out
 * and filling one from a JSON object. Readers turn loosely typed values, such as numbers sent as
 * text or null, into the member's type; they are tested singly first and then through Record and
 * its table. A member's initialiser is its default, so a plain Record{} gives both the expected
 * defaults and the values that absent keys leave in place.
 */
#include "quorvane_tool/core/settings_table.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"

namespace quorvane {
namespace {

// read_as_json takes a one-argument reader as its template argument, so the fallback of 300 has to
// be bound in a named function.
std::int64_t whole_or_300(const Json& v) { return settings::whole_or(v, 300); }

TEST(SettingsTable, EachOptionReaderReadsAsItsCallersDo) {
  struct Case {
    // Each read_as_json instance has this same signature, which lets readers with different return
    // types share one case table.
    Json (*read)(const Json&);
    Json raw;
    const char* expected;
  };
  using settings::read_as_json;
  // Comparing serialised text shows the type too: 3 read as a real is "3.0", and 300.9 read as an
  // integer is cut to "300". "false" is truthy because it is non-empty text. Zero separates two
  // similar readers: real_or_none keeps it as 0.0, real_if_set turns it into null.
  const Case cases[] = {
      {read_as_json<to_number>, 3, "3.0"},
      {read_as_json<to_number>, "2.5", "2.5"},
      {read_as_json<to_int>, 300.9, "300"},
      {read_as_json<is_truthy>, "false", "true"},
      {read_as_json<is_truthy>, 0, "false"},
      {read_as_json<text_form>, nullptr, "\"None\""},
      {read_as_json<settings::real_or_zero>, "", "0.0"},
      {read_as_json<settings::real_or_zero>, 2, "2.0"},
      {read_as_json<settings::real_or_none>, 0, "0.0"},
      {read_as_json<settings::real_or_none>, nullptr, "null"},
      {read_as_json<settings::real_if_set>, 0, "null"},
      {read_as_json<settings::real_if_set>, "50", "50.0"},
      {read_as_json<whole_or_300>, 0, "300"},
      {read_as_json<whole_or_300>, nullptr, "300"},
      {read_as_json<whole_or_300>, "150", "150"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_json(c.raw));
    EXPECT_EQ(to_json(c.read(c.raw)), c.expected);
  }
  // Text that is no number is an error; the fallback covers unset values, not bad ones.
  EXPECT_THROW(to_number("abc"), Error);
  EXPECT_THROW(settings::whole_or("abc", 300), Error);
}

// A record of every member kind the table reads, with a reader of its own.
struct Record {
  double width = 1.5;
  int points = 800;
  std::int64_t dpi = 300;
  bool on = true;
  std::string name = "CutLine";
  Json colour = Json::array({0, 100, 0, 0});
  std::optional<double> margin;
  std::optional<std::string> path = "a.pdf";
  double ignored = 8.0;
  std::int64_t clamped = 3;
};

std::span<const settings::Member<Record>> record_table() {
  using settings::member;
  // Static because the returned span only points at the rows. The reader of clamped also receives
  // the key, which lets its range error name the setting.
  static const settings::Member<Record> table[] = {
      member("width", &Record::width),
      member("points", &Record::points),
      member("dpi", &Record::dpi),
      member("on", &Record::on),
      member("name", &Record::name),
      member("colour", &Record::colour),
      member("margin", &Record::margin),
      member("path", &Record::path),
      settings::written("ignored", &Record::ignored),
      member("clamped", &Record::clamped,
             [](const Json& v, std::string_view name) { return require_int_range(to_int(v), name, 0, 9); }),
  };
  return table;
}

TEST(SettingsMembers, DefaultsAreTheInitialisersWrittenInTableOrder) {
  EXPECT_EQ(to_json(settings::to_json(record_table(), Record{})),
            "{\"width\": 1.5, \"points\": 800, \"dpi\": 300, \"on\": true, \"name\": \"CutLine\", "
            "\"colour\": [0, 100, 0, 0], \"margin\": null, \"path\": \"a.pdf\", \"ignored\": 8.0, "
            "\"clamped\": 3}");
  // The default comes from the member's initialiser, and an unknown key throws instead of giving
  // null.
  EXPECT_EQ(settings::default_of(record_table(), "points"), 800);
  EXPECT_THROW(settings::default_of(record_table(), "nothing"), std::out_of_range);
}

TEST(SettingsMembers, FillReadsGivenValuesByTypeAndKeepsTheRest) {
  Record r;
  // Null depends on the member's type: a plain string reads it as the text "None", an optional one
  // is cleared. The text in "ignored" would make a number reader throw, so a quiet pass proves
  // that it is skipped. "other" has no row and has no effect.
  settings::fill(record_table(), r,
                 Json{{"width", "2.25"}, {"points", 12.0}, {"on", 0}, {"name", nullptr}, {"margin", 4},
                      {"path", nullptr}, {"ignored", "not a number"}, {"clamped", "7"}, {"other", 1}});
  EXPECT_EQ(r.width, 2.25);
  EXPECT_EQ(r.points, 12);
  EXPECT_EQ(r.dpi, 300);  // absent: kept
  EXPECT_FALSE(r.on);
  EXPECT_EQ(r.name, "None");
  EXPECT_EQ(r.margin, 4.0);
  EXPECT_EQ(r.path, std::nullopt);  // null is none
  EXPECT_EQ(r.ignored, 8.0);        // written only, never read
  EXPECT_EQ(r.clamped, 7);
  EXPECT_EQ(r.colour, Json::array({0, 100, 0, 0}));

  // The readers' errors, the setting named where the reader names it.
  Record bad;
  EXPECT_THROW(settings::fill(record_table(), bad, Json{{"width", "wide"}}), ValueError);
  try {
    // 12 converts to an integer without trouble and fails only the 0 to 9 range of this row's
    // reader.
    settings::fill(record_table(), bad, Json{{"clamped", 12}});
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("clamped"), std::string::npos) << e.what();
  }
  Record untouched;
  settings::fill(record_table(), untouched, Json::array({1}));  // no object: nothing read
  EXPECT_EQ(untouched.width, 1.5);
}

}  // namespace
}  // namespace quorvane
