/*
 * Converts between doubles and the number text of PDF. read_pdf_number checks the whole grammar
 * itself before std::from_chars converts the digits, and settles out-of-range results by their
 * order of magnitude. pdf_number applies it to QPDF reals, and format_number goes the other way
 * with std::to_chars. Both standard functions ignore the locale, so the point stays a point.
 */
#include "quorvane_tool/pdf/number.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::pdf {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only `a`, and only its ASCII letters; `lower` must already be in lower case.
bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits with single underscores between them, from `p`; returns the digit
// count and moves `p` past them.
std::size_t digit_part(std::string_view s, std::size_t& p, bool& underscores) {
  std::size_t count = 0;
  while (p < s.size()) {
    if (is_digit(s[p])) {
      ++p;
      // An underscore is passed only with a digit before and after it. "1_000" counts 4 digits,
      // while "1__0" stops at the first underscore and leaves the rest for the caller to reject.
      ++count;
    } else if (s[p] == '_' && count > 0 && p + 1 < s.size() && is_digit(s[p + 1])) {
      underscores = true;
      ++p;
    } else {
      break;
    }
  }
  return count;
}

std::string chars_text(double v, std::chars_format fmt, int precision) {
  // Fixed notation of a double needs at most ~330 characters (DBL_MAX).
  char buf[400];
  // A negative precision selects the overload that gives the shortest text reading back as the
  // same double.
  auto res = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, fmt)
                           : std::to_chars(buf, buf + sizeof buf, v, fmt, precision);
  if (res.ec != std::errc{}) throw ValueError("number does not fit its text: " + std::to_string(v));
  return std::string(buf, res.ptr);
}

}  // namespace

std::optional<double> read_pdf_number(std::string_view w) {
  auto ignored = [](char c) {
    // char may be signed, and 0x85 would then compare as a negative number.
    unsigned char u = static_cast<unsigned char>(c);
    return u == 0x0B || u == 0x85 || u == 0xA0;
  };
  while (!w.empty() && ignored(w.front())) w.remove_prefix(1);
  while (!w.empty() && ignored(w.back())) w.remove_suffix(1);
  if (w.empty()) return std::nullopt;

  bool negative = false;
  std::string_view body = w;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (!is_digit(body[0]) && body[0] != '.') {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (iequals(body, "inf") || iequals(body, "infinity")) return negative ? -inf : inf;
    // A sign before "nan" is accepted and dropped.
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }

  // Grammar first, so that from_chars only sees what the test accepts.
  bool underscores = false;
  std::size_t p = 0;
  std::size_t int_digits = digit_part(body, p, underscores);
  std::size_t int_end = p;
  std::size_t frac_digits = 0;
  std::size_t frac_start = p;
  if (p < body.size() && body[p] == '.') {
    ++p;
    frac_start = p;
    frac_digits = digit_part(body, p, underscores);
  }
  std::size_t mantissa_end = p;
  // Digits on one side of the point are enough: "5." and ".5" pass, a lone "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (p < body.size() && (body[p] == 'e' || body[p] == 'E')) {
    ++p;
    bool exp_negative = false;
    if (p < body.size() && (body[p] == '+' || body[p] == '-')) {
      exp_negative = body[p] == '-';
      ++p;
    }
    std::size_t exp_start = p;
    if (digit_part(body, p, underscores) == 0) return std::nullopt;
    for (std::size_t k = exp_start; k < p; ++k) {
      // The limit keeps the exponent below 10^10, so a long run of digits cannot overflow it. Such
      // a value is already far outside the range of a double, so the digits left out don't alter
      // the result for ordinary mantissas.
      if (is_digit(body[k]) && exponent < 1'000'000'000) exponent = exponent * 10 + (body[k] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  // Whatever the grammar did not consume makes the word no number, as in "1.2.3" or "0x10".
  if (p != body.size()) return std::nullopt;

  std::string clean;
  const char* first = body.data();
  const char* last = body.data() + body.size();
  // from_chars knows no underscores, and the minus was cut from body, so these words need a
  // rebuilt copy. A plus stays off because from_chars rejects it. Other words are converted in
  // place.
  if (underscores || negative) {
    clean.reserve(body.size() + 1);
    if (negative) clean += '-';
    for (char c : body) {
      if (c != '_') clean += c;
    }
    first = clean.data();
    last = clean.data() + clean.size();
  }
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal order of magnitude.
    long long order = 0;
    bool nonzero = false;
    for (std::size_t k = 0, seen = 0; k < int_end; ++k) {
      if (!is_digit(body[k])) continue;
      if (body[k] != '0' && !nonzero) {
        nonzero = true;
        // The power of ten of the first nonzero digit: in "0123" it has one digit before it, so
        // order is 4 - 1 - 1 = 2.
        order = static_cast<long long>(int_digits - seen) - 1;
      }
      ++seen;
    }
    // Only when the integer part is all zeros does the fraction decide: "0.001" has its first
    // nonzero digit in third place, giving order -3.
    for (std::size_t k = frac_start, seen = 0; !nonzero && k < mantissa_end; ++k) {
      if (!is_digit(body[k])) continue;
      ++seen;
      if (body[k] != '0') {
        nonzero = true;
        order = -static_cast<long long>(seen);
      }
    }
    // "0.001e400" has order -3 + 400 = 397 and becomes an infinity; "1e-400" has -400 and becomes
    // zero. The sign is kept even on zero.
    double magnitude = (nonzero && order + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

std::optional<double> pdf_number(QPDFObjectHandle obj) {
  if (obj.isInteger()) return static_cast<double>(obj.getIntValue());
  if (obj.isReal()) {
    // QPDF keeps a real's text; odd forms it accepts fall back to its value.
    if (auto v = read_pdf_number(obj.getRealValue())) return v;
    return obj.getNumericValue();
  }
  return std::nullopt;
}

void require_finite(double v) {
  if (!std::isfinite(v)) throw ValueError("PDF cannot hold the number " + std::to_string(v));
}

std::string format_number(double v) {
  require_finite(v);
  // Equality with 0 also holds for -0, which would otherwise be written "-0".
  if (v == 0) return "0";
  // Fixed notation rules out an exponent: 1e-7 becomes "0.0000001".
  return chars_text(v, std::chars_format::fixed, -1);
}

}  // namespace quorvane::pdf
