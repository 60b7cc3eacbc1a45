/*
 * Turns the text of a command-line argument into a Json value by trying one notation after another
 * until one accepts it. parse_argdict drives the attempts: a file reference is first replaced by
 * the file's content, then strict JSON, LiteralReader, relax_json with a second JSON pass, and the
 * key=value split get their turn. The order matters, since the later forms are looser and keep
 * more as plain text. A reader that fails reports it through an empty optional or a discarded
 * Json, so the next one can start afresh, while an exception ends the attempts.
 */
#include "quorvane_tool/argdict.hpp"

#include <cerrno>
#include <charconv>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/core/regex.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane {

namespace {

// Recursive-descent reader of the literal notation.
class LiteralReader {
 public:
  explicit LiteralReader(std::string_view s) : s_(s) {}

  // Insists that only white space follows the value, so `1 2` is refused although `1` alone would
  // be read.
  std::optional<Json> read_all() {
    auto v = value(0);
    if (!v) return std::nullopt;
    skip_space();
    if (pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  // Bounds the recursion through value, sequence and dict, so deeply nested brackets give nullopt
  // rather than exhausting the stack. The outermost value has depth 0, and depth 200 is still
  // read.
  static constexpr int kMaxDepth = 200;

  void skip_space() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        ++pos_;
      } else if (c == '\\' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') {
        pos_ += 2;
      } else {
        break;
      }
    }
  }

  bool eat(char c) {
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool peek_is(char c) {
    skip_space();
    return pos_ < s_.size() && s_[pos_] == c;
  }

  static bool is_ident(char c) {
    // Bytes from 0x80 up belong to UTF-8 sequences and count as name characters. The cast is
    // needed because char may be signed, which would make them negative.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
  }

  // Picks a reader by the first character after white space. On success pos_ stands just behind
  // the value; on nullopt it has no meaning, as the callers give up too.
  std::optional<Json> value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skip_space();
    if (pos_ >= s_.size()) return std::nullopt;
    char c = s_[pos_];
    if (c == '[') return sequence(depth, '[', ']');
    if (c == '(') return sequence(depth, '(', ')');
    if (c == '{') return dict(depth);
    if (c == '+' || c == '-') {
      // One sign is taken here and number() accepts none in front, so `- 5` reads as -5 and `--5`
      // is refused.
      ++pos_;
      skip_space();
      auto n = number();
      if (!n) return std::nullopt;
      if (c == '-') {
        if (n->is_number_float()) return Json(-n->get<double>());
        // number() gives an unsigned value only above INT64_MAX, which the signed conversion below
        // could not take.
        if (n->is_number_unsigned()) return std::nullopt;
        return Json(-n->get<std::int64_t>());
      }
      return n;
    }
    if ((c >= '0' && c <= '9') || c == '.') return number();
    if (c == '\'' || c == '"') return strings();
    std::size_t start = pos_;
    while (pos_ < s_.size() && is_ident(s_[pos_])) ++pos_;
    std::string_view word = s_.substr(start, pos_ - start);
    if (word == "True") return Json(true);
    if (word == "False") return Json(false);
    if (word == "None") return Json(nullptr);
    // A string prefix (r'..', u'..').
    if ((word == "r" || word == "R" || word == "u" || word == "U") && pos_ < s_.size() &&
        (s_[pos_] == '\'' || s_[pos_] == '"')) {
      // Steps back to the prefix because strings() reads it itself to learn whether backslashes
      // are literal.
      pos_ = start;
      return strings();
    }
    return std::nullopt;
  }

  std::optional<Json> sequence(int depth, char open, char close) {
    ++pos_;  // open
    Json out = Json::array();
    bool had_comma = false;
    while (true) {
      if (eat(close)) break;
      if (!out.empty() && !had_comma) return std::nullopt;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
      // The flag allows a trailing comma and tells `(1,)`, a list of one, from `(1)`, which is
      // just 1. `[1 2]` fails on the next line, as neither a comma nor the bracket follows the
      // item.
      had_comma = eat(',');
      if (!had_comma && !peek_is(close)) return std::nullopt;
    }
    // (x) is x itself; (x,) and () are tuples.
    if (open == '(' && out.size() == 1 && !had_comma) return out[0];
    return out;
  }

