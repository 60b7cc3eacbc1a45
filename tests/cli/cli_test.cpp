/*
 * Checks the two pure steps that come before any command runs: reading the command line and
 * working out the folders the program needs. parse_command_line returns one of three outcomes, a
 * command with its JSON text, a help request or a usage error, so each test first checks which one
 * it holds. The startup layout is computed from values passed in, including the folder check, so
 * nothing depends on the machine.
 */
#include "quorvane_tool/cli.hpp"

#include <gtest/gtest.h>

#include "quorvane_tool/startup.hpp"

namespace quorvane {
namespace {

TEST(CommandLine, Forms) {
  struct Case {
    std::vector<std::string> words;
    const char* cmd;
    const char* json;
  };
  // Without words the defaults apply. A repeated option keeps its last value, and --js is enough
  // to mean --json. In the --j= row the value is the empty text after the sign, so x becomes the
  // command. A negative number may be a value, and after -- even -x is a plain word.
  const Case cases[] = {
      {{}, "test_cmd", "{}"},
      {{"daemon"}, "daemon", "{}"},
      {{"convert", "--json", "a=1"}, "convert", "a=1"},
      {{"--json=a=1", "convert"}, "convert", "a=1"},
      {{"-ja=1"}, "test_cmd", "a=1"},
      {{"-j", "a=1", "-j", "b=2"}, "test_cmd", "b=2"},
      {{"--js", "x"}, "test_cmd", "x"},
      {{"--j=", "x"}, "x", ""},
      {{"-j", "-5"}, "test_cmd", "-5"},
      {{"--", "-x"}, "-x", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto parsed = parse_command_line(c.words);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    EXPECT_EQ(std::get<CommandLine>(parsed).cmd, c.cmd);
    EXPECT_EQ(std::get<CommandLine>(parsed).json, c.json);
  }
}

TEST(CommandLine, HelpAndUsageErrors) {
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_command_line({"-h"})));
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_command_line({"convert", "--he"})));
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  // In the last row --help is not taken as the value of -j, and the missing value is reported
  // before help is considered.
  const Case cases[] = {
      {{"a", "b"}, "unrecognized arguments: b"},
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"--json"}, "argument --json/-j: expected one argument"},
      {{"-j", "--help"}, "argument --json/-j: expected one argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto parsed = parse_command_line(c.words);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    EXPECT_EQ(std::get<UsageError>(parsed).message, c.message);
  }
}

TEST(Startup, LibraryFoldersAndPath) {
  std::vector<std::filesystem::path> existing = {"/opt/qv", "/opt/qv/opencv/lib"};
  // Stands in for the file system: only the two listed folders exist.
  auto is_dir = [&](const std::filesystem::path& p) {
    return std::find(existing.begin(), existing.end(), p) != existing.end();
  };
  StartupLayout layout = compute_startup("/opt/qv/quorvane_tool", "/usr/bin", is_dir);
  EXPECT_EQ(layout.base_dir, "/opt/qv");
  // Both base folders are the same folder: each existing folder twice, in order.
  EXPECT_EQ(layout.library_folders,
            (std::vector<std::filesystem::path>{"/opt/qv", "/opt/qv/opencv/lib", "/opt/qv",
                                                "/opt/qv/opencv/lib"}));
  // The path entries are not filtered by existence: onnxruntime/capi appears here though it is
  // missing from the library folders.
  EXPECT_EQ(layout.path, "/opt/qv:/opt/qv/onnxruntime/capi:/usr/bin");
  // Without a PATH the separator stays, followed by nothing.
  EXPECT_EQ(compute_startup("/opt/qv/quorvane_tool", nullptr, is_dir).path,
            "/opt/qv:/opt/qv/onnxruntime/capi:");
}

}  // namespace
}  // namespace quorvane
