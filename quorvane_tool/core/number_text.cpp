#include "quorvane_tool/core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace quorvane {

namespace {

constexpr int kMaxDecimals = 340;
// 309 integer digits, a sign, a point and the decimals.
constexpr std::size_t kBufferSize = 320 + kMaxDecimals;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool may_start_number(char c) { return is_digit(c) || c == '.' || c == '+' || c == '-'; }

// Magnitude beyond the double range: decide between infinity and zero from
// the position of the first non-zero digit and the exponent.
double out_of_range_value(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Power of ten of the first non-zero digit.
  long long first_digit_power = 0;
  bool found = false;
  const std::size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  for (std::size_t k = int_begin; k < i; ++k) {
    if (s[k] != '0') {
      found = true;
      first_digit_power = static_cast<long long>(i - k) - 1;
      break;
    }
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (long long k = 1; i < s.size() && is_digit(s[i]); ++i, ++k) {
      if (!found && s[i] != '0') {
        found = true;
        first_digit_power = -k;
      }
    }
  }
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exp < 1'000'000'000LL) exp = exp * 10 + (s[i] - '0');
    }
    if (exp_negative) exp = -exp;
  }
  double mag = (found && first_digit_power + exp >= 0) ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -mag : mag;
}

}  // namespace

std::size_t number_token_length(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  std::size_t i = pos;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t int_begin = i;
  while (i < n && is_digit(text[i])) ++i;
  const bool int_digits = i > int_begin;
  std::size_t end;
  if (i + 1 < n && text[i] == '.' && is_digit(text[i + 1])) {
    i += 2;
    while (i < n && is_digit(text[i])) ++i;
    end = i;
  } else if (int_digits) {
    end = i;  // a point without digits after it is not part of the token
  } else {
    return 0;
  }
  if (end < n && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t j = end + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t exp_begin = j;
    while (j < n && is_digit(text[j])) ++j;
    if (j > exp_begin) end = j;
  }
  return end - pos;
}

std::optional<NumberToken> find_number(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (!may_start_number(text[i])) continue;
    std::size_t len = number_token_length(text, i);
    if (len > 0) return NumberToken{i, i + len, number_token_value(text.substr(i, len))};
  }
  return std::nullopt;
}

std::vector<double> scan_numbers(std::string_view text) {
  std::vector<double> out;
  std::size_t pos = 0;
  while (auto tok = find_number(text, pos)) {
    out.push_back(tok->value);
    pos = tok->end;
  }
  return out;
}

double number_token_value(std::string_view token) {
  std::string_view s = token;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0.0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec == std::errc::result_out_of_range) return out_of_range_value(token);
  if (res.ec != std::errc()) throw std::invalid_argument("not a number token");
  return v;
}

std::optional<double> parse_decimal(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  return number_token_value(s);
}

void append_fixed(std::string& out, double v, int decimals) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  if (decimals < 0 || decimals > kMaxDecimals) throw std::invalid_argument("decimals out of range");
  char buf[kBufferSize];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, res.ptr);
}

std::string format_fixed(double v, int decimals) {
  std::string out;
  append_fixed(out, v, decimals);
  return out;
}

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  if (ndigits < 0) throw std::invalid_argument("negative ndigits");
  // Beyond this every double is already the nearest one to its rounded value.
  if (ndigits > kMaxDecimals) return x;
  char buf[kBufferSize];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
  double out = 0.0;
  std::from_chars(buf, res.ptr, out);
  return out;
}

}  // namespace quorvane
