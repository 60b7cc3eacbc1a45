#pragma once
// Small builders of QPDF object values, so that code building dictionaries
// reads like the dictionary it builds.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::geometry {
struct Affine;
}

namespace quorvane::pdf {

// Longest name, in bytes without the slash, that readers are sure to take
// (the PDF 1.7 implementation limit); names that come from a request are
// held to it.
inline constexpr std::size_t kMaxNameBytes = 127;
// ValueError "<what> must hold 1 to 127 bytes, not N" unless `text` may be
// written as a name.
void require_name_length(const std::string& text, std::string_view what);

// /Name from its text with or without the leading slash; the text is used as
// it stands (QPDF escapes what a name cannot hold when it writes it).
QPDFObjectHandle name(std::string_view text);
QPDFObjectHandle integer(long long v);
// A real written in format_number's form (shortest, no exponent).
QPDFObjectHandle real(double v);
// A text string (PDFDocEncoding when it fits, else UTF-16BE).
QPDFObjectHandle text(const std::string& utf8);
QPDFObjectHandle array_of(const std::vector<QPDFObjectHandle>& items);
QPDFObjectHandle array_of(std::initializer_list<double> numbers);

// A real that is written with a point (595.0, not 595), for entries that
// must stay reals.
QPDFObjectHandle real_kept(double v);
// The value of a PDF integer or real. TypeError for any other object.
double number_value(QPDFObjectHandle v);
// The matrix [a b c d e f] of the first six of `numbers` (the operands of
// `cm`, the entries of a /Matrix), each read by number_value in order; the
// caller checks that there are six.
geometry::Affine matrix_value(const std::vector<QPDFObjectHandle>& numbers);

// A stream's dictionary, or the object itself.
QPDFObjectHandle dict_of(QPDFObjectHandle obj);
// dict_of(obj)[key]; null when there is no dictionary or no such key.
QPDFObjectHandle key_of(QPDFObjectHandle obj, const std::string& key);
// The entries of the dictionary key_of(obj, key), in QPDF's key order; none
// when that is no dictionary.
std::vector<std::pair<std::string, QPDFObjectHandle>> entries_of(QPDFObjectHandle obj, const std::string& key);

// `dict[key]`, made a new direct dictionary first when it is absent or no
// dictionary (a page's /Resources, its /ColorSpace, ...).
QPDFObjectHandle dictionary_entry(QPDFObjectHandle dict, const std::string& key);

// The name token text of `name` (no slash): '#' becomes "#23". QPDF writes a
// '#' in a name as it stands, so a reader would take "#FF" for an escaped
// byte; any other text reads back byte for byte.
std::string name_token_text(const std::string& name);

}  // namespace quorvane::pdf
