#pragma once
// Human-readable log lines on standard error. Each call writes whole lines
// with one write under a lock, so lines of several threads never interleave.

#include <string_view>

namespace quorvane {

// Writes `text` and a line end.
void log_line(std::string_view text);
// Writes "[tag] text" and a line end.
void log(std::string_view tag, std::string_view text);

}  // namespace quorvane
