#pragma once
// Human-readable log lines on standard error. Each call writes whole lines
// with one write under a lock, so lines of several threads never interleave.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Writes `text` and a line end.
void log_line(std::string_view text);
// Writes "[tag] text" and a line end.
void log(std::string_view tag, std::string_view text);

// While alive, log lines of every thread are kept here instead of reaching
// standard error (for tests). Captures do not nest.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, line ends included.
  std::string text() const;
  // The logged lines, without their line ends.
  std::vector<std::string> lines() const;

 private:
  friend void log_line(std::string_view text);
  std::string text_;
};

}  // namespace quorvane
