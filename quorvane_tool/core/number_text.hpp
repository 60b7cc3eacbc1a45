#pragma once
// Numbers in path text: the one scanner of number tokens, and the fixed-point
// and rounded forms that path data and SVG attributes are written with.
// (The shortest round-trip form is `format_float` in json_writer.hpp.)
//
// A number token is an optional sign, optional digits, an optional point,
// at least one digit and an optional exponent (e or E, optional sign,
// digits), read leftmost first and longest, ASCII digits only: "1.5.5" holds
// 1.5 and .5, "10-5" holds 10 and -5, "2." holds 2, "1e" holds 1.
// Everything here is locale-free and keeps no state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct NumberToken {
  std::size_t begin = 0;  // offset of the first character
  std::size_t end = 0;    // offset one past the last character
  double value = 0.0;
};

// The forms a number may take besides the token's: whether an exponent
// belongs to it, and whether "5." takes its point.
struct NumberForm {
  bool exponent = true;         // (e|E) sign? digits belongs to the number when its digits follow
  bool trailing_point = false;  // "5." is a number, its point included
};

// Length of the number of `form` that starts exactly at `pos`; 0 when none does.
std::size_t number_length(std::string_view text, std::size_t pos, NumberForm form);

// Length of the number token that starts exactly at `pos`; 0 when none does.
std::size_t number_token_length(std::string_view text, std::size_t pos);

// The leftmost number token at or after `pos`.
std::optional<NumberToken> find_number(std::string_view text, std::size_t pos = 0);

// The values of all number tokens of `text`, in order.
std::vector<double> scan_numbers(std::string_view text);

// True when `text` holds a number token beyond the double range (1e999) or
// the word nan, inf or infinity in any case (which the number conversion
// reads as numbers): a value from outside that must not be placed or drawn.
bool holds_non_finite_number(std::string_view text);

// The value of a token's text, correctly rounded; a magnitude beyond the
// double range gives +-inf, one below it +-0.
double number_token_value(std::string_view token);

// All of `s` read as one decimal number, as a piece of text split at blanks
// is read: optional sign, digits with at most one point and at least one
// digit ("5.", ".5"), optional exponent. No words (inf, nan), no '_'
// grouping, no blanks. nullopt when `s` is not such a number.
std::optional<double> parse_decimal(std::string_view s);

// Fixed point with `decimals` digits after the point, as "%.*f" writes it:
// correctly rounded from the double's exact value, an exact tie to the even
// digit, never an exponent, a minus sign on every negative value
// (-0.000000 for -1e-9 and for -0.0). NaN and infinities as nan, inf, -inf.
std::string format_fixed(double v, int decimals);
void append_fixed(std::string& out, double v, int decimals);

// format_fixed, then, when the text holds a point, its trailing zeros and a
// trailing point removed: 12.5, 100, 0, and -0 for a negative value that
// rounds to zero.
std::string format_trimmed(double v, int decimals);
void append_trimmed(std::string& out, double v, int decimals);
// The two number forms of content streams: six decimals trimmed (a negative
// value that rounds to zero stays -0), and four decimals trimmed with -0
// written 0.
std::string format_trimmed6(double v);
std::string format_trimmed4(double v);

// `x` rounded to `ndigits` decimals the way round(x, ndigits) does it: the
// exact value is rounded, an exact tie to the even digit, and the nearest
// double to that decimal is returned (0.125 -> 0.12, -0.0004 -> -0.0 at 3).
// A negative `ndigits` rounds to tens, hundreds, ... NaN and infinities pass.
double round_half_even(double x, std::int64_t ndigits = 0);

// The range of `decimals` a request may ask coordinates to be rounded to;
// beyond 15 places a double holds no further digit of a coordinate.
inline constexpr std::int64_t kMinRoundDecimals = -15;
inline constexpr std::int64_t kMaxRoundDecimals = 15;

}  // namespace quorvane
