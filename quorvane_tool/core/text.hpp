#pragma once
// Small text helpers shared by the argument readers and the writers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Decodes one UTF-8 sequence at `pos`, advancing it. Invalid bytes decode as
// U+FFFD and advance by one.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// Text that holds one character per byte (ISO 8859-1: content-stream bytes,
// ICC header fields) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// White space as str.isspace() knows it (ASCII blanks, \x1c-\x1f, Unicode spaces).
bool is_unicode_space(char32_t cp);

// Trims Unicode white space at both ends.
std::string_view strip(std::string_view s);

// The pieces of `s` between commas, each stripped; empty pieces are kept
// ("a,,b" gives three, "" gives one), callers drop them where they mean nothing.
std::vector<std::string_view> split_commas(std::string_view s);

// Lower-cases ASCII letters; other characters stay.
std::string ascii_lower(std::string_view s);

// The quoted literal of a text in the literal notation: 'text', or "it's"
// when the text holds a single quote and no double quote.
std::string quote_text(std::string_view s);

// Replaces control characters, line ends and the result-line marker in text
// from outside, so that it prints on one line and never forms a result line.
std::string printable_line(std::string_view s);

// A path text in the platform's normal form, as result lines and messages
// show it: repeated separators and "." components dropped, no trailing
// separator, ".." and letter case kept; the empty text reads ".".
std::string normal_path_text(std::string_view path);

}  // namespace quorvane