  std::optional<Json> dict(int depth) {
    ++pos_;  // {
    Json out = Json::object();
    bool first = true;
    while (true) {
      if (eat('}')) break;
      if (!first && !eat(',')) return std::nullopt;
      // After the first pair a comma is required and may be followed directly by the brace, so
      // `{'a': 1,}` is read and `{,}` is not.
      if (!first && eat('}')) break;
      first = false;
      auto key = value(depth + 1);
      if (!key || !key->is_string()) return std::nullopt;  // a set, or a key JSON cannot hold
      if (!eat(':')) return std::nullopt;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      // A repeated key overwrites the earlier value.
      out[key->get<std::string>()] = std::move(*v);
    }
    return out;
  }

  // Collects the whole run first and judges it afterwards. A sign joins the run only straight
  // after an `e`, so `1e-5` is one token while `1-5` stops after the 1.
  std::optional<Json> number() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && (is_ident(s_[pos_]) || s_[pos_] == '.' ||
                                ((s_[pos_] == '+' || s_[pos_] == '-') && pos_ > start &&
                                 (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E')))) {
      ++pos_;
    }
    std::string text(s_.substr(start, pos_ - start));
    std::string lower = ascii_lower(text);
    int base = 10;
    if (lower.size() > 2 && lower[0] == '0' && (lower[1] == 'x' || lower[1] == 'o' || lower[1] == 'b')) {
      base = lower[1] == 'x' ? 16 : lower[1] == 'o' ? 8 : 2;
      std::string digits;
      for (std::size_t i = 2; i < lower.size(); ++i) {
        if (lower[i] != '_') digits += lower[i];
      }
      std::uint64_t n = 0;
      auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
      // The conversion must use up the digits: `0b12` stops at the 2 and is refused, and `0x_`
      // leaves no digits once the underscore is dropped.
      if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size()) {
        return std::nullopt;
      }
      return n <= static_cast<std::uint64_t>(INT64_MAX) ? Json(static_cast<std::int64_t>(n))
                                                        : Json(n);
    }
    // Only digits, '_', '.', an exponent and its sign: a letter makes a name
    // (or a complex number), which the notation does not take.
    if (lower.find_first_not_of("0123456789_.e+-") != std::string::npos) return std::nullopt;
    bool is_float = lower.find_first_of(".e") != std::string::npos;
    if (is_float) {
      auto d = parse_number_text(text);
      if (!d) return std::nullopt;
      return Json(*d);
    }
    // Decimal integers: no leading zeros except zero itself.
    std::string digits;
    for (char c : text) {
      if (c != '_') digits += c;
    }
    // `007` is refused, but `0` and `00` pass as zero.
    if (digits.size() > 1 && digits[0] == '0' && digits.find_first_not_of('0') != std::string::npos) {
      return std::nullopt;
    }
    // A decimal beyond the int64_t range gives nullopt here, so the literal fails instead of
    // losing digits.
    auto n = parse_int_text(text);
    if (!n) return std::nullopt;
    return Json(*n);
  }

  // One or more adjacent string literals, concatenated.
  std::optional<Json> strings() {
    std::string out;
    bool any = false;
    while (true) {
      skip_space();
      std::size_t save = pos_;
      bool raw = false;
      if (pos_ < s_.size() && (s_[pos_] == 'r' || s_[pos_] == 'R' || s_[pos_] == 'u' ||
                               s_[pos_] == 'U')) {
        raw = s_[pos_] == 'r' || s_[pos_] == 'R';
        ++pos_;
      }
      if (pos_ >= s_.size() || (s_[pos_] != '\'' && s_[pos_] != '"')) {
        // A prefix letter with no quote behind it is not part of the text, so the position is put
        // back and the run of literals ends.
        pos_ = save;
        break;
      }
      if (!string_literal(out, raw)) return std::nullopt;
      any = true;
    }
    if (!any) return std::nullopt;
    return Json(out);
  }

