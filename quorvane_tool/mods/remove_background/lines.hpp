#pragma once
// The lines a background-removal batch writes.

#include <string>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::remove_background {

// Result and event lines: one whole "PYMSG" line per call, non-ASCII as itself.
void emit(const Json& payload);
void emit_job_result(const Json& res, const std::string& phase = "");
// One diagnostic line on standard error.
void log_diagnostic(const std::string& text);

}  // namespace quorvane::remove_background
