#pragma once
// Diagnostic lines of the path extraction: plain lines on standard output
// (never result lines), with text from the PDF made printable.

#include <string>
#include <string_view>

#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::convert_pdf_svg {

inline void print_diagnostic(std::string_view line) { print_line(printable_line(line)); }

// Content-stream text holds one character per byte; this is its UTF-8 form.
inline std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace quorvane::convert_pdf_svg