  bool string_literal(std::string& out, bool raw) {
    char q = s_[pos_];
    bool triple = s_.substr(pos_, 3) == std::string(3, q);
    pos_ += triple ? 3 : 1;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // Inside triple quotes, one or two quotes in a row are content; only three close the text.
      if (c == q && (!triple || s_.substr(pos_, 3) == std::string(3, q))) {
        pos_ += triple ? 3 : 1;
        return true;
      }
      if (c == '\n' && !triple) return false;
      if (c == '\\' && pos_ + 1 < s_.size()) {
        if (raw) {
          // Raw text keeps the backslash and takes the next character with it, so an escaped quote
          // does not end the text and its backslash stays in the result.
          out += c;
          out += s_[pos_ + 1];
          pos_ += 2;
          continue;
        }
        if (!escape(out)) return false;
        continue;
      }
      out += c;
      ++pos_;
    }
    return false;
  }

  // Expects pos_ on a backslash with a character behind it, and moves past both before decoding.
  // Returning false fails the whole literal.
  bool escape(std::string& out) {
    char e = s_[pos_ + 1];
    pos_ += 2;
    auto hex = [&](int n) -> std::optional<char32_t> {
      if (pos_ + static_cast<std::size_t>(n) > s_.size()) return std::nullopt;
      std::uint32_t v = 0;
      auto res = std::from_chars(s_.data() + pos_, s_.data() + pos_ + n, v, 16);
      // Exactly n hex digits are required, so `\x4g` is refused.
      if (res.ec != std::errc() || res.ptr != s_.data() + pos_ + n) return std::nullopt;
      pos_ += static_cast<std::size_t>(n);
      return static_cast<char32_t>(v);
    };
    switch (e) {
      case '\n': return true;
      case '\\': out += '\\'; return true;
      case '\'': out += '\''; return true;
      case '"': out += '"'; return true;
      case 'a': out += '\a'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'v': out += '\v'; return true;
      case 'x': case 'u': case 'U': {
        auto cp = hex(e == 'x' ? 2 : e == 'u' ? 4 : 8);
        // Surrogates and values above 0x10FFFF have no UTF-8 form. `\xe9` names the code point
        // U+00E9, not a byte, and so adds two bytes to the text.
        if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return false;
        append_utf8(out, *cp);
        return true;
      }
      default:
        if (e >= '0' && e <= '7') {
          char32_t v = static_cast<char32_t>(e - '0');
          // Takes up to three octal digits in total: `\101` is 1*64 + 0*8 + 1 = 65, the letter A.
          for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k) {
            v = v * 8 + static_cast<char32_t>(s_[pos_++] - '0');
          }
          append_utf8(out, v);
          return true;
        }
        // An unknown escape keeps its backslash.
        out += '\\';
        out += e;
        return true;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

std::string read_argument_file(std::string_view rest) {
  std::string_view name = strip(rest);
  auto trim_chars = [](std::string_view v, char c) {
    while (!v.empty() && v.front() == c) v.remove_prefix(1);
    while (!v.empty() && v.back() == c) v.remove_suffix(1);
    return v;
  };
  name = trim_chars(trim_chars(name, '"'), '\'');
  std::string path(name);
  std::string content = read_named_stream(path);
  for (std::size_t pos = 0; pos < content.size();) {
    std::size_t at = pos;
    unsigned char first = static_cast<unsigned char>(content[pos]);
    // U+FFFD signals a failed decoding unless the text really holds that character, so its three
    // bytes are looked for at the position saved in `at`.
    if (next_code_point(content, pos) == 0xFFFD &&
        content.compare(at, 3, "\xEF\xBF\xBD") != 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", first);
      throw ValueError(std::string("'utf-8' codec can't decode byte ") + hex + " in position " +
                       std::to_string(at) + ": invalid utf-8");
    }
  }
  return content;
}

}  // namespace

