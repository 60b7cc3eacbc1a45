/*
 * Turns a JSON value into text by recursing through write_value, with every part appended to one
 * output string. Arrays and objects share write_container, which places brackets, separators and
 * line breaks while a callback writes each item. Strings and keys go through append_json_string,
 * finite doubles through format_float. The recursion uses call stack for each nesting level.
 */
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "quorvane_tool/core/text.hpp"

namespace quorvane {

namespace {

void append_hex4(std::string& out, unsigned v) {
  char buf[8];
  // The mask holds the escape to four digits, so its six characters and the ending NUL fit the
  // buffer.
  std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFFu);
  out += buf;
}

void write_value(std::string& out, const Json& v, const JsonStyle& style, int depth);

// Needs an indent of zero or more: a negative product would become a huge size in the cast.
void newline(std::string& out, const JsonStyle& style, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(style.indent * depth), ' ');
}

template <typename It, typename Fn>
void write_container(std::string& out, It first, It last, char open, char close,
                     const JsonStyle& style, int depth, Fn&& write_item) {
  out += open;
  if (first == last) {
    out += close;
    return;
  }
  // A negative indent keeps everything on one line; an indent of 0 still breaks lines, without
  // leading spaces.
  bool lines = style.indent >= 0;
  for (It it = first; it != last; ++it) {
    if (it != first) out += lines ? "," : ", ";
    if (lines) newline(out, style, depth + 1);
    write_item(it);
  }
  if (lines) newline(out, style, depth);
  out += close;
}

void write_value(std::string& out, const Json& v, const JsonStyle& style, int depth) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      // Read as unsigned because values above the signed 64-bit maximum would come out negative
      // otherwise.
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // Handled before format_float, which spells these values "nan" and "inf".
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d > 0 ? "Infinity" : "-Infinity";
      } else {
        out += format_float(d);
      }
      break;
    }
    case Json::value_t::string:
      append_json_string(out, v.get_ref<const std::string&>(), style.ensure_ascii);
      break;
    case Json::value_t::array:
      write_container(out, v.begin(), v.end(), '[', ']', style, depth,
                      [&](auto it) { write_value(out, *it, style, depth + 1); });
      break;
    case Json::value_t::object:
      write_container(out, v.begin(), v.end(), '{', '}', style, depth, [&](auto it) {
        append_json_string(out, it.key(), style.ensure_ascii);
        out += ": ";
        write_value(out, it.value(), style, depth + 1);
      });
      break;
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      break;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  std::size_t pos = 0;
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      ++pos;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || (c == 0x7f && ensure_ascii)) {
            append_hex4(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    // Advances pos past the whole sequence, which is what moves the loop on for non-ASCII text.
    char32_t cp = next_code_point(s, pos);
    if (!ensure_ascii) {
      append_utf8(out, cp);
    } else if (cp > 0xFFFF) {
      char32_t v = cp - 0x10000;
      append_hex4(out, 0xD800 + static_cast<unsigned>(v >> 10));
      append_hex4(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
    } else {
      append_hex4(out, static_cast<unsigned>(cp));
    }
  }
  out += '"';
}

std::string format_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double, and
  // 64 bytes are ample for them.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is [-]D[.DDD]e[+-]XX: split into sign, digits and decimal exponent.
  std::string sign;
  std::size_t i = 0;
  if (sci[0] == '-') {
    sign = "-";
    i = 1;
  }
  std::size_t epos = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < epos; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  int exp = std::stoi(sci.substr(epos + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Exponents from -4 to 15 are written in plain notation: 0.0001 stays as it is, while 0.00001
  // becomes 1e-05 and 1e16 becomes 1e+16.
  if (exp >= -4 && exp < 16) {
    std::string body;
    int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
      // Digits "15" with exponent -3 give point -2, so two zeros go in front: 0.0015.
      body = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      // Digits "12" with exponent 3 are padded to 1200.0; the ".0" keeps a whole number
      // recognizable as a float. Zero becomes 0.0.
      body = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
      // Digits "12345" with exponent 1 split after two digits: 12.345.
      body = digits.substr(0, static_cast<std::size_t>(point)) + "." +
             digits.substr(static_cast<std::size_t>(point));
    }
    return sign + body;
  }
  std::string mant = digits.substr(0, 1);
  if (digits.size() > 1) mant += "." + digits.substr(1);
  char ebuf[16];
  // The exponent has a sign and at least two digits, as in 1.5e-07.
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  return sign + mant + ebuf;
}

std::string to_json(const Json& value, const JsonStyle& style) {
  std::string out;
  write_value(out, value, style, 0);
  return out;
}

}  // namespace quorvane
