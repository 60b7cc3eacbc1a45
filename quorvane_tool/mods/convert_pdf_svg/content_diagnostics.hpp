#pragma once
// Diagnostic lines of the path extraction: plain lines on standard output
// (never result lines), with text from the PDF made printable.

#include <string_view>

#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::convert_pdf_svg {

inline void print_diagnostic(std::string_view line) { print_line(printable_line(line)); }

}  // namespace quorvane::convert_pdf_svg