std::optional<Json> parse_literal(std::string_view s) { return LiteralReader(s).read_all(); }

// Rewrites in three passes whose order counts: quotes first, so the patterns meet only double
// ones, then keys, then values. `{input: a.pdf, dpi: 300}` becomes `{"input": "a.pdf", "dpi":
// 300}`.
std::string relax_json(std::string_view s) {
  static const Regex kBareKey(R"(([,{]\s*)([A-Za-z_][\w\-]*)\s*:)");
  // The first character may not be a quote or bracket, which leaves quoted texts, lists and
  // objects alone. White space is barred too, or the blank after the colon could be taken for a
  // value.
  static const Regex kBareValue(R"((:\s*)([^,"\{\}\[\]\s][^,\}\s]*))");
  static const Regex kNumber(R"(-?\d+(\.\d+)?([eE][+-]?\d+)?)");

  std::string text(s);
  for (char& c : text) {
    if (c == '\'') c = '"';
  }
  text = kBareKey.sub(text, [](const Regex::Match& m) {
    return std::string(m.groups[1]) + "\"" + std::string(m.groups[2]) + "\":";
  });
  // wrap_unquoted_values: numbers and the three JSON words stay bare.
  auto wrap_unquoted_values = [](const Regex::Match& m) {
    std::string_view v = m.groups[2];
    // The whole value has to match: `.5` does not fit kNumber and becomes a text.
    if (kNumber.full_match(v) || v == "true" || v == "false" || v == "null") {
      return std::string(m.groups[0]);
    }
    return std::string(m.groups[1]) + "\"" + std::string(v) + "\"";
  };
  return kBareValue.sub(text, wrap_unquoted_values);
}

Json parse_argdict(std::string_view raw) {
  if (strip(raw).empty()) return Json::object();
  std::string s(strip(raw));
  if (!s.empty() && s[0] == '@') {
    std::string content = read_argument_file(std::string_view(s).substr(1));
    // The content goes through the same forms as direct text, but a leading `@` in it is not
    // followed again.
    s = std::string(strip(content));
  }

  // The JSON reader would skip a byte-order mark; a text that starts with one is no JSON.
  bool bom = s.starts_with("\xEF\xBB\xBF");
  Json parsed = bom ? Json(Json::value_t::discarded) : parse_json_or_discarded(s);
  // Whatever the JSON holds is returned, even a list or number; the lookups in args.cpp throw
  // TypeError for those.
  if (!parsed.is_discarded()) return parsed;

  // Only a dictionary is accepted, so `[1, True]` is a readable literal but goes on to the error
  // at the end.
  if (auto lit = parse_literal(s); lit && lit->is_object()) return *lit;

  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
    Json relaxed = parse_json_or_discarded(relax_json(s));
    if (!relaxed.is_discarded()) return relaxed;
  }

  if (s.find('=') != std::string::npos) {
    static const Regex kSeparator(R"([,&]\s*)");
    Json out = Json::object();
    for (const std::string& piece : kSeparator.split(s)) {
      if (piece.empty()) continue;
      // Splits at the first `=`, so `q=x=y` gives q the text `x=y`. Values stay texts: `dpi=300`
      // stores "300", which to_int and to_number can convert later.
      std::size_t eq = piece.find('=');
      if (eq == std::string::npos) throw ValueError("Invalid kv pair: " + piece);
      std::string key(strip(std::string_view(piece).substr(0, eq)));
      out[key] = std::string(strip(std::string_view(piece).substr(eq + 1)));
    }
    return out;
  }
  throw ValueError("Unable to parse --json arguments.");
}

}  // namespace quorvane
