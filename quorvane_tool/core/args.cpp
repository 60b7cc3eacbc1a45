/*
 * Looks up members of the argument object, converts them to C++ types and renders Json values as
 * text. A caller fetches a value with get_arg or require_arg and passes it to a reader such as
 * to_int or to_number; the variants with a range convert first and check the bounds afterwards.
 * Texts are accepted where numbers are expected, because key=value arguments arrive as texts. The
 * parse functions answer bad text with nullopt, which the readers built on them turn into
 * exceptions that quote the value.
 */
#include "quorvane_tool/core/args.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane {

namespace {

// Hands back the same reference it was given, which lets require_arg return a reference into the
// caller's object.
const Json& object_of(const Json& args) {
  if (!args.is_object()) {
    throw TypeError("argument object must be an object, not '" + type_name_of(args) + "'");
  }
  return args;
}

// Digits with single underscores between them, as numeric literals allow.
bool take_digits(std::string_view s, std::size_t& i, std::string& out) {
  // Copies the digits to `out` without underscores and leaves `i` at the first character not
  // taken, so the caller must check what follows. `1_000` gives 1000, `1__0` stops after the 1,
  // and `_1` takes nothing and returns false.
  std::size_t start = i;
  while (i < s.size()) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      out += c;
      ++i;
    } else if (c == '_' && i > start && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9' &&
               s[i - 1] != '_') {
      ++i;
    } else {
      break;
    }
  }
  return i > start;
}

void append_form(std::string& out, const Json& v, bool quote_texts) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "None";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "True" : "False";
      break;
    case Json::value_t::string:
      out += quote_texts ? quote_text(v.get_ref<const std::string&>())
                         : v.get_ref<const std::string&>();
      break;
    case Json::value_t::number_float:
      out += format_float(v.get<double>());
      break;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        // Items inside a list or object are always quoted; quote_texts matters only for a text at
        // the outermost level.
        append_form(out, item, true);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += quote_text(it.key());
        out += ": ";
        append_form(out, it.value(), true);
      }
      out += '}';
      break;
    }
    default:
      out += v.dump();  // integers
  }
}

}  // namespace

std::string type_name_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "object";
  }
}

// The fallback serves only a missing key: a member that is present but null comes back as null.
// The result is a copy.
Json get_arg(const Json& args, std::string_view key, const Json& fallback) {
  const Json& obj = object_of(args);
  auto it = obj.find(key);
  return it == obj.end() ? fallback : *it;
}

// The reference points into args, so it must not be used after args is changed or destroyed.
const Json& require_arg(const Json& args, std::string_view key) {
  const Json& obj = object_of(args);
  auto it = obj.find(key);
  if (it == obj.end()) throw KeyError(key);
  return *it;
}

bool has_arg(const Json& args, std::string_view key) {
  const Json& obj = object_of(args);
  return obj.find(key) != obj.end();
}

// Judges a text only by whether it is empty, so "false" and "0" are true here, unlike in
// read_switch. NaN is true as well, since it differs from 0.
bool is_truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
  }
}

// Accepts only clear forms of yes and no: 1, 1.0 and " TRUE " are true, while 2 or "yes" throws.
// Null gives when_null, so the caller decides what an unset switch means.
bool read_switch(const Json& v, std::string_view key, bool when_null) {
  switch (v.type()) {
    case Json::value_t::null: return when_null;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (d == 1.0) return true;
      if (d == 0.0) return false;
      break;
    }
    case Json::value_t::string: {
      const std::string word = ascii_lower(strip(v.get_ref<const std::string&>()));
      if (word == "true" || word == "1") return true;
      if (word == "false" || word == "0") return false;
      break;
    }
    default: break;
  }
  throw ValueError(std::string(key) + " must be true or false, not " + literal_form(v));
}

std::string text_form(const Json& v) {
  std::string out;
  append_form(out, v, false);
  return out;
}

std::string literal_form(const Json& v) {
  std::string out;
  append_form(out, v, true);
  return out;
}

