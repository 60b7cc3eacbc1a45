#pragma once
// Flate compression of stream data before QPDF writes it.
//
// QPDF compresses an unfiltered stream itself when it writes the file, with
// zlib at its default level, one stream after another. Image samples of a
// large sticker make that most of a write; libdeflate compresses the same
// bytes into the same format several times faster, and streams handed to
// QPDF already compressed are written as they are.

#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::pdf {

// zlib-wrapped deflate data (what /FlateDecode reads) of `data`.
std::string flate_compress(std::string_view data, int level = 6);

// Each input compressed, the larger ones on threads of their own.
std::vector<std::string> flate_compress_all(const std::vector<std::string_view>& inputs, int level = 6);

// A new stream of `doc` holding `compressed` (flate_compress output) with
// /Filter /FlateDecode.
QPDFObjectHandle new_flate_stream(QPDF& doc, std::string compressed);

}  // namespace quorvane::pdf
