/*
 * Reads a shell command's merged output to end of file before pclose collects its status; rc=-1
 * means popen failed or the command did not exit normally.
 */
#include "tests/support/command_output.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace quorvane::testing {

std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "rc=-1";
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  return out + "\nrc=" + std::to_string(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1);
}

}  // namespace quorvane::testing
