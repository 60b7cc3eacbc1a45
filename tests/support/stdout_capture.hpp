#pragma once
// What a step prints on standard output, as lines, for tests that call the
// step in process.

#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/result_sink.hpp"

namespace quorvane::testing {

// Runs `fn` with standard output captured; returns the complete lines.
template <typename Fn>
std::vector<std::string> stdout_lines(Fn&& fn) {
  CaptureStream cap;
  {
    StdoutRedirect redirect(cap);
    std::forward<Fn>(fn)();
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = cap.text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(cap.text.substr(start, nl - start));
  }
  return lines;
}

}  // namespace quorvane::testing
