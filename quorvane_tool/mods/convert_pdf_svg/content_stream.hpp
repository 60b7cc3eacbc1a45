#pragma once
// Reading a page's content bytes and form data through QPDF, with bounds.

#include <cstddef>
#include <optional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace quorvane::convert_pdf_svg {

// The value of a PDF integer or real; none for any other object. Reals are
// read from their text without the locale.
std::optional<double> pdf_number(QPDFObjectHandle obj);

// The data of a stream with its general-purpose filters removed (QPDF's
// generalized decode level: Flate, LZW, ASCIIHex, ASCII85), as QPDF's
// getStreamData gives it, but never more than `max_bytes`: decoding stops
// there with ExtractionLimitError. RuntimeError when `stream` is no stream or
// uses a filter that cannot be removed. Data that QPDF decodes only in part
// (a damaged Flate stream) comes back as far as it was decoded, as
// getStreamData does; QPDF's warning about it is suppressed.
std::string read_stream_data(QPDFObjectHandle stream, std::size_t max_bytes);

// The drawing content of one page as one byte string: the decoded data of its
// /Contents stream, or of its /Contents array in order with one space byte
// between neighbours. Empty when /Contents is absent or null. A content entry
// that cannot be read prints a warning line and is skipped. The joined bytes
// never exceed `max_bytes` (ExtractionLimitError). Only reads the document.
std::string get_page_content_bytes(QPDFObjectHandle page, std::size_t max_bytes);

}  // namespace quorvane::convert_pdf_svg
