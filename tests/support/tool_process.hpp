#pragma once
// Runs the built quorvane_tool as the host does: words on its command line,
// text on its standard input, its two output streams collected.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::testing {

struct ToolRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; 128 + signal when killed
  // The lines of standard output.
  std::vector<std::string> out_lines() const;
};

// Runs the tool with `words`, feeding `input` and closing standard input.
// `cwd` empty: the current folder. Extra environment entries "K=V" are added.
ToolRun run_tool(const std::vector<std::string>& words, const std::string& input = "",
                 const std::filesystem::path& cwd = {}, const std::vector<std::string>& env = {});

std::filesystem::path tool_path();

}  // namespace quorvane::testing