std::optional<double> parse_number_text(std::string_view text) {
  std::string_view s = strip(text);
  std::size_t i = 0;
  // Collects the number without underscores, which std::from_chars would not read.
  std::string clean;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
  // The words for infinity and NaN are handled before the digits, and for NaN the sign is dropped.
  std::string word = ascii_lower(s.substr(i));
  if (word == "inf" || word == "infinity") {
    return clean == "-" ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  bool int_part = take_digits(s, i, clean);
  bool frac_part = false;
  if (i < s.size() && s[i] == '.') {
    clean += s[i++];
    frac_part = take_digits(s, i, clean);
  }
  // Digits on one side of the point are enough: `1.` and `.5` pass, a lone `.` does not.
  if (!int_part && !frac_part) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    if (!take_digits(s, i, clean)) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double d = 0;
  const char* begin = clean.data();
  // std::from_chars accepts a leading minus but no plus.
  if (*begin == '+') ++begin;
  auto res = std::from_chars(begin, clean.data() + clean.size(), d);
  // On a range error std::from_chars leaves d untouched, so the result has to be chosen here:
  // `1e999` becomes infinity and `1e-999` zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, like strtod.
    bool neg = clean[0] == '-';
    bool tiny = clean.find_first_of("eE") != std::string::npos &&
                clean[clean.find_first_of("eE") + 1] == '-';
    d = tiny ? (neg ? -0.0 : 0.0)
             : (neg ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity());
  } else if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  return d;
}

// Reads decimal digits only, so `1.0` and `0x10` give nullopt, and so does a number outside the
// int64_t range.
std::optional<std::int64_t> parse_int_text(std::string_view text) {
  std::string_view s = strip(text);
  std::size_t i = 0;
  std::string clean;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') clean += '-';
    ++i;
  }
  if (!take_digits(s, i, clean) || i != s.size()) return std::nullopt;
  std::int64_t n = 0;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), n);
  if (res.ec != std::errc()) return std::nullopt;
  return n;
}

// Booleans count as 1 and 0. Null, lists and objects throw TypeError, while a text that is no
// number throws ValueError.
double to_number(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (auto d = parse_number_text(s)) return *d;
      throw ValueError("could not convert string to float: " + quote_text(s));
    }
    default:
      throw TypeError("float() argument must be a string or a real number, not '" +
                      type_name_of(v) + "'");
  }
}

// A float is cut towards zero, so 2.9 gives 2 and -2.9 gives -2, yet the text "2.9" throws because
// parse_int_text takes no point.
std::int64_t to_int(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ValueError("integer too large: " + std::to_string(u));
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // NaN, infinity and values out of range must be refused before the cast below, whose result
      // would be undefined for them.
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
      double t = std::trunc(d);
      // As a double the constant is exactly 2^63. That value no longer fits and is caught by `>=`,
      // while -2^63 does fit and passes the strict `<`.
      if (t >= 9.223372036854775807e18 || t < -9.223372036854775807e18) {
        throw ValueError("integer too large: " + format_float(d));
      }
      return static_cast<std::int64_t>(t);
    }
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (auto n = parse_int_text(s)) return *n;
      throw ValueError("invalid literal for int() with base 10: " + quote_text(s));
    }
    default:
      throw TypeError(
          "int() argument must be a string, a bytes-like object or a real number, not '" +
          type_name_of(v) + "'");
  }
}

// The bounds apply to the converted integer, so 10.9 with an upper bound of 10 is cut to 10 and
// passes.
std::int64_t to_int_in(const Json& v, std::string_view name, std::int64_t lo, std::int64_t hi) {
  return require_int_range(to_int(v), name, lo, hi);
}

// Both bounds are inclusive, and n is returned unchanged so the check can wrap an expression.
std::int64_t require_int_range(std::int64_t n, std::string_view name, std::int64_t lo, std::int64_t hi) {
  if (n < lo || n > hi) {
    throw ValueError(std::string(name) + " must be between " + std::to_string(lo) + " and " +
                     std::to_string(hi) + ", not " + std::to_string(n));
  }
  return n;
}

double to_number_in(const Json& v, std::string_view name, double lo, double hi) {
  return require_number_range(to_number(v), name, lo, hi);
}

double require_number_range(double d, std::string_view name, double lo, double hi) {
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
  // The text "nan" can bring one here through to_number.
  if (!(d >= lo && d <= hi)) {
    throw ValueError(std::string(name) + " must be between " + format_float(lo) + " and " + format_float(hi) +
                     ", not " + format_float(d));
  }
  return d;
}

// The range check comes before the cast, so a value too large for int throws under the given name
// instead of being cut.
int to_int32(const Json& v, std::string_view name) {
  return static_cast<int>(
      to_int_in(v, name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::filesystem::path to_path(const Json& v) {
  // Only a text is taken as a path; a number is refused rather than turned into a file name.
  if (!v.is_string()) {
    throw TypeError("expected str, bytes or os.PathLike object, not " + type_name_of(v));
  }
  return std::filesystem::path(v.get_ref<const std::string&>());
}

}  // namespace quorvane
