// The program as the host drives it: words on the command line, request lines
// on standard input, result lines on standard output.
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

// Matches a whole line only: looking for "b" in "ab\n" fails, because "\nb\n" is sought. The
// newline put before the text lets its first line match; a last line with no newline after it
// never does.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(OneShot, TestCommandPrintsItsArguments) {
  // Pairs are split at '&' here, and the values come back quoted in the order given.
  ToolRun run = run_tool({"-j", "input=test.pdf&foo=bar"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[quorvane-tool:test_cmd] OK\nargs: {'input': 'test.pdf', 'foo': 'bar'}\n");
  EXPECT_TRUE(run.err.starts_with("start cli tool\n") || run.err.find("start cli tool") != std::string::npos);

  // With no words at all the test command still runs, on an empty set of arguments. "echo" below
  // reaches the same command, and a bare 5 stays a number instead of becoming a pair.
  EXPECT_EQ(run_tool({}).out, "[quorvane-tool:test_cmd] OK\nargs: {}\n");
  EXPECT_EQ(run_tool({"echo", "-j", "5"}).out, "[quorvane-tool:test_cmd] OK\nargs: 5\n");
}

TEST(OneShot, StatusesAndMessages) {
  struct Case {
    std::vector<std::string> words;
    int status;
    const char* err_line;
  };
  // Status 2 marks words or --json text refused before a command starts, status 1 a failure in the
  // runner or the command. The last type is trimmed and lower-cased, so its start line appears
  // although the run ends 1.
  const Case cases[] = {
      {{"convert", "-j", "a=1,b"}, 2, "[quorvane-tool] Invalid --json: Invalid kv pair: b"},
      {{"daemon", "-j", "x"}, 2, "[quorvane-tool] Invalid --json: Unable to parse --json arguments."},
      {{"a", "b"}, 2, "quorvane-tool: error: unrecognized arguments: b"},
      {{"foo"}, 1, "[runner] not command: 'foo'"},
      {{"convert"}, 1, "[convert] error: 'type' you need parameter."},
      {{"convert", "-j", "type= Creating_SHEET_Nest_PDF "}, 1, "[convert:creating_sheet_nest_pdf] start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err_line);
    ToolRun run = run_tool(c.words);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(has_line(run.err, c.err_line)) << run.err;
  }
  ToolRun help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: quorvane-tool [-h] [--json JSON] [cmd]\n"));
  EXPECT_NE(help.out.find("Quorvane Tool CLI"), std::string::npos);
}

TEST(Daemon, UnknownCommandClosesWithExitCodeOne) {
  // The failed request shows only in its closing line; the process itself still ends 0.
  ToolRun run = run_tool({"daemon"}, "{\"req_id\":\"r1\",\"cmd\":\"foo\"}\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "PYMSG{\"_daemon\": \"ready\"}\n"
            "PYMSG{\"req_id\": \"r1\", \"_done\": true, \"exit_code\": 1}\n");
  const char* logs[] = {
      "[daemon] ready, waiting for commands...",
      "[daemon] >>> req_id=r1 cmd=foo",
      "start runner foo",
      "start runner 100 foo",
      "start runner 200 foo",
      "[runner] not command: 'foo'",
      "[runner] you can commands.: convert",  // then the modules' own commands
      "[daemon] <<< req_id=r1 exit_code=1",
      "[daemon] stdin closed, exiting",
  };
  // Each search starts at the previous hit, so the lines must come in this order, with other log
  // text allowed between them.
  std::size_t at = 0;
  for (const char* line : logs) {
    SCOPED_TRACE(line);
    std::size_t found = run.err.find(line, at);
    // Stops at the first missing line, since npos as the next start would make the later searches
    // fail too.
    ASSERT_NE(found, std::string::npos) << run.err;
    at = found;
  }
}

TEST(Daemon, BlankLinesAreSkippedAndLinesThatAreNoRequestsAnswered) {
  // Of these eight lines the two blank ones get no answer. The three that are no JSON object get
  // an error and a closing line, the other three a closing line alone.
  std::string input =
      "\n"
      "   \n"
      "not json\n"
      "[1, 2]\n"
      "\"text\"\n"
      "{}\r\n"
      "{\"req_id\": 7, \"cmd\": \"convert\", \"args\": {\"type\": \"nope\"}}\n"
      "{\"req_id\": \"요청\", \"cmd\": \"foo\"}";  // last line without a line end
  ToolRun run = run_tool({"daemon"}, input);
  EXPECT_EQ(run.status, 0);
  const std::string unread_closing = "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}\n";
  // "not json" breaks at column 2, where 'o' cannot continue "null". An unreadable line closes
  // with a null id, but "{}" is an object and closes with an empty one. The id 7 stays a number,
  // and the Korean id is written as ASCII escapes.
  EXPECT_EQ(run.out,
            "PYMSG{\"_daemon\": \"ready\"}\n"
            "PYMSG{\"error\": \"invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'\", \"req_id\": null}\n" +
                unread_closing +
                "PYMSG{\"error\": \"invalid JSON: request is a JSON list, not an object\", \"req_id\": null}\n" +
                unread_closing +
                "PYMSG{\"error\": \"invalid JSON: request is a JSON str, not an object\", \"req_id\": null}\n" +
                unread_closing +
                "PYMSG{\"req_id\": \"\", \"_done\": true, \"exit_code\": 1}\n"
                "PYMSG{\"req_id\": 7, \"_done\": true, \"exit_code\": 1}\n"
                "PYMSG{\"req_id\": \"\\uc694\\uccad\", \"_done\": true, \"exit_code\": 1}\n");
  std::size_t invalid = 0;
  for (std::size_t p = run.err.find("[daemon] invalid JSON: "); p != std::string::npos;
       p = run.err.find("[daemon] invalid JSON: ", p + 1)) {
    ++invalid;
  }
  // The plain text, the list and the string; "{}" is not among them.
  EXPECT_EQ(invalid, 3u);
  EXPECT_TRUE(has_line(run.err, "[convert] error: not type 'nope'"));
  EXPECT_TRUE(has_line(run.err, "[daemon] >>> req_id=7 cmd=convert"));
}

TEST(Daemon, EndOfInputAtOnce) {
  // Empty input is a normal end: the ready line is still written and the status is 0.
  ToolRun run = run_tool({"daemon"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "PYMSG{\"_daemon\": \"ready\"}\n");
  EXPECT_TRUE(has_line(run.err, "[daemon] stdin closed, exiting"));
}

}  // namespace
}  // namespace quorvane::testing
