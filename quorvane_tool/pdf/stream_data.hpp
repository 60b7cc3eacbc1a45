#pragma once
// Reading stream data and a page's content bytes through QPDF, with bounds.
//
// Every PDF is a customer's file: a small compressed stream can expand
// without end, so every read here takes a byte bound and stops decoding as
// soon as it would pass it.

#include <cstddef>
#include <functional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::pdf {

// A read went over its byte bound (or another bound of a content reader);
// the message names the bound.
class LimitError : public RuntimeError {
 public:
  explicit LimitError(const std::string& message) : RuntimeError(message) {}
};

// The data of a stream with its general-purpose filters removed (QPDF's
// generalized decode level: Flate, LZW, ASCIIHex, ASCII85), as QPDF's
// getStreamData gives it, but never more than `max_bytes`: decoding stops
// there with LimitError. RuntimeError when `stream` is no stream or uses a
// filter that cannot be removed. Data that QPDF decodes only in part (a
// damaged Flate stream) comes back as far as it was decoded, as getStreamData
// does; QPDF's warning about it is suppressed.
std::string read_stream_data(QPDFObjectHandle stream, std::size_t max_bytes);

// A stream's bytes as they are in the file, as QPDF's getRawStreamData
// gives them, collected in one buffer sized from the stream's /Length: a
// large image is copied once, not regrown and copied again. RuntimeError when
// `stream` is no stream or its data cannot be read.
std::string read_raw_stream_data(QPDFObjectHandle stream);

// Told about page content that could not be read (and was skipped):
// `array_entry` is true for one entry of a /Contents array, false for the
// page's only stream; `reason` is the error's message.
using ContentWarning = std::function<void(bool array_entry, const std::string& reason)>;

// The drawing content of one page as one byte string: the decoded data of its
// /Contents stream, or of its /Contents array in order with one space byte
// between neighbours. Empty when /Contents is absent or null. A content entry
// that cannot be read is reported through `warn` (when set) and skipped. The
// joined bytes never exceed `max_bytes` (LimitError). Only reads the document.
std::string get_page_content_bytes(QPDFObjectHandle page, std::size_t max_bytes, const ContentWarning& warn = {});

}  // namespace quorvane::pdf
