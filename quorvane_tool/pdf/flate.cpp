/*
 * Deflates stream data with libdeflate and wraps the result as a stream that QPDF writes
 * unchanged. The batch call makes one future per input, and the caller's thread compresses part of
 * them itself while it collects the results.
 */
#include "quorvane_tool/pdf/flate.hpp"

#include <libdeflate.h>

#include <future>
#include <memory>
#include <stdexcept>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::pdf {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Inputs above this size get a thread of their own.
constexpr std::size_t kThreadedBytes = std::size_t{1} << 20;

}  // namespace

std::string flate_compress(std::string_view data, int level) {
  std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(level));
  if (!c) throw RuntimeError("cannot set up the deflate compressor");
  // The bound covers the worst case for this input size, so the output fits; the resize below
  // drops the unused tail.
  std::string out(libdeflate_zlib_compress_bound(c.get(), data.size()), '\0');
  const std::size_t n = libdeflate_zlib_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  if (n == 0) throw RuntimeError("deflate compression failed");
  out.resize(n);
  return out;
}

std::vector<std::string> flate_compress_all(const std::vector<std::string_view>& inputs, int level) {
  std::vector<std::future<std::string>> pending;
  std::vector<std::string> out(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The last input stays with the caller, which would otherwise only wait. Of 2 MiB, 10 KiB and
    // 3 MiB, only the first gets a thread; the deferred others run inside get() below.
    if (inputs[i].size() >= kThreadedBytes && i + 1 < inputs.size()) {
      pending.push_back(std::async(std::launch::async, [&, i] { return flate_compress(inputs[i], level); }));
    } else {
      pending.push_back(std::async(std::launch::deferred, [&, i] { return flate_compress(inputs[i], level); }));
    }
  }
  for (std::size_t i = 0; i < pending.size(); ++i) out[i] = pending[i].get();
  return out;
}

QPDFObjectHandle new_flate_stream(QPDF& doc, std::string compressed) {
  QPDFObjectHandle s = QPDFObjectHandle::newStream(&doc, compressed);
  s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
  return s;
}

}  // namespace quorvane::pdf
