/*
 * Splits content stream bytes into a flat list of instructions, each an operator with its operands
 * or a whole inline image. Parser::run() pulls tokens from next(), gathers operands until a
 * keyword arrives, and leaves arrays and dictionaries to the recursive container(). All readers
 * share pos_ and must leave it just behind what they consumed. Inline image data is not made of
 * tokens, so inline_image() tries a known length first and then searches for a believable EI. The
 * free functions fetch the bytes of a stream or page, choose between throwing and an empty result,
 * and compare parsed lists.
 */
#include "quorvane_tool/pdf/content_parser.hpp"

#include <atomic>
#include <cstdint>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

#include "quorvane_tool/pdf/char_class.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"

namespace quorvane::pdf {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The PDF number grammar: optional sign, digits with at most one point, at
// least one digit. `is_real` tells whether a point was seen.
bool is_number_word(std::string_view w, bool& is_real) {
  // "-.5" and "4." are reals; "+." fails for want of a digit, "1.2.3" at its second point and
  // "1-2" at the inner sign.
  std::size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
  std::size_t digits = 0;
  is_real = false;
  for (; i < w.size(); ++i) {
    if (is_digit(w[i])) {
      ++digits;
    } else if (w[i] == '.' && !is_real) {
      is_real = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

QPDFObjectHandle number_object(std::string_view w, bool is_real) {
  if (!is_real) {
    std::string_view digits = w;
    // from_chars accepts a leading minus but no plus, so the plus is dropped first: "+5" becomes
    // the integer 5.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    long long v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) return QPDFObjectHandle::newInteger(v);
    // Beyond the integer range: kept as written, as a real.
  }
  // The text is passed on instead of a double, so "0.10" keeps its digits. An integer such as
  // 99999999999999999999, which overflows long long, also ends up here.
  return QPDFObjectHandle::newReal(std::string(w));
}

// An operator word as content holds them: at most three letters, digits or
// quote and star characters ("q", "BDC", "T*", "'", "d0").
bool is_operator_shape(std::string_view w) {
  // This tests the shape and not a list of operators, so "abc" passes. It serves
  // plausible_after(); next() accepts longer words as keywords too.
  if (w.empty() || w.size() > 3) return false;
  for (char c : w) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '*' || c == '\'' ||
                    c == '"';
    if (!ok) return false;
  }
  return true;
}

bool is_printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Holds a view of the bytes, not a copy, so they must outlive the parser. pos_ moves forward only,
// so one parser serves for one run().
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s), n_(s.size()) {}

  std::vector<Instruction> run() {
    std::vector<Instruction> out;
    // About one instruction per dozen bytes in real content; a guess that
    // saves most of the list's regrowth.
    out.reserve(n_ / 12 + 1);
    // Operands gather here and move into an exactly sized vector, one
    // allocation per instruction.
    std::vector<QPDFObjectHandle> operands;
    operands.reserve(16);
    for (;;) {
      // For "1 0 0 RG" three object tokens are gathered, then the keyword RG takes them as its
      // operands and leaves the list empty for the next operator.
      Token t = next();
      switch (t.kind) {
        case Kind::kEnd:
          if (!operands.empty()) fail("operands without an operator at the end", t.at);
          return out;
        case Kind::kObject:
          operands.push_back(std::move(t.obj));
          break;
        case Kind::kArrayOpen:
        case Kind::kDictOpen:
          operands.push_back(container(t, 1));
          break;
        case Kind::kArrayClose:
          // fail() does not return, so this case and the next need no break.
          fail("']' closes no array", t.at);
        case Kind::kDictClose:
          fail("'>>' closes no dictionary", t.at);
        case Kind::kKeyword:
          // The bytes after an image's ID must not go through next(), so BI is handled here, and
          // inline_image() moves pos_ past the closing EI before the loop goes on.
          if (t.word == "BI") {
            if (!operands.empty()) fail("operands before an inline image", t.at);
            Instruction ins;
            ins.op = std::string(kInlineImageOperator);
            ins.image = inline_image(t.at);
            out.push_back(std::move(ins));
          } else {
            Instruction ins;
            ins.operands.reserve(operands.size());
            std::move(operands.begin(), operands.end(), std::back_inserter(ins.operands));
            // clear() keeps the capacity, so the gathering buffer is reused by the next
            // instruction.
            operands.clear();
            ins.op = std::string(t.word);
            out.push_back(std::move(ins));
          }
          break;
      }
    }
  }

 private:
  enum class Kind { kEnd, kObject, kKeyword, kArrayOpen, kArrayClose, kDictOpen, kDictClose };
  // `at` is the offset of the token's first byte, used in error messages. `obj` is set for kObject
  // and `word` for kKeyword; `word` points into the content bytes.
  struct Token {
    Kind kind = Kind::kEnd;
    std::size_t at = 0;
    QPDFObjectHandle obj;
    std::string_view word;
  };

  [[noreturn]] static void fail(const char* what, std::size_t at) { throw ContentSyntaxError(what, at); }

  // A comment stops before its line end, which the next round skips as white space. A '%' inside a
  // string does not get here, because the string readers consume those bytes themselves.
  void skip_space() {
    while (pos_ < n_) {
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (is_pdf_white(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < n_ && s_[pos_] != '\r' && s_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  Token next() {
    skip_space();
    Token t;
    t.at = pos_;
    // At the end of the bytes the default kind, kEnd, is returned, and further calls return it
    // again.
    if (pos_ >= n_) return t;
    const char c = s_[pos_];
    switch (c) {
      case '(':
        t.kind = Kind::kObject;
        t.obj = QPDFObjectHandle::newString(literal_string());
        return t;
      case '<':
        // "<<" must be tested before the hexadecimal string, as both start with the same byte.
        if (pos_ + 1 < n_ && s_[pos_ + 1] == '<') {
          pos_ += 2;
          t.kind = Kind::kDictOpen;
          return t;
        }
        t.kind = Kind::kObject;
        t.obj = QPDFObjectHandle::newString(hex_string());
        return t;
      case '>':
        if (pos_ + 1 < n_ && s_[pos_ + 1] == '>') {
          pos_ += 2;
          t.kind = Kind::kDictClose;
          return t;
        }
        fail("'>' outside a hexadecimal string", pos_);
      case '[':
        ++pos_;
        t.kind = Kind::kArrayOpen;
        return t;
      case ']':
        ++pos_;
        t.kind = Kind::kArrayClose;
        return t;
      case '{':
      case '}':
        fail("braces are no content syntax", pos_);
      case ')':
        fail("')' closes no string", pos_);
      case '/':
        t.kind = Kind::kObject;
        t.obj = name_object();
        return t;
      default:
        break;
    }
    // The cases above and skip_space() deal with all ten delimiters, so the byte at pos_ is
    // regular and the word has at least one byte. This guarantees progress.
    std::size_t j = pos_ + 1;
    while (j < n_ && is_pdf_regular(static_cast<unsigned char>(s_[j]))) ++j;
    const std::string_view w = s_.substr(pos_, j - pos_);
    pos_ = j;
    bool is_real = false;
    if (is_number_word(w, is_real)) {
      t.kind = Kind::kObject;
      t.obj = number_object(w, is_real);
    } else if (w == "true" || w == "false") {
      t.kind = Kind::kObject;
      t.obj = QPDFObjectHandle::newBool(w == "true");
    } else if (w == "null") {
      t.kind = Kind::kObject;
      t.obj = QPDFObjectHandle::newNull();
    } else {
      // Whatever is no number, boolean or null counts as an operator, even a malformed number such
      // as "1.2.3".
      t.kind = Kind::kKeyword;
      t.word = w;
    }
    return t;
  }

  std::string literal_string() {
    const std::size_t start = pos_;
    ++pos_;
    // Counts open parentheses. Balanced inner ones belong to the text, so "(a(b)c)" yields a(b)c,
    // and the closing one that brings the count to zero ends the string.
    int depth = 1;
    std::string out;
    while (pos_ < n_) {
      const char c = s_[pos_++];
      if (c == '\\') {
        // A backslash as the very last byte leaves the loop and is reported as an unterminated
        // string.
        if (pos_ >= n_) break;
        const char e = s_[pos_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case '\r':  // a line continuation
            if (pos_ < n_ && s_[pos_] == '\n') ++pos_;
            break;
          case '\n':
            break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // Reads up to two more octal digits: "\053" gives byte 43, and "\0053" gives byte 5
              // followed by the character 3. Three digits can exceed a byte, so the mask below
              // turns "\777" (511) into 255.
              for (int k = 0; k < 2 && pos_ < n_ && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k) {
                v = v * 8 + (s_[pos_++] - '0');
              }
              out += static_cast<char>(v & 0xFF);
            } else {
              out += e;  // "\(", "\)", "\\", and a backslash that escapes nothing
            }
        }
      } else if (c == '(') {
        ++depth;
        out += c;
      } else if (c == ')') {
        if (--depth == 0) return out;
        out += c;
      } else if (c == '\r') {
        // An end of line inside a string reads as one line feed.
        out += '\n';
        if (pos_ < n_ && s_[pos_] == '\n') ++pos_;
      } else {
        out += c;
      }
    }
    fail("unterminated string", start);
  }

  std::string hex_string() {
    const std::size_t start = pos_;
    ++pos_;
    std::string out;
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting.
    int high = -1;
    while (pos_ < n_) {
      const char c = s_[pos_++];
      if (c == '>') {
        // A missing last digit counts as zero, so "<901FA>" gives the bytes 90 1F A0.
        if (high >= 0) out += static_cast<char>(high << 4);
        return out;
      }
      if (is_pdf_white(static_cast<unsigned char>(c))) continue;
      const int v = hex_digit_value(c);
      // pos_ has already passed the digit, hence the minus one in the reported offset.
      if (v < 0) fail("bad digit in a hexadecimal string", pos_ - 1);
      if (high < 0) {
        high = v;
      } else {
        out += static_cast<char>((high << 4) | v);
        high = -1;
      }
    }
    fail("unterminated hexadecimal string", start);
  }

  QPDFObjectHandle name_object() {
    std::size_t j = pos_ + 1;
    while (j < n_ && is_pdf_regular(static_cast<unsigned char>(s_[j]))) ++j;
    std::string name = "/";
    for (std::size_t i = pos_ + 1; i < j; ++i) {
      // An escape must lie wholly inside the token: "/A#42" becomes /AB, while "/A#4" keeps its
      // '#'. The end j was found on the raw bytes, so an escaped delimiter such as #2F becomes
      // part of the name and does not end it.
      if (s_[i] == '#' && i + 2 < j && hex_digit_value(s_[i + 1]) >= 0 && hex_digit_value(s_[i + 2]) >= 0) {
        const int byte = (hex_digit_value(s_[i + 1]) << 4) | hex_digit_value(s_[i + 2]);
        // No name may hold one, and QPDF cannot write one back.
        if (byte == 0) fail("name with a null byte (#00)", i);
        name += static_cast<char>(byte);
        i += 2;
      } else {
        name += s_[i];
      }
    }
    pos_ = j;
    return QPDFObjectHandle::newName(name);
  }

  // The array or dictionary that `open` starts, read to its end.
  QPDFObjectHandle container(const Token& open, int depth) {
    // Checked before reading on, so hostile or broken nesting cannot drive the recursion past
    // kMaxContentNesting levels. The outermost container has depth 1.
    if (depth > kMaxContentNesting) fail("arrays and dictionaries nested too deep", open.at);
    if (open.kind == Kind::kArrayOpen) {
      std::vector<QPDFObjectHandle> items;
      for (;;) {
        Token t = next();
        switch (t.kind) {
          case Kind::kEnd: fail("unterminated array", open.at);
          case Kind::kObject: items.push_back(std::move(t.obj)); break;
          case Kind::kArrayOpen:
          case Kind::kDictOpen: items.push_back(container(t, depth + 1)); break;
          case Kind::kArrayClose: return QPDFObjectHandle::newArray(items);
          case Kind::kDictClose: fail("'>>' inside an array", t.at);
          case Kind::kKeyword: fail("operator inside an array", t.at);
        }
      }
    }
    // A repeated key keeps its last value, and the map sorts the keys, so their order in the
    // content is not preserved.
    std::map<std::string, QPDFObjectHandle> entries;
    for (;;) {
      Token key = next();
      // The closing mark is accepted where a key would stand. After a key it reaches
      // value_after_key(), which rejects it.
      if (key.kind == Kind::kDictClose) return QPDFObjectHandle::newDictionary(entries);
      if (key.kind == Kind::kEnd) fail("unterminated dictionary", open.at);
      if (key.kind != Kind::kObject || !key.obj.isName()) fail("dictionary key is no name", key.at);
      entries[key.obj.getName()] = value_after_key(depth, open.at);
    }
  }

  // The value behind a dictionary key (of a dictionary or an inline image).
  QPDFObjectHandle value_after_key(int depth, std::size_t open_at) {
    Token v = next();
    switch (v.kind) {
      case Kind::kObject: return std::move(v.obj);
      case Kind::kArrayOpen:
      case Kind::kDictOpen: return container(v, depth + 1);
      case Kind::kEnd: fail("unterminated dictionary", open_at);
      default: fail("dictionary key without a value", v.at);
    }
  }

  // Whether the bytes from `p` read like content: eight tokens of printable
  // text that a content stream can hold, or the start of another inline
  // image ("BI") before them. Only what the content writer keeps counts:
  // comments are skipped, a whole array or dictionary is one token (a
  // dictionary's null entries are not written back), and a name may hold any
  // byte (the writer escapes it). So an image that ends here also ends here
  // in the rewritten content.
  bool plausible_after(std::size_t p) const {
    int tokens = 0;
    int depth = 0;  // of arrays and dictionaries
    // Tokens inside an open array or dictionary do not raise the count, so the second limit bounds
    // the work for one that never closes. Reaching either limit counts as plausible.
    for (int scanned = 0; tokens < 8 && scanned < 4096; ++scanned) {
      while (p < n_ && is_pdf_white(static_cast<unsigned char>(s_[p]))) ++p;
      // Running out of bytes between tokens is fine, since an image may be the last thing in the
      // content.
      if (p >= n_) return true;
      const unsigned char c = static_cast<unsigned char>(s_[p]);
      if (c == '%') {
        while (p < n_ && s_[p] != '\r' && s_[p] != '\n') ++p;
        continue;
      }
      if (!is_printable_ascii(c)) return false;
      bool closes = false;
      if (c == '(') {
        int nesting = 0;
        for (; p < n_; ++p) {
          if (s_[p] == '\\') {
            // Together with the loop's own step this passes over the escaped byte, so "\)" does
            // not close the string.
            ++p;
          } else if (s_[p] == '(') {
            ++nesting;
          } else if (s_[p] == ')' && --nesting == 0) {
            break;
          }
        }
        if (p >= n_) return false;
        ++p;
      } else if (c == '<' && p + 1 < n_ && s_[p + 1] == '<') {
        p += 2;
        ++depth;
      } else if (c == '<') {
        for (++p; p < n_ && s_[p] != '>'; ++p) {
          if (hex_digit_value(s_[p]) < 0 && !is_pdf_white(static_cast<unsigned char>(s_[p]))) return false;
        }
        if (p >= n_) return false;
        ++p;
      } else if (c == '>') {
        if (p + 1 >= n_ || s_[p + 1] != '>') return false;
        p += 2;
        closes = true;
      } else if (c == '[') {
        ++p;
        ++depth;
      } else if (c == ']') {
        ++p;
        closes = true;
      } else if (c == ')' || c == '{' || c == '}') {
        return false;
      } else {
        // A name's slash is a delimiter and would stop the scan at once, so the scan starts behind
        // it.
        const std::size_t start = c == '/' ? p + 1 : p;
        std::size_t j = start;
        while (j < n_ && is_pdf_regular(static_cast<unsigned char>(s_[j]))) {
          if (c != '/' && !is_printable_ascii(static_cast<unsigned char>(s_[j]))) return false;
          ++j;
        }
        const std::string_view w = s_.substr(start, j - start);
        bool is_real = false;
        if (c != '/' && !is_number_word(w, is_real) && w != "true" && w != "false" && w != "null" &&
            !is_operator_shape(w)) {
          return false;
        }
        // The data of a following image is binary and would fail the printable test, so the check
        // stops with success before it gets there.
        if (c != '/' && depth == 0 && w == "BI") return true;
        p = j;
      }
      if (closes && depth > 0) --depth;
      // A container counts once, when its end brings the depth back to zero. In "[1 2] TJ" the two
      // numbers add nothing, the ']' makes one token and TJ the second.
      if (depth == 0) ++tokens;
    }
    return true;
  }

  InlineImage inline_image(std::size_t bi_at) {
    std::map<std::string, QPDFObjectHandle> entries;
    for (;;) {
      Token key = next();
      if (key.kind == Kind::kEnd) fail("inline image without ID", bi_at);
      if (key.kind == Kind::kKeyword) {
        if (key.word == "ID") break;
        fail("operator inside an inline image dictionary", key.at);
      }
      if (key.kind != Kind::kObject || !key.obj.isName()) fail("inline image key is no name", key.at);
      Token v = next();
      if (v.kind == Kind::kKeyword) fail("inline image key without a value", key.at);
      if (v.kind == Kind::kEnd) fail("inline image without ID", bi_at);
      if (v.kind == Kind::kObject) {
        entries[key.obj.getName()] = std::move(v.obj);
      } else if (v.kind == Kind::kArrayOpen || v.kind == Kind::kDictOpen) {
        entries[key.obj.getName()] = container(v, 1);
      } else {
        fail("inline image key without a value", key.at);
      }
    }
    InlineImage image;
    image.dict = QPDFObjectHandle::newDictionary(entries);
    // One white-space byte separates ID from the data. Any further one may already be image data
    // and is kept.
    if (pos_ < n_ && is_pdf_white(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    const std::size_t start = pos_;

    // "EI" must stand as a whole word: the end of the bytes, white space or a delimiter has to
    // follow, so "EIx" does not match. `at` must not lie beyond the end, or compare() throws.
    auto ends_at = [&](std::size_t at) {
      return s_.compare(at, 2, "EI") == 0 &&
             (at + 2 == n_ || !is_pdf_regular(static_cast<unsigned char>(s_[at + 2])));
    };
    // A known length lets the data contain the bytes "EI" without ending early. The length may
    // still be wrong, so it counts only if it fits in the remaining bytes and EI follows after
    // optional white space; otherwise the search below decides.
    if (auto length = inline_image_length(image.dict); length && *length <= n_ - start) {
      std::size_t q = start + *length;
      while (q < n_ && is_pdf_white(static_cast<unsigned char>(s_[q]))) ++q;
      if (q + 2 <= n_ && ends_at(q)) {
        image.data.assign(s_.substr(start, *length));
        pos_ = q + 2;
        return image;
      }
    }
    for (std::size_t from = start; from < n_;) {
      const std::size_t at = s_.find("EI", from);
      if (at == std::string_view::npos) break;
      // Image data can contain "EI" by chance, so white space must precede it and believable
      // content must follow. The costly look ahead comes last.
      if (at > 0 && is_pdf_white(static_cast<unsigned char>(s_[at - 1])) && ends_at(at) && plausible_after(at + 2)) {
        // The white-space byte before EI is a separator and not data. When EI comes right at the
        // start, that byte is the one already skipped after ID, so the data is empty and the end
        // must not fall before the start.
        const std::size_t end = at > start ? at - 1 : start;
        image.data.assign(s_.substr(start, end - start));
        pos_ = at + 2;
        return image;
      }
      from = at + 1;
    }
    fail("inline image without EI", bi_at);
  }

  std::string_view s_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

std::string unparsed(QPDFObjectHandle obj) { return obj.unparseBinary(); }

}  // namespace

// Gives the byte count of the image data where the dictionary alone settles it, and nothing
// otherwise, which sends inline_image() to its search for EI. A stated length wins over a computed
// one, whatever the filter.
std::optional<std::size_t> inline_image_length(QPDFObjectHandle dict) {
  // The abbreviated key wins when both are present. A key missing in both forms reads as null and
  // fails the type tests below.
  auto get = [&](const char* abbreviation, const char* full) {
    if (dict.hasKey(abbreviation)) return dict.getKey(abbreviation);
    return dict.getKey(full);
  };
  QPDFObjectHandle length = get("/L", "/Length");
  if (length.isInteger() && length.getIntValue() >= 0) return static_cast<std::size_t>(length.getIntValue());
  QPDFObjectHandle filter = get("/F", "/Filter");
  // Filtered data has no length that follows from the image size. A null filter or an empty array
  // means unfiltered.
  if (!filter.isNull() && !(filter.isArray() && filter.getArrayNItems() == 0)) return std::nullopt;
  QPDFObjectHandle w = get("/W", "/Width");
  QPDFObjectHandle h = get("/H", "/Height");
  if (!w.isInteger() || !h.isInteger()) return std::nullopt;
  const long long width = w.getIntValue();
  const long long height = h.getIntValue();
  // These bounds keep the product below in range: at most 2^24 pixels of 4 components at 16 bits
  // make 2^27 bytes a row, and 2^24 rows make 2^51.
  if (width < 0 || height < 0 || width > (1LL << 24) || height > (1LL << 24)) return std::nullopt;
  long long bits = 0;
  long long components = 0;
  QPDFObjectHandle mask = get("/IM", "/ImageMask");
  // A mask has one bit per pixel, so its colour space and bit depth are not looked at.
  if (mask.isBool() && mask.getBoolValue()) {
    bits = 1;
    components = 1;
  } else {
    QPDFObjectHandle bpc = get("/BPC", "/BitsPerComponent");
    if (!bpc.isInteger()) return std::nullopt;
    bits = bpc.getIntValue();
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return std::nullopt;
    QPDFObjectHandle cs = get("/CS", "/ColorSpace");
    if (cs.isName()) {
      const std::string n = cs.getName();
      if (n == "/G" || n == "/DeviceGray") components = 1;
      else if (n == "/RGB" || n == "/DeviceRGB") components = 3;
      else if (n == "/CMYK" || n == "/DeviceCMYK") components = 4;
      else return std::nullopt;  // a resource name: its size is not known here
    } else if (cs.isArray() && cs.getArrayNItems() > 0 && cs.getArrayItem(0).isName() &&
               (cs.getArrayItem(0).getName() == "/I" || cs.getArrayItem(0).getName() == "/Indexed")) {
      // Indexed data holds one index per pixel, whatever the base colour space.
      components = 1;
    } else {
      return std::nullopt;
    }
  }
  // Rows are padded to whole bytes. A mask 10 pixels wide needs (10 + 7) / 8 = 2 bytes a row, so 5
  // rows take 10 bytes, not the 7 that 50 packed bits would fill.
  const long long row = (width * components * bits + 7) / 8;
  return static_cast<std::size_t>(row * height);
}

ContentSyntaxError::ContentSyntaxError(const std::string& message, std::size_t offset)
    : PdfError("content syntax error at byte " + std::to_string(offset) + ": " + message, "PdfParsingError"),
      offset_(offset) {}

namespace {
std::atomic<std::uint64_t> g_parses{0};
}  // namespace

// Relaxed order is enough, because the counter guards no other data.
std::uint64_t content_parse_count() { return g_parses.load(std::memory_order_relaxed); }

std::vector<Instruction> parse_content(std::string_view bytes) {
  // Counted before parsing, so input that fails with a syntax error is included.
  g_parses.fetch_add(1, std::memory_order_relaxed);
  return Parser(bytes).run();
}

// An error discards the instructions read before it too, so the result is never a partial list,
// and a failure looks the same as empty content.
std::vector<Instruction> parse_content_or_empty(std::string_view bytes) {
  try {
    return parse_content(bytes);
  } catch (const std::exception&) {
    return {};
  }
}

std::string owner_content_bytes(QPDFObjectHandle owner, std::size_t max_bytes) {
  if (owner.isStream()) return read_stream_data(owner, max_bytes);
  if (!owner.isDictionary()) throw RuntimeError("content owner is neither a stream nor a page");
  QPDFObjectHandle contents = owner.getKey("/Contents");
  std::string out;
  auto add = [&](QPDFObjectHandle stream) {
    if (!stream.isStream()) throw RuntimeError("page content is not a stream");
    // This test also keeps the subtraction below from wrapping around. With a limit of 100 and 40
    // bytes gathered, the next stream is read with a limit of 59, which leaves one byte for the
    // line feed.
    if (out.size() >= max_bytes) throw LimitError("content over the limit of " + std::to_string(max_bytes) + " bytes");
    out += read_stream_data(stream, max_bytes - out.size() - 1);
    // Separates the streams of a page, so that a "q" ending one and a "Q" starting the next do not
    // merge into the word "qQ".
    out += '\n';
  };
  // A page without /Contents is valid and gives an empty string.
  if (contents.isNull()) return out;
  if (contents.isArray()) {
    const int n = contents.getArrayNItems();
    for (int i = 0; i < n; ++i) add(contents.getArrayItem(i));
  } else {
    add(contents);
  }
  return out;
}

// Without kThrow, failures in fetching the bytes, such as a wrong owner type or an exceeded limit,
// are swallowed along with syntax errors.
std::vector<Instruction> content_instructions(QPDFObjectHandle owner, ParseErrors errors, std::size_t max_bytes) {
  if (errors == ParseErrors::kThrow) return parse_content(owner_content_bytes(owner, max_bytes));
  try {
    return parse_content(owner_content_bytes(owner, max_bytes));
  } catch (const std::exception&) {
    return {};
  }
}

bool same_instructions(const std::vector<Instruction>& a, const std::vector<Instruction>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Instruction& x = a[i];
    const Instruction& y = b[i];
    // Equal operand counts and equal image presence are settled first, because the code below
    // indexes and dereferences y on the strength of x.
    if (x.op != y.op || x.operands.size() != y.operands.size() || x.is_inline_image() != y.is_inline_image()) {
      return false;
    }
    for (std::size_t k = 0; k < x.operands.size(); ++k) {
      // Operands are compared in written form, so the reals "1.0" and "1.00" differ, while "+1"
      // and "1" were both parsed to the same integer and match.
      if (unparsed(x.operands[k]) != unparsed(y.operands[k])) return false;
    }
    if (x.image && (x.image->data != y.image->data || unparsed(x.image->dict) != unparsed(y.image->dict))) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvane::pdf
