#pragma once
// The command line: `quorvane-tool [-h] [--json JSON] [cmd]`.

#include <string>
#include <variant>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane {

struct CommandLine {
  std::string cmd = "test_cmd";  // subcommand name
  std::string json = "{}";       // argument text of --json / -j
};
struct HelpRequested {};
struct UsageError {
  std::string message;  // after "quorvane-tool: error: "
};
using ParsedCommandLine = std::variant<CommandLine, HelpRequested, UsageError>;

// Reads the words after the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& words);

extern const char* const USAGE;
extern const char* const HELP;

// The built-in test command: two lines on standard output, returns 0.
int dev_test_cmd(const Json& args);

// The exit status for a command's result (or a request to end the process):
// null is 0, an integer is itself, anything else is printed on standard
// error as text and gives 1.
int exit_status_of(const Json& result);

// Runs one command line and returns the process exit status. ExitRequest
// and Interrupt pass through to the caller.
int main_cli(const std::vector<std::string>& words);

}  // namespace quorvane
