#pragma once
// Numbers of PDF syntax: reading them from content text and from QPDF
// objects, and writing them into content streams.

#include <optional>
#include <string>
#include <string_view>

class QPDFObjectHandle;

namespace quorvane::pdf {

// The number test of a word: an optional sign and a decimal literal (digits
// with at most one point and at least one digit, an optional exponent, single
// underscores between digits allowed), or "inf", "infinity", "nan" in any
// case; 0x0B, 0x85 and 0xA0 at either end are ignored. Magnitudes beyond the
// range of a double give an infinity, tiny ones zero. Hexadecimal forms and
// anything else give no value.
std::optional<double> read_pdf_number(std::string_view word);

// The value of a PDF integer or real; none for any other object. Reals are
// read from their text without the locale.
std::optional<double> pdf_number(QPDFObjectHandle obj);

// The text of a number in a content stream: the shortest decimal that reads
// back as `v`, never with an exponent (PDF has none); -0 is written 0.
// Throws ValueError for NaN and infinities, which PDF cannot hold. The fixed
// six- and four-decimal forms are core/number_text's `format_fixed`.
std::string format_number(double v);

// ValueError for NaN and infinities.
void require_finite(double v);

}  // namespace quorvane::pdf
