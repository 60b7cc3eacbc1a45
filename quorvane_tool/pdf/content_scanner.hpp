#pragma once
// The fast content-stream scanner (the path extraction's tokenizer).
//
// Use this scanner to read geometry out of content streams (operators and
// numbers only, at memory bandwidth, with no allocation per token). Use
// content_parser.hpp (`parse_content`) when the operands must survive as PDF
// objects: strings, names, arrays, dictionaries and inline images kept, for
// content that is rewritten and written back.
//
// A minimal lexer: it cuts the text of a PDF content stream exactly where the
// PDF syntax puts token boundaries (white space, delimiters, comments, literal
// and hexadecimal strings, names, numbers, dictionary delimiters, inline
// images) and keeps nothing of strings, comments and inline images, so that
// bytes inside them never pass for operators or numbers. It decodes nothing,
// builds no arrays and does not check operator names. It has no error path:
// every text yields tokens.
//
// The text holds one character per content byte (ISO 8859-1), so the scanner
// works on bytes. It is a single forward pass with no backtracking, so text of
// tens of megabytes on one line costs time linear in its length.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quorvane_tool/pdf/char_class.hpp"
#include "quorvane_tool/pdf/number.hpp"

namespace quorvane::pdf {

enum class TokenKind : std::uint8_t {
  num,   // a word that reads as a number; value in `num`
  name,  // "/" and the regular characters behind it; `text` without the slash, may be empty
  op,    // any other word, or one of "[", "]", "{", "}", "<<", ">>"; `text` is the word
  str,   // a literal or hexadecimal string; no value
};

struct Token {
  TokenKind kind = TokenKind::op;
  // Value of a `num` token (integers and reals alike: 3 gives 3.0).
  double num = 0.0;
  // Text of a `name` or `op` token, as written (no "#xx" decoding). It views
  // the scanned text, which must outlive the token.
  std::string_view text;
};

// Reads the tokens of `text` one at a time, in text order.
class ContentScanner {
 public:
  // `text` is borrowed and must outlive the scanner and its tokens.
  explicit ContentScanner(std::string_view text) : s_(text) {}
  // Fills `tok` with the next token; false at the end of the tokens.
  bool next(Token& tok);
  // Like next() but leaves the number of a `num` token unread (for counting).
  bool skip();

 private:
  template <bool kRead>
  bool advance(Token* tok);

  std::string_view s_;
  std::size_t pos_ = 0;
  bool ended_ = false;  // set by "BI" with no whole-word "ID" behind it
};

// The whole token list of `s` (views into `s`).
std::vector<Token> tokenize_content(std::string_view s);

// Number of tokens tokenize_content(s) returns, without building them.
std::size_t count_content_tokens(std::string_view s);

}  // namespace quorvane::pdf
