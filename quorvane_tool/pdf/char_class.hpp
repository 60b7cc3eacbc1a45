#pragma once
// The byte classes of PDF syntax, shared by the content readers.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::pdf {

// White space: space, tab, CR, LF, form feed and NUL. Only CR and LF end a
// comment.
inline constexpr std::string_view _PDF_WS{" \t\r\n\f\0", 6};
// The ten delimiter characters.
inline constexpr std::string_view _PDF_DELIM{"()<>[]{}/%"};

enum CharClass : std::uint8_t { kRegular = 0, kWhite = 1, kDelim = 2 };

namespace detail {
constexpr std::array<std::uint8_t, 256> make_char_classes() {
  std::array<std::uint8_t, 256> t{};
  for (char c : _PDF_WS) t[static_cast<unsigned char>(c)] = kWhite;
  for (char c : _PDF_DELIM) t[static_cast<unsigned char>(c)] = kDelim;
  return t;
}
}  // namespace detail

inline constexpr std::array<std::uint8_t, 256> kCharClass = detail::make_char_classes();

inline bool is_pdf_regular(unsigned char c) { return kCharClass[c] == kRegular; }
inline bool is_pdf_white(unsigned char c) { return kCharClass[c] == kWhite; }
inline bool is_pdf_delimiter(unsigned char c) { return kCharClass[c] == kDelim; }

// The value of a hexadecimal digit (either case), -1 for any other byte.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name token's text (no slash) with its "#xx" escapes decoded; a '#' not
// followed by two hexadecimal digits stays as it is.
inline std::string decoded_name_text(std::string_view raw) {
  if (raw.find('#') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '#' && i + 2 < raw.size()) {
      const int hi = hex_digit_value(raw[i + 1]);
      const int lo = hex_digit_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

}  // namespace quorvane::pdf
