/*
 * Cuts content bytes into tokens with one loop, advance, that resumes at pos_ on each call and
 * leaves pos_ just past the token it returns. next and skip run the same loop, with and without
 * filling a token, so a token list and a count of the same text agree. Strings and inline images
 * are passed over by small helpers that stop at the end of the text, so unterminated input
 * shortens the scan instead of failing.
 */
#include "quorvane_tool/pdf/content_scanner.hpp"

#include <array>
#include <cstring>
#include <string>

namespace quorvane::pdf {

namespace {

constexpr const std::array<std::uint8_t, 256>& kClass = kCharClass;

bool is_regular(unsigned char c) { return is_pdf_regular(c); }
bool is_white(unsigned char c) { return is_pdf_white(c); }

// Word characters of the whole-word "ID" test: ASCII letters and digits, the
// underscore, and the Latin-1 letters and digits.
constexpr std::array<bool, 256> make_word_chars() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  t['_'] = true;
  for (int c : {0xAA, 0xB2, 0xB3, 0xB5, 0xB9, 0xBA, 0xBC, 0xBD, 0xBE}) t[c] = true;
  for (int c = 0xC0; c <= 0xFF; ++c) t[c] = c != 0xD7 && c != 0xF7;
  return t;
}
constexpr std::array<bool, 256> kWordChar = make_word_chars();

// Position just past a literal string that opens at `i`; escapes skip the
// character behind the backslash, so "\)" leaves the depth alone.
std::size_t skip_literal_string(std::string_view s, std::size_t i) {
  // For "(a\)b)" opening at 0, the backslash at 2 moves i to 4, the ")" at 5 brings depth to 0,
  // and 6 is returned.
  int depth = 1;
  ++i;
  const std::size_t n = s.size();
  while (i < n && depth > 0) {
    char c = s[i];
    if (c == '\\') {
      i += 2;
    } else {
      if (c == '(') ++depth;
      else if (c == ')') --depth;
      ++i;
    }
  }
  // A backslash as the last byte moves i to n + 1, so the result is brought back to n.
  return i < n ? i : n;
}

// Position of the first whole-word "ID" at or after `from`, or npos.
std::size_t find_image_id(std::string_view s, std::size_t from) {
  const std::size_t n = s.size();
  std::size_t i = from;
  while (i + 1 < n) {
    std::size_t at = s.find("ID", i);
    if (at == std::string_view::npos) return at;
    // In "/WIDTH 5 ID" the letters inside WIDTH are refused because a W stands before them; the
    // last two are taken.
    bool before_ok = at == 0 || !kWordChar[static_cast<unsigned char>(s[at - 1])];
    bool after_ok = at + 2 >= n || !kWordChar[static_cast<unsigned char>(s[at + 2])];
    if (before_ok && after_ok) return at;
    i = at + 1;
  }
  return std::string_view::npos;
}

// Position just past the first framed "EI" at or after `from` (white space in
// front, white space, a delimiter or the end behind), or the end of the text.
std::size_t find_image_end(std::string_view s, std::size_t from) {
  const std::size_t n = s.size();
  std::size_t i = from;
  while (i < n) {
    std::size_t at = s.find("EI", i);
    if (at == std::string_view::npos) return n;
    bool before_ok = at > 0 && is_white(static_cast<unsigned char>(s[at - 1]));
    bool after_ok = at + 2 >= n || !is_regular(static_cast<unsigned char>(s[at + 2]));
    if (before_ok && after_ok) return at + 2;
    i = at + 2;
  }
  return n;
}

}  // namespace

// With kRead false, tok is null and must not be touched. Numbers are not converted either, which
// leaves the token boundaries as they are.
template <bool kRead>
bool ContentScanner::advance(Token* tok) {
  const std::string_view s = s_;
  const std::size_t n = s.size();
  std::size_t i = pos_;
  while (!ended_ && i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::uint8_t cls = kClass[c];
    if (cls == kWhite) {
      ++i;
      continue;
    }
    if (cls == kDelim) {
      switch (c) {
        case '%':
          while (i < n && s[i] != '\r' && s[i] != '\n') ++i;
          // The comment loop stops on the line end, which the next round passes as white space.
          continue;
        case '(':
          i = skip_literal_string(s, i);
          if constexpr (kRead) *tok = Token{TokenKind::str, 0.0, {}};
          pos_ = i;
          return true;
        case '<':
          if (i + 1 < n && s[i + 1] == '<') {
            if constexpr (kRead) *tok = Token{TokenKind::op, 0.0, s.substr(i, 2)};
            pos_ = i + 2;
            return true;
          } else {
            std::size_t close = s.find('>', i + 1);
            // Without a closing ">" the string takes the rest of the text and still counts as one
            // token.
            i = close == std::string_view::npos ? n : close + 1;
            if constexpr (kRead) *tok = Token{TokenKind::str, 0.0, {}};
            pos_ = i;
            return true;
          }
        case '>':
          if (i + 1 < n && s[i + 1] == '>') {
            if constexpr (kRead) *tok = Token{TokenKind::op, 0.0, s.substr(i, 2)};
            pos_ = i + 2;
            return true;
          }
          ++i;
          continue;
        case '[':
        case ']':
        case '{':
        case '}':
          if constexpr (kRead) *tok = Token{TokenKind::op, 0.0, s.substr(i, 1)};
          pos_ = i + 1;
          return true;
        case '/': {
          std::size_t j = i + 1;
          while (j < n && is_regular(static_cast<unsigned char>(s[j]))) ++j;
          if constexpr (kRead) *tok = Token{TokenKind::name, 0.0, s.substr(i + 1, j - i - 1)};
          pos_ = j;
          return true;
        }
        default:  // ')' outside a string
          ++i;
          continue;
      }
    }
    std::size_t j = i + 1;
    while (j < n && is_regular(static_cast<unsigned char>(s[j]))) ++j;
    const std::string_view word = s.substr(i, j - i);
    if (word == "BI") {
      // Inline image: no token at all, up to and including a framed "EI".
      std::size_t id = find_image_id(s, j);
      if (id == std::string_view::npos) {
        // Without an ID, nothing behind BI can be told from image data, so the scan is over;
        // ended_ keeps later calls at false.
        ended_ = true;
        pos_ = n;
        return false;
      }
      // The search starts right behind ID, so the white space there can also frame the EI of an
      // image without data, as in "BI ID EI".
      i = find_image_end(s, id + 2);
      continue;
    }
    if constexpr (kRead) {
      // A word that is no number becomes an operator unchecked, so true and null arrive as op
      // tokens too.
      if (auto v = read_pdf_number(word)) {
        *tok = Token{TokenKind::num, *v, {}};
      } else {
        *tok = Token{TokenKind::op, 0.0, word};
      }
    }
    pos_ = j;
    return true;
  }
  // Saving i makes further calls return false at once, also after trailing white space or a
  // comment.
  pos_ = i;
  return false;
}

bool ContentScanner::next(Token& tok) { return advance<true>(&tok); }
bool ContentScanner::skip() { return advance<false>(nullptr); }

std::vector<Token> tokenize_content(std::string_view s) {
  std::vector<Token> toks;
  ContentScanner scanner(s);
  Token t;
  while (scanner.next(t)) toks.push_back(t);
  return toks;
}

std::size_t count_content_tokens(std::string_view s) {
  ContentScanner scanner(s);
  std::size_t count = 0;
  while (scanner.skip()) ++count;
  return count;
}

}  // namespace quorvane::pdf
