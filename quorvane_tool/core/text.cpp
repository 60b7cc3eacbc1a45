/*
 * Text helpers built around one UTF-8 decoder and its matching encoder. Stripping and quoting walk
 * the text by code point through the decoder, so multi-byte characters are handled whole, and
 * comma splitting strips its pieces the same way. Lower-casing, line cleaning and path normalising
 * work on bytes, which is enough because the characters they look for are ASCII. The functions
 * share no state; strip and split_commas return views into the caller's text, which must outlive
 * them.
 */
#include "quorvane_tool/core/text.hpp"

#include <cstdio>

namespace quorvane {

// The caller must make sure that pos is below s.size(), as the first byte is read unchecked. Each
// path advances pos, so a loop over the text ends even on broken input.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to 0,
  // below 0x80, and is rejected.
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text consumes only its first byte, so a final E2 82 reads
  // as two U+FFFD.
  if (pos + static_cast<std::size_t>(len) > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = byte(pos + static_cast<std::size_t>(k));
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Well-formed bits can still be no character: overlong forms, values past U+10FFFF and
  // surrogates are rejected here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(len);
  return cp;
}

// Does not check cp, so the caller must pass a valid code point. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The byte's value is the code point, so E9 becomes C3 A9; bytes from 0x80 up take two bytes
  // each.
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view strip(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  // Forward scan keeps the code point boundaries; remember the last non-space end.
  std::size_t pos = 0;
  bool seen = false;
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t cp = next_code_point(s, pos);
    if (!is_unicode_space(cp)) {
      if (!seen) begin = start;
      seen = true;
      // Moves past each non-space, so blanks inside the text stay and only those after the last
      // one are cut.
      end = pos;
    }
  }
  // Blank or empty text gives an empty view at the end of s, still within the caller's text.
  if (!seen) return s.substr(s.size());
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t comma = s.find(',', start);
    // When no comma is left, npos as the count takes the rest of the text. After a trailing comma
    // start equals s.size(), which substr allows, so "a," gives "a" and "".
    pieces.push_back(strip(s.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string quote_text(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  // Text holding both kinds of quote is wrapped in single quotes, and its single quotes are
  // escaped below.
  char q = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, q);
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = next_code_point(s, pos);
    char buf[16];
    if (cp == static_cast<char32_t>(q) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      // Covers the remaining ASCII controls, DEL and U+0080 to U+009F, so two hex digits are
      // enough: U+0085 gives \x85.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      append_utf8(out, cp);
    }
  }
  out += q;
  return out;
}

std::string printable_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (s.compare(i, 5, "PYMSG") == 0) {
      // The host takes any line holding this marker for a result line.
      out += "PY_MSG";
      // With the loop's own step this skips the five characters of the marker, whose replacement
      // is already written.
      i += 4;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string normal_path_text(std::string_view path) {
  std::string root;
  if (!path.empty() && path[0] == '/') {
    // POSIX keeps exactly two leading slashes; one or three and more read as one.
    root = (path.size() >= 2 && path[1] == '/' && (path.size() == 2 || path[2] != '/')) ? "//" : "/";
  }
  std::string out = root;
  // The root already ends in a slash, so the first component gets no separator: "//a/./b/" gives
  // "//a/b".
  bool first = true;
  std::size_t pos = 0;
  // Stepping one past the end stops the loop; an empty part, from a doubled or trailing slash, is
  // skipped.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      if (!first) out += '/';
      out += part;
      first = false;
    }
    pos = end + 1;
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace quorvane
