#include "quorvane_tool/pdf/stream_data.hpp"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <stdexcept>


namespace quorvane::pdf {

namespace {

// Collects decoded data and stops QPDF's decoding as soon as it would pass
// the bound, so that a small compressed stream cannot expand without end.
class BoundedCollector final : public Pipeline {
 public:
  BoundedCollector(std::string& out, std::size_t max_bytes)
      : Pipeline("bounded content", nullptr), out_(out), max_bytes_(max_bytes) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > max_bytes_ - out_.size()) {
      exceeded_ = true;
      throw std::length_error("decoded stream data over the limit");
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool exceeded() const { return exceeded_; }

 private:
  std::string& out_;
  std::size_t max_bytes_;
  bool exceeded_ = false;
};

// A /Length is the file's word: only this much is reserved on its strength.
constexpr long long kMaxReservedRawBytes = 64LL << 20;

[[noreturn]] void throw_over(std::size_t max_bytes) {
  throw LimitError("decoded content over the limit of " + std::to_string(max_bytes) + " bytes");
}

}  // namespace

std::string read_stream_data(QPDFObjectHandle stream, std::size_t max_bytes) {
  if (!stream.isStream()) throw RuntimeError("object is not a stream");
  std::string out;
  BoundedCollector collector(out, max_bytes);
  bool filtered = false;
  try {
    // QPDF's warnings stay out of standard error; the outcome is judged here.
    stream.pipeStreamData(&collector, &filtered, 0, qpdf_dl_generalized, true);
  } catch (const std::exception&) {
    // Data held in memory reaches the collector outside QPDF's own catch.
    if (collector.exceeded()) throw_over(max_bytes);
    throw;
  }
  if (collector.exceeded()) throw_over(max_bytes);
  if (!filtered) throw RuntimeError("stream data cannot be decoded (unsupported filter)");
  return out;
}

std::string read_raw_stream_data(QPDFObjectHandle stream) {
  if (!stream.isStream()) throw RuntimeError("object is not a stream");
  std::string out;
  QPDFObjectHandle length = stream.getDict().getKey("/Length");
  if (length.isInteger() && length.getIntValue() > 0) {
    out.reserve(static_cast<std::size_t>(std::min(length.getIntValue(), kMaxReservedRawBytes)));
  }
  BoundedCollector collector(out, std::string::npos);  // the file bounds it
  bool filtered = false;
  if (!stream.pipeStreamData(&collector, &filtered, 0, qpdf_dl_none, false, false)) {
    throw RuntimeError("error getting raw stream data");
  }
  return out;
}

std::string get_page_content_bytes(QPDFObjectHandle page, std::size_t max_bytes, const ContentWarning& warn) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isNull()) return {};
  if (contents.isArray()) {
    std::string joined;
    bool first = true;
    int n = contents.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      std::string piece;
      try {
        if (!first && joined.size() >= max_bytes) throw_over(max_bytes);
        std::size_t room = max_bytes - joined.size() - (first ? 0 : 1);
        piece = read_stream_data(contents.getArrayItem(i), room);
      } catch (const LimitError&) {
        throw_over(max_bytes);
      } catch (const std::exception& e) {
        if (warn) warn(true, e.what());
        continue;
      }
      if (!first) joined += ' ';
      joined += piece;
      first = false;
    }
    return joined;
  }
  try {
    return read_stream_data(contents, max_bytes);
  } catch (const LimitError&) {
    throw;
  } catch (const std::exception& e) {
    if (warn) warn(false, e.what());
    return {};
  }
}

}  // namespace quorvane::pdf
