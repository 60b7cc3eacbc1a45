#pragma once
// The Separation colour space of the rewrite and its registration in
// resource dictionaries; PDF strings and names as plain text.

#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::add_spot_color {

// [/Separation /<spot_name> /DeviceCMYK <type 2 function>], both objects new
// and indirect. ValueError unless `cmyk` holds exactly four numbers in 0..1
// and `spot_name` holds 1 to pdf::kMaxNameBytes bytes and is no reserved or
// process colorant (core/spot_name.hpp); nothing is added then.
QPDFObjectHandle create_spot_colorspace(QPDF& doc, const std::string& spot_name, const std::vector<double>& cmyk);

// The checks of create_spot_colorspace alone, for callers that refuse a
// request before they read or write anything.
void check_spot_colour(const std::string& spot_name, const std::vector<double>& cmyk);

// Registers `spot` in `resources` /ColorSpace under a name the dictionary does
// not use for anything else ("/SpotColor1", else "/SpotColor2", ...) and
// returns that name. An indirect /ColorSpace dictionary is replaced by a copy
// first, so resources that share it are not changed.
std::string ensure_colorspace(QPDFObjectHandle resources, QPDFObjectHandle spot);

// A PDF string as its text (UTF-16BE or PDFDocEncoding), a name with its
// slash, leading byte-order marks removed; nothing for other values.
std::optional<std::string> to_text(QPDFObjectHandle value);

}  // namespace quorvane::add_spot_color
