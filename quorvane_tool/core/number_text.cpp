/*
 * Scans number tokens out of text, converts them to doubles, and writes doubles back in fixed,
 * trimmed or rounded form. number_length decides where a token ends; find_number and scan_numbers
 * walk the text with it, and number_token_value converts what they find. parse_decimal checks a
 * whole string by its own stricter grammar before using the same conversion. The formatting
 * functions all go through append_fixed, while round_half_even works separately and returns a
 * double.
 */
#include "quorvane_tool/core/number_text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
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
  // The sign is kept apart so that a vanishing negative token still gives -0.0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Power of ten of the first non-zero digit.
  long long first_digit_power = 0;
  bool found = false;
  const std::size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  for (std::size_t k = int_begin; k < i; ++k) {
    if (s[k] != '0') {
      found = true;
      // For "1200" the first non-zero digit is at k = 0 with i = 4, giving power 3.
      first_digit_power = static_cast<long long>(i - k) - 1;
      break;
    }
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (long long k = 1; i < s.size() && is_digit(s[i]); ++i, ++k) {
      if (!found && s[i] != '0') {
        found = true;
        // For "0.005" the 5 is the third decimal, giving power -3. Once a digit has been found,
        // later ones cannot change the power.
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
      // Further exponent digits are dropped once the value reaches a thousand million, so a very
      // long exponent cannot overflow; the sign of the sum below is all that matters.
      if (exp < 1'000'000'000LL) exp = exp * 10 + (s[i] - '0');
    }
    if (exp_negative) exp = -exp;
  }
  // The caller already knows that the value does not fit, so the sign of the power is enough:
  // "1e999" gives 0 + 999 and infinity, "0.001e-999" gives -3 - 999 and zero. A token of zeros
  // only gives zero whatever its exponent.
  double mag = (found && first_digit_power + exp >= 0) ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -mag : mag;
}

}  // namespace

std::size_t number_length(std::string_view text, std::size_t pos, NumberForm form) {
  const std::size_t n = text.size();
  std::size_t i = pos;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t int_begin = i;
  while (i < n && is_digit(text[i])) ++i;
  const bool int_digits = i > int_begin;
  bool digits = int_digits;
  if (i < n && text[i] == '.') {
    std::size_t q = i + 1;
    while (q < n && is_digit(text[q])) ++q;
    // The point is taken only with a digit behind it, or, if the form allows, with digits before
    // it. A lone "." therefore never counts as a number.
    if (q > i + 1) {
      digits = true;
      i = q;
    } else if (int_digits && form.trailing_point) {
      i = q;
    }
  }
  if (!digits) return 0;
  if (form.exponent && i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t q = i + 1;
    if (q < n && (text[q] == '+' || text[q] == '-')) ++q;
    const std::size_t exp_begin = q;
    while (q < n && is_digit(text[q])) ++q;
    // An exponent mark without digits is left outside the number: "1e+" has length 1, and scanning
    // resumes at the "e".
    if (q > exp_begin) i = q;
  }
  return i - pos;
}

std::size_t number_token_length(std::string_view text, std::size_t pos) {
  return number_length(text, pos, NumberForm{});
}

std::optional<NumberToken> find_number(std::string_view text, std::size_t pos) {
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (!may_start_number(text[i])) continue;
    std::size_t len = number_token_length(text, i);
    // A sign or point that starts no number is stepped over by one character, so "+-5" yields -5
    // from offset 1.
    if (len > 0) return NumberToken{i, i + len, number_token_value(text.substr(i, len))};
  }
  return std::nullopt;
}

std::vector<double> scan_numbers(std::string_view text) {
  std::vector<double> out;
  std::size_t pos = 0;
  while (auto tok = find_number(text, pos)) {
    out.push_back(tok->value);
    // Tokens are never empty, so the position moves forward on each pass and the loop ends.
    pos = tok->end;
  }
  return out;
}

bool holds_non_finite_number(std::string_view text) {
  for (double v : scan_numbers(text)) {
    if (!std::isfinite(v)) return true;
  }
  // The scan above sees only digit tokens, so words need a second pass. It compares whole runs of
  // letters: "nano" does not match, while "1inf" does, because the digit ends the run.
  for (std::size_t i = 0; i < text.size();) {
    if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::string word;
    while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[j])));
      ++j;
    }
    if (word == "nan" || word == "inf" || word == "infinity") return true;
    i = j;
  }
  return false;
}

