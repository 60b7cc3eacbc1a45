/*
 * Reads the command line, builds the argument object and maps the outcome of the command to a
 * process exit status. main_cli first sorts the words with parse_command_line, then hands the
 * --json text to parse_argdict, and only then picks the test command, the daemon loop or the
 * runner. Bad usage and bad argument text both end with 2 before a command starts, while an
 * exception caught from the runner gives 1.
 */
#include "quorvane_tool/cli.hpp"

#include "quorvane_tool/argdict.hpp"
#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/daemon.hpp"

namespace quorvane {

const char* const USAGE = "usage: quorvane-tool [-h] [--json JSON] [cmd]";
const char* const HELP =
    "usage: quorvane-tool [-h] [--json JSON] [cmd]\n"
    "\n"
    "Quorvane Tool CLI\n"
    "\n"
    "positional arguments:\n"
    "  cmd                   subcommand name\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --json JSON, -j JSON  JSON or KV args (see help)";

namespace {

enum class Option { kNone, kHelp, kJson, kUnknown };

// A long option or an unambiguous prefix of one.
Option long_option(std::string_view name) {
  // A name counts when it is the beginning of an option, so `--j` means --json. The bare `--` left
  // over from `--=x` begins both and is therefore unknown.
  bool help = std::string_view("--help").starts_with(name);
  bool json = std::string_view("--json").starts_with(name);
  if (help && !json) return Option::kHelp;
  if (json && !help) return Option::kJson;
  return Option::kUnknown;
}

// `-5` is a plain word and can be the value of --json. `-inf` and `-nan` also parse as numbers,
// but their letters make them options.
bool looks_like_option(std::string_view w) {
  if (w.size() < 2 || w[0] != '-') return false;
  // Negative numbers are values, not options.
  return !parse_number_text(w).has_value() || w.find_first_of("iInN") != std::string_view::npos;
}

}  // namespace

// Help and option errors return at once, while unrecognized words are gathered and reported
// together at the end. `-h` after an unknown word therefore still shows the help.
ParsedCommandLine parse_command_line(const std::vector<std::string>& words) {
  CommandLine line;
  bool have_cmd = false;
  bool only_positionals = false;
  std::vector<std::string> extras;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (only_positionals || !looks_like_option(w)) {
      if (have_cmd) {
        extras.push_back(w);
      } else {
        line.cmd = w;
        have_cmd = true;
      }
      continue;
    }
    if (w == "--") {
      only_positionals = true;
      continue;
    }
    Option opt = Option::kUnknown;
    std::optional<std::string> attached;
    std::string shown = w;
    if (w.starts_with("--")) {
      std::size_t eq = w.find('=');
      shown = w.substr(0, eq);
      opt = long_option(shown);
      if (eq != std::string::npos) attached = w.substr(eq + 1);
    } else if (w.starts_with("-j")) {
      opt = Option::kJson;
      // `-ja=1` and `-j=a=1` both give the text `a=1`.
      if (w.size() > 2) attached = w.substr(w[2] == '=' ? 3 : 2);
    } else if (w == "-h") {
      opt = Option::kHelp;
    }
    if (opt == Option::kUnknown) {
      extras.push_back(w);
      continue;
    }
    if (opt == Option::kHelp) {
      if (attached) return UsageError{"argument -h/--help: ignored explicit argument '" + *attached + "'"};
      return HelpRequested{};
    }
    if (attached) {
      line.json = *attached;
    } else if (i + 1 < words.size() && !looks_like_option(words[i + 1])) {
      // Steps over the next word so that it is not read again as the command. A repeated --json
      // replaces the earlier text.
      line.json = words[++i];
    } else {
      return UsageError{"argument --json/-j: expected one argument"};
    }
  }
  if (!extras.empty()) {
    std::string msg = "unrecognized arguments:";
    for (const auto& e : extras) msg += " " + e;
    return UsageError{msg};
  }
  return line;
}

int dev_test_cmd(const Json& args) {
  print_line("[quorvane-tool:test_cmd] OK");
  print_line("args: " + text_form(args));
  return 0;
}

int exit_status_of(const Json& result) {
  if (result.is_null()) return 0;
  // True counts as the integer 1, which a shell sees as failure.
  if (result.is_boolean()) return result.get<bool>() ? 1 : 0;
  // Only the low eight bits are kept, so 256 ends as 0 and -1 as 255.
  if (result.is_number_integer()) return static_cast<int>(result.get<std::int64_t>() & 0xFF);
  log_line(text_form(result));
  return 1;
}

int main_cli(const std::vector<std::string>& words) {
  log_line("start cli tool");
  ParsedCommandLine parsed = parse_command_line(words);
  if (std::holds_alternative<HelpRequested>(parsed)) {
    print_line(HELP);
    return 0;
  }
  if (auto* err = std::get_if<UsageError>(&parsed)) {
    log_line(USAGE);
    log_line("quorvane-tool: error: " + err->message);
    return 2;
  }
  const CommandLine& line = std::get<CommandLine>(parsed);

  Json args;
  try {
    // Runs before the command is looked at, so bad text also stops `daemon`, although the loop is
    // not given the arguments.
    args = parse_argdict(line.json);
  } catch (const std::exception& e) {
    log_line(std::string("[quorvane-tool] Invalid --json: ") + e.what());
    log_line(R"(ex) --json '{"input":"test.pdf"}')");
    log_line("ex) --json 'input=test.pdf,foo=bar'");
    return 2;
  }

  if (line.cmd == "test_cmd" || line.cmd == "dev" || line.cmd == "echo") {
    return dev_test_cmd(args);
  }
  if (line.cmd == "daemon") {
    daemon_loop(runner());
    return 0;
  }
  Json result;
  try {
    result = runner().run(line.cmd, args);
  } catch (const std::exception& e) {
    log_line(std::string("[quorvane-tool] run() raised: ") + e.what());
    return 1;
  }
  return exit_status_of(result);
}

}  // namespace quorvane
