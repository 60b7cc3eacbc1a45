// Requests and files made to break the program, through the daemon as the
// host drives it: each gets a clear error and a closing line, and the daemon
// serves the next line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tool_process.hpp"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string nested_list(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string kNext = "{\"req_id\": \"next\", \"cmd\": \"foo\"}\n";
const std::string kNextClosing = "PYMSG{\"req_id\": \"next\", \"_done\": true, \"exit_code\": 1}";

TEST(HostileRequests, LinesThatAreNoRequestsAreAnsweredAndTheNextIsServed) {
  struct Case {
    const char* what;
    std::string line;
    std::string error_line;
    std::string closing;
  };
  const std::string deep_error = "\"invalid JSON: JSON nested deeper than 256 levels\"";
  // 256 levels in all: the request object and 255 lists.
  const std::string deepest = "{\"req_id\": \"d256\", \"cmd\": \"foo\", \"args\": " + nested_list(255) + "}";
  const Case cases[] = {
      {"50,000 levels in args", "{\"req_id\": \"x\", \"cmd\": \"convert\", \"args\": " + nested_list(50000) + "}",
       "PYMSG{\"error\": " + deep_error + ", \"req_id\": \"x\"}",
       "PYMSG{\"req_id\": \"x\", \"_done\": true, \"exit_code\": 1}"},
      {"257 levels", "{\"req_id\": \"d257\", \"args\": " + nested_list(256) + "}",
       "PYMSG{\"error\": " + deep_error + ", \"req_id\": \"d257\"}",
       "PYMSG{\"req_id\": \"d257\", \"_done\": true, \"exit_code\": 1}"},
      {"a number beyond the double range",
       "{\"req_id\": \"big\", \"cmd\": \"convert\", \"args\": {\"type\": \"add_spot_color\", \"tint\": 1e309}}",
       "PYMSG{\"error\": \"invalid JSON: number overflow parsing '1e309'\", \"req_id\": \"big\"}",
       "PYMSG{\"req_id\": \"big\", \"_done\": true, \"exit_code\": 1}"},
      {"a numeric id", "{\"req_id\": 7, \"args\": {", "", "PYMSG{\"req_id\": 7, \"_done\": true, \"exit_code\": 1}"},
      {"the fault before the id", "{\"cmd\": 1e309, \"req_id\": \"late\"}", "",
       "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}"},
      {"an id that is an object", "{\"req_id\": {\"a\": 1}, \"args\": nope}", "",
       "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}"},
      {"an id inside args is not the request's", "{\"args\": {\"req_id\": \"inner\"}, x}", "",
       "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}"},
      {"a list", "[{\"req_id\": \"in-list\"}]",
       "PYMSG{\"error\": \"invalid JSON: request is a JSON list, not an object\", \"req_id\": null}",
       "PYMSG{\"req_id\": null, \"_done\": true, \"exit_code\": 1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run = run_tool({"daemon"}, c.line + "\n" + kNext);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = run.out_lines();
    ASSERT_EQ(lines.size(), 4u) << run.out;
    if (!c.error_line.empty()) {
      EXPECT_EQ(lines[1], c.error_line);
    }
    EXPECT_THAT(lines[1], HasSubstr("{\"error\": \"invalid JSON: "));
    EXPECT_EQ(lines[2], c.closing);
    EXPECT_EQ(lines[3], kNextClosing);
    EXPECT_THAT(run.err, HasSubstr("[daemon] invalid JSON: "));
  }
  {
    SCOPED_TRACE("256 levels are a request");
    ToolRun run = run_tool({"daemon"}, deepest + "\n" + kNext);
    EXPECT_EQ(run.out_lines(), std::vector<std::string>({"PYMSG{\"_daemon\": \"ready\"}",
                                                         "PYMSG{\"req_id\": \"d256\", \"_done\": true, \"exit_code\": 1}",
                                                         kNextClosing}));
    EXPECT_THAT(run.err, HasSubstr("[runner] not command: 'foo'"));
  }
}

TEST(HostileRequests, ADeepRunFileIsRefusedByThePerBinExport) {
  TempDir dir;
  const fs::path hot = dir.path() / "hot";
  dir.write("hot/processing/nesting/run/run.json", "{\"bins\": {\"1\": " + nested_list(50000) + "}}");
  const Json args = {{"type", "nest_to_pdf"}, {"uuid", "run"}, {"hotfolder_base", hot.string()}};
  ToolRun run = run_tool({"daemon"}, convert_request("bins", args) + kNext);
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> lines = run.out_lines();
  ASSERT_EQ(lines.size(), 4u) << run.out << run.err;
  EXPECT_EQ(lines[1], "{\"success\": false, \"error\": \"invalid JSON: JSON nested deeper than 256 levels\"}");
  EXPECT_EQ(lines[2], "PYMSG{\"req_id\": \"bins\", \"_done\": true, \"exit_code\": 1}");
  EXPECT_EQ(lines[3], kNextClosing);
  EXPECT_FALSE(fs::exists(hot / "processing/nesting/run/output/run_bin_1.pdf"));
}

}  // namespace
}  // namespace quorvane::testing