double number_token_value(std::string_view token) {
  std::string_view s = token;
  // std::from_chars takes a leading minus but rejects a plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0.0;
  // Only the error code is looked at, not where parsing stopped, so the argument must be exactly
  // one token; trailing text would be ignored.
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
    // Unlike number_length, which would stop before the "e" of "1e", this refuses the whole
    // string, as every character has to belong to the number.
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
  // This limit keeps the longest result, 1 + 309 + 1 + 340 = 651 characters, within the 660 of the
  // buffer, so the to_chars result needs no error check. Raising the decimals means raising the
  // buffer too.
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

void append_trimmed(std::string& out, double v, int decimals) {
  const std::size_t start = out.size();
  append_fixed(out, v, decimals);
  // The search begins at `start` so that a point in text already in `out` is not mistaken for this
  // number's. Without a point nothing may be trimmed, or "100" would become "1".
  if (out.find('.', start) == std::string::npos) return;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
}

std::string format_trimmed(double v, int decimals) {
  std::string out;
  append_trimmed(out, v, decimals);
  return out;
}

std::string format_trimmed6(double v) { return format_trimmed(v, 6); }

std::string format_trimmed4(double v) {
  std::string out = format_trimmed(v, 4);
  // At four decimals -0.00001 is trimmed to "-0", which is replaced here.
  if (out == "-0") out = "0";
  return out;
}

double round_half_even(double value, std::int64_t decimals) {
  if (!std::isfinite(value)) return value;
  // Beyond 330 places every double is already a multiple of the step.
  if (decimals > 330) return value;
  auto to_double = [](const char* text, std::size_t len) {
    double out = 0.0;
    std::string_view s(text, len);
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.remove_prefix(1);
    std::from_chars(s.data(), s.data() + s.size(), out);
    return negative ? -out : out;
  };
  if (decimals >= 0 && decimals <= 22) {
    // Fast path: 10^decimals is exact, and while the scaled value is far from
    // a tie its rounding is certain; r / p is then the double nearest r * 10^-d.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double p = kPow10[decimals];
    const double y = value * p;
    if (std::fabs(y) < 0x1p40) {
      const double r = std::nearbyint(y);
      // Below 2^40 the multiplication is off by at most 2^-14, so a value more than 2^-12 from a
      // tie cannot round the wrong way. For 0.125 at 2 decimals y is 12.5, an apparent tie, so the
      // printf path decides and gives 0.12.
      if (std::fabs(std::fabs(y - r) - 0.5) > 0x1p-12) return r / p;
    }
  }
  // The longest text printed below has 330 decimals and takes 641 characters, plus the terminating
  // NUL.
  std::string buf(720, '\0');
  if (decimals >= 0) {
    // printf rounds the exact binary value, ties to even.
    int len = std::snprintf(buf.data(), buf.size(), "%.*f", static_cast<int>(decimals), value);
    return to_double(buf.data(), static_cast<std::size_t>(len));
  }
  // Beyond 10^308 every double rounds to zero (and -decimals could overflow).
  if (decimals < -308) return std::copysign(0.0, value);
  const std::int64_t k = -decimals;  // round to a multiple of 10^k
  int len = std::snprintf(buf.data(), buf.size(), "%.40e", value);
  const std::string_view text(buf.data(), static_cast<std::size_t>(len));
  const long long exponent = std::stoll(std::string(text.substr(text.find('e') + 1)));
  // The significant digits that remain after rounding. For 1250 at -2 decimals the exponent is 3
  // and k is 2, so sig is 2; "%.1e" prints 1.2e+03, the tie going to the even digit.
  const long long sig = exponent - k + 1;
  if (sig >= 1) {
    len = std::snprintf(buf.data(), buf.size(), "%.*e", static_cast<int>(sig - 1), value);
    return to_double(buf.data(), static_cast<std::size_t>(len));
  }
  // The value lies one decade below the step and becomes either one step or zero. At -3 decimals
  // 700 exceeds 500 and gives 1000, while exactly 500 goes to zero, the even multiple.
  if (sig == 0) {
    const std::string step = "1e" + std::to_string(k);
    const std::string half = "5e" + std::to_string(k - 1);
    const double step_v = to_double(step.data(), step.size());
    const double half_v = to_double(half.data(), half.size());
    if (std::fabs(value) > half_v) return std::copysign(step_v, value);
  }
  // With sig below zero the value is under a tenth of the step; zero keeps its sign.
  return std::copysign(0.0, value);
}

}  // namespace quorvane
