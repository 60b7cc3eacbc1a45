// The older error table and its error objects.
#include "quorvane_tool/core/error_table.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/core/json_writer.hpp"

namespace quorvane::errors {
namespace {

std::string text(const Json& v) { return to_json(v, JsonStyle{.ensure_ascii = false}); }

// A detail is appended after a colon only when it is truthy in the Python sense: null, 0, "",
// false and an empty array all leave the bare message, while 7 gives "Invalid file: 7". Arrays and
// objects are rendered with single-quoted strings, as in ['x', 2], yet a top-level string gets no
// quotes. Keys match case-sensitively, so invalid_arg falls back to UNKNOWN_ERROR, which still
// carries a detail.
TEST(Jerr, EveryKeyAndDetail) {
  struct Case {
    // The lookup key may differ from the emitted code: NO_GS yields NO_GHOSTSCRIPT.
    const char* key;
    Json detail;
    const char* object;
  };
  const Case cases[] = {
      {"INVALID_ARG", nullptr, R"({"code": "INVALID_ARG", "message": "Invalid argument"})"},
      {"INVALID_ARG", "abc", R"({"code": "INVALID_ARG", "message": "Invalid argument: abc"})"},
      {"INVALID_ARG", 0, R"({"code": "INVALID_ARG", "message": "Invalid argument"})"},
      {"INVALID_ARG", "", R"({"code": "INVALID_ARG", "message": "Invalid argument"})"},
      {"INVALID_ARG", false, R"({"code": "INVALID_ARG", "message": "Invalid argument"})"},
      {"INVALID_ARG", Json::array(), R"({"code": "INVALID_ARG", "message": "Invalid argument"})"},
      {"NO_GS", nullptr, R"({"code": "NO_GHOSTSCRIPT", "message": "Ghostscript not found"})"},
      {"FILE_NOT_FOUND", "a.pdf", R"({"code": "FILE_NOT_FOUND", "message": "File not found: a.pdf"})"},
      {"INVALID_FILE", 7, R"({"code": "INVALID_FILE", "message": "Invalid file: 7"})"},
      {"GENERATION_FAILED", 1.5, R"({"code": "GENERATION_FAILED", "message": "File generation failed: 1.5"})"},
      {"GENERATION_FAILED", Json::array({"x", 2}),
       R"({"code": "GENERATION_FAILED", "message": "File generation failed: ['x', 2]"})"},
      {"INVALID_FILE", Json{{"page", 2}}, R"({"code": "INVALID_FILE", "message": "Invalid file: {'page': 2}"})"},
      {"FILE_NOT_FOUND", "칼선.pdf", R"({"code": "FILE_NOT_FOUND", "message": "File not found: 칼선.pdf"})"},
      {"NOPE", "x", R"({"code": "UNKNOWN_ERROR", "message": "Unknown error: x"})"},
      {"NOPE", nullptr, R"({"code": "UNKNOWN_ERROR", "message": "Unknown error"})"},
      {"invalid_arg", nullptr, R"({"code": "UNKNOWN_ERROR", "message": "Unknown error"})"},
  };
  for (const Case& c : cases) {
    // Several rows share a key, so the trace adds the detail to tell them apart.
    SCOPED_TRACE(std::string(c.key) + " " + c.detail.dump());
    EXPECT_EQ(text(jerr(c.key, c.detail)), c.object);
  }
  // Omitting the detail must give the same object as passing null.
  EXPECT_EQ(text(jerr("NO_GS")), R"({"code": "NO_GHOSTSCRIPT", "message": "Ghostscript not found"})");
}

}  // namespace
}  // namespace quorvane::errors
