#include "quorvane_tool/image/png_writer.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/platform/system_resources.hpp"

namespace quorvane::image {

namespace {

// zlib as libpng sets it up for filtered rows: the default level, the
// filtered strategy (short matches give way to literals), a 32 KiB window.
constexpr int kLevel = 6;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr std::size_t kWindow = std::size_t{1} << kWindowBits;
// Strips of filtered rows compressed side by side: at least this much
// data each, so that the few bytes a strip boundary costs stay far below
// what one IDAT chunk saves over libpng's 8 KiB chunks.
constexpr std::size_t kMinStripBytes = std::size_t{1} << 20;
constexpr unsigned kMaxStrips = 8;
// Below this ratio of compressed to filtered size an image is mostly flat
// colour: one stream compresses it quickly and strip boundaries weigh more.
constexpr std::size_t kFlatRatio = 16;

[[noreturn]] void fail(const std::string& why) { throw RuntimeError("PNG encoding failed: " + why); }

// ---- Row filters -------------------------------------------------------------
// libpng's choice for each row: the filter whose bytes, read as signed
// values, have the smallest sum of magnitudes; ties go to the earlier of
// None, Sub, Up, Average, Paeth.

inline unsigned magnitude(std::uint8_t v) { return v < 128 ? v : 256u - v; }

inline int paeth(int a, int b, int c) {
  const int p = b - c;
  const int q = a - c;
  const int pa = p < 0 ? -p : p;
  const int pb = q < 0 ? -q : q;
  const int pc = p + q < 0 ? -(p + q) : p + q;
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// One filter over one row: `out[i]` = cur[i] - predictor(i), the first
// `n` bytes (no left neighbour) predicted from zeros on the left; returns
// the sum of the magnitudes. Plain loops over bytes, so that the compiler
// can run them many bytes at a time.
template <typename Predict>
unsigned long long filter_one(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t row_bytes,
                              std::uint8_t* out, Predict predict) {
  unsigned long long sum = 0;
  const std::size_t head = std::min(n, row_bytes);
  for (std::size_t i = 0; i < head; ++i) {
    out[i] = static_cast<std::uint8_t>(cur[i] - predict(0, prev[i], 0));
    sum += magnitude(out[i]);
  }
  // Summed in 32 bits a piece at a time: at most 128 a byte.
  constexpr std::size_t kPiece = std::size_t{1} << 24;
  for (std::size_t from = head; from < row_bytes; from += kPiece) {
    const std::size_t to = std::min(row_bytes, from + kPiece);
    unsigned piece = 0;
    for (std::size_t i = from; i < to; ++i) {
      const std::uint8_t v = static_cast<std::uint8_t>(cur[i] - predict(cur[i - n], prev[i], prev[i - n]));
      out[i] = v;
      piece += magnitude(v);
    }
    sum += piece;
  }
  return sum;
}

// Rows [first, last) of `pixels` into `out` (1 + row_bytes bytes a row:
// the filter type, then the filtered bytes).
void filter_rows(const std::uint8_t* pixels, std::size_t stride, std::size_t row_bytes, int bpp, int first, int last,
                 std::uint8_t* out) {
  std::vector<std::uint8_t> candidates(4 * row_bytes);
  std::uint8_t* sub = candidates.data();
  std::uint8_t* up = sub + row_bytes;
  std::uint8_t* avg = up + row_bytes;
  std::uint8_t* pth = avg + row_bytes;
  const std::vector<std::uint8_t> zeros(row_bytes, 0);
  const std::size_t n = static_cast<std::size_t>(bpp);
  for (int y = first; y < last; ++y) {
    const std::uint8_t* cur = pixels + static_cast<std::size_t>(y) * stride;
    const std::uint8_t* prev = y == 0 ? zeros.data() : cur - stride;
    unsigned long long sums[5] = {0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < row_bytes; ++i) sums[0] += magnitude(cur[i]);
    sums[1] = filter_one(cur, prev, n, row_bytes, sub, [](int a, int, int) { return a; });
    sums[2] = filter_one(cur, prev, n, row_bytes, up, [](int, int b, int) { return b; });
    sums[3] = filter_one(cur, prev, n, row_bytes, avg, [](int a, int b, int) { return (a + b) >> 1; });
    sums[4] = filter_one(cur, prev, n, row_bytes, pth, [](int a, int b, int c) { return paeth(a, b, c); });
    int best = 0;
    for (int f = 1; f < 5; ++f) {
      if (sums[f] < sums[best]) best = f;
    }
    const std::uint8_t* chosen[5] = {cur, sub, up, avg, pth};
    std::uint8_t* row = out + static_cast<std::size_t>(y) * (row_bytes + 1);
    row[0] = static_cast<std::uint8_t>(best);
    std::memcpy(row + 1, chosen[best], row_bytes);
  }
}

// ---- Deflate -------------------------------------------------------------------

class Deflater {
 public:
  explicit Deflater(bool raw) {
    if (deflateInit2(&z_, kLevel, Z_DEFLATED, raw ? -kWindowBits : kWindowBits, kMemLevel, Z_FILTERED) != Z_OK) {
      fail("cannot set up the compressor");
    }
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void prime(const std::uint8_t* data, std::size_t size) {
    if (deflateSetDictionary(&z_, data, static_cast<uInt>(size)) != Z_OK) fail("cannot set up the compressor");
  }

  // All of `data`, ended (Z_FINISH) or flushed to a byte boundary for
  // another stream to follow (Z_SYNC_FLUSH).
  std::vector<std::uint8_t> compress(const std::uint8_t* data, std::size_t size, int flush) {
    std::vector<std::uint8_t> out(deflateBound(&z_, static_cast<uLong>(size)) + 16);
    z_.next_in = const_cast<Bytef*>(data);
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    // zlib counts in 32-bit units: large inputs go in pieces.
    std::size_t left = size;
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (;;) {
      const std::size_t piece = std::min(left, kPiece);
      z_.avail_in = static_cast<uInt>(piece);
      left -= piece;
      const int mode = left == 0 ? flush : Z_NO_FLUSH;
      while (true) {
        if (z_.avail_out == 0) {
          const std::size_t used = out.size();
          out.resize(used + (std::size_t{1} << 20));
          z_.next_out = out.data() + used;
          z_.avail_out = static_cast<uInt>(out.size() - used);
        }
        const int rc = deflate(&z_, mode);
        if (rc == Z_STREAM_ERROR) fail(z_.msg ? z_.msg : "compressor error");
        if (mode == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
      }
      if (left == 0) break;
    }
    out.resize(static_cast<std::size_t>(z_.next_out - out.data()));
    return out;
  }

 private:
  z_stream z_{};
};

// Runs fn(0) … fn(n - 1), on threads of their own where the system gives
// them, and rethrows the first failure.
template <typename Fn>
void run_strips(unsigned n, Fn fn) {
  std::vector<std::exception_ptr> errors(n);
  auto guarded = [&](unsigned i) {
    try {
      fn(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  unsigned started = 1;
  for (; started < n; ++started) {
    try {
      threads.emplace_back(guarded, started);
    } catch (const std::system_error&) {
      break;
    }
  }
  guarded(0);
  for (unsigned i = started; i < n; ++i) guarded(i);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

std::vector<std::uint8_t> one_stream(const std::vector<std::uint8_t>& filtered) {
  return Deflater(false).compress(filtered.data(), filtered.size(), Z_FINISH);
}

// An image of one strip in one zlib stream from libdeflate: zlib's lazy
// matching at its default level follows long hash chains through the
// filtered rows of a photo (28 ms for a 200-pixel thumbnail, 300 ms at 600
// pixels), while libdeflate at this level is within 5% of its size at about
// a tenth of the time. Large images keep zlib, whose strips can be primed.
constexpr int kSmallImageLevel = 4;

std::vector<std::uint8_t> small_image_stream(const std::vector<std::uint8_t>& filtered) {
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  const std::unique_ptr<libdeflate_compressor, Free> compressor(libdeflate_alloc_compressor(kSmallImageLevel));
  if (!compressor) fail("cannot set up the compressor");
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), out.data(), out.size());
  if (size == 0) fail("compressor error");
  out.resize(size);
  return out;
}

// Strips compressed side by side, each primed with the window before it,
// joined into one zlib stream: the header as zlib writes it at this level,
// the strips, the Adler-32 of all the data.
std::vector<std::uint8_t> striped_stream(const std::vector<std::uint8_t>& filtered, const std::vector<std::size_t>& cuts) {
  const unsigned n = static_cast<unsigned>(cuts.size() - 1);
  std::vector<std::vector<std::uint8_t>> parts(n);
  std::vector<uLong> sums(n);
  run_strips(n, [&](unsigned i) {
    const std::size_t begin = cuts[i], end = cuts[i + 1];
    Deflater d(true);
    if (i > 0) {
      const std::size_t window = std::min(kWindow, begin);
      d.prime(filtered.data() + begin - window, window);
    }
    parts[i] = d.compress(filtered.data() + begin, end - begin, i + 1 == n ? Z_FINISH : Z_SYNC_FLUSH);
    uLong sum = adler32(0L, Z_NULL, 0);
    for (std::size_t at = begin; at < end;) {
      const std::size_t piece = std::min<std::size_t>(end - at, std::size_t{1} << 30);
      sum = adler32(sum, filtered.data() + at, static_cast<uInt>(piece));
      at += piece;
    }
    sums[i] = sum;
  });
  std::size_t total = 2 + 4;
  for (const auto& p : parts) total += p.size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.push_back(0x78);
  out.push_back(0x9C);
  uLong sum = sums[0];
  for (unsigned i = 0; i < n; ++i) {
    out.insert(out.end(), parts[i].begin(), parts[i].end());
    if (i > 0) sum = adler32_combine(sum, sums[i], static_cast<z_off_t>(cuts[i + 1] - cuts[i]));
  }
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sum >> shift));
  return out;
}

// ---- The file ------------------------------------------------------------------

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::uint8_t* data, std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), size);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(size + 4));
  put32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::string encode_png(const std::uint8_t* pixels, int width, int height, int channels, std::size_t row_stride) {
  if (width <= 0 || height <= 0) fail("empty image");
  std::uint8_t colour_type = 0;
  switch (channels) {
    case 1: colour_type = 0; break;
    case 3: colour_type = 2; break;
    case 4: colour_type = 6; break;
    default: fail(std::to_string(channels) + " channels");
  }
  const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  if (row_stride > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) fail("rows too long");
  if (row_stride < row_bytes) fail("rows shorter than the image");
  const std::size_t filtered_row = row_bytes + 1;
  std::vector<std::uint8_t> filtered(filtered_row * static_cast<std::size_t>(height));

  // Strips of whole rows; one when the image is small or one processor is all there is.
  const unsigned processors = std::max(1u, platform::online_processor_count());
  const unsigned strips = static_cast<unsigned>(
      std::clamp<std::size_t>(filtered.size() / kMinStripBytes, 1, std::min({processors, kMaxStrips,
                                                                                static_cast<unsigned>(height)})));
  std::vector<std::size_t> cuts(strips + 1);
  std::vector<int> first_rows(strips + 1);
  for (unsigned i = 0; i <= strips; ++i) {
    first_rows[i] = static_cast<int>(static_cast<long long>(height) * i / strips);
    cuts[i] = static_cast<std::size_t>(first_rows[i]) * filtered_row;
  }
  run_strips(strips, [&](unsigned i) {
    filter_rows(pixels, row_stride, row_bytes, channels, first_rows[i], first_rows[i + 1], filtered.data());
  });

  std::vector<std::uint8_t> idat;
  if (strips == 1) {
    idat = small_image_stream(filtered);
  } else {
    idat = striped_stream(filtered, cuts);
    if (idat.size() < filtered.size() / kFlatRatio) {
      std::vector<std::uint8_t> single = one_stream(filtered);
      if (single.size() <= idat.size()) idat = std::move(single);
    }
  }

  std::string out;
  out.reserve(idat.size() + 128);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::array<std::uint8_t, 13> header{};
  for (int i = 0; i < 4; ++i) {
    header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (24 - 8 * i));
    header[static_cast<std::size_t>(4 + i)] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per sample
  header[9] = colour_type;
  chunk(out, "IHDR", header.data(), header.size());
  // The samples are sRGB (perceptual intent), as libpng's writer said.
  const std::uint8_t intent = 0;
  chunk(out, "sRGB", &intent, 1);
  // One IDAT chunk, or as few as the format's chunk size allows.
  constexpr std::size_t kMaxChunk = 0x7FFFFFFF;
  for (std::size_t at = 0; at < idat.size() || at == 0; at += kMaxChunk) {
    chunk(out, "IDAT", idat.data() + at, std::min(kMaxChunk, idat.size() - at));
    if (idat.size() <= kMaxChunk) break;
  }
  chunk(out, "IEND", &intent, 0);
  return out;
}

}  // namespace quorvane::image
