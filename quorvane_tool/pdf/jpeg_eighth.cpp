#include "quorvane_tool/pdf/jpeg_eighth.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>

namespace quorvane::pdf {

namespace {

// ---------------------------------------------------------------------------
// Tables

// Natural (row-major) index of each zig-zag position.
constexpr std::array<int, 64> make_zigzag() {
  std::array<int, 64> zz{};
  int k = 0;
  for (int d = 0; d < 15; ++d) {
    // Odd diagonals run down-left, even ones up-right.
    for (int i = 0; i <= d; ++i) {
      const int row = (d % 2 == 1) ? i : d - i;
      const int col = d - row;
      if (row < 8 && col < 8) zz[k++] = row * 8 + col;
    }
  }
  return zz;
}
constexpr std::array<int, 64> kZigzag = make_zigzag();

// Table entries: bits 0-4 the bits a symbol takes with its extra bits,
// 5-8 the extra bits' count, 9-15 how far it moves the coefficient index
// (run + 1; 16 for a run of sixteen zeros; 64 ends the block) and bit 16
// set when it codes a coefficient. 0: a code longer than the fast table.
constexpr int kLook = 10;
constexpr std::uint32_t kCoefficient = 1u << 16;

constexpr std::uint32_t symbol_entry(int sym, bool dc) {
  if (dc) return static_cast<std::uint32_t>(sym) | (static_cast<std::uint32_t>(sym) << 5);
  const int run = sym >> 4;
  const int s = sym & 15;
  if (s == 0) {
    // libjpeg takes any run but fifteen without a size for an end of block.
    return static_cast<std::uint32_t>(run == 15 ? 16 : 64) << 9;
  }
  return static_cast<std::uint32_t>(s) | (static_cast<std::uint32_t>(s) << 5) |
         (static_cast<std::uint32_t>(run + 1) << 9) | kCoefficient;
}

struct Huffman {
  std::array<std::uint32_t, 1u << kLook> fast{};
  std::array<std::int32_t, 17> maxcode{};  // largest code of each length, -1 when none
  std::array<std::int32_t, 17> offset{};   // values[] index of a code of each length, minus the code
  std::array<std::uint32_t, 256> entries{};  // per symbol, without the code's length
  std::array<std::uint8_t, 256> values{};
  bool defined = false;
};

inline int extend(std::uint32_t v, int s) {
  return v < (1u << (s - 1)) ? static_cast<int>(v) - (1 << s) + 1 : static_cast<int>(v);
}

// False for a table libjpeg refuses (a code space overrun, which also keeps
// the all-ones code free) or that holds sizes no 8-bit image has.
bool build_huffman(Huffman& h, const std::uint8_t* counts, const std::uint8_t* vals, int n, bool dc) {
  h = Huffman{};
  for (int i = 0; i < n; ++i) {
    if (dc ? vals[i] > 11 : (vals[i] & 15) > 10) return false;
  }
  for (int sym = 0; sym < 256; ++sym) h.entries[static_cast<std::size_t>(sym)] = symbol_entry(dc ? std::min(sym, 11) : sym, dc);
  std::uint32_t code = 0;
  int p = 0;
  for (int len = 1; len <= 16; ++len) {
    h.maxcode[len] = -1;
    const int count = counts[len - 1];
    if (count > 0) {
      h.offset[len] = p - static_cast<int>(code);
      for (int i = 0; i < count; ++i, ++p, ++code) {
        // The code space of this length overrun, or its all-ones code used.
        if (code + 1 >= (1u << len)) return false;
        if (len > kLook) continue;
        const std::uint32_t entry = h.entries[vals[p]] + static_cast<std::uint32_t>(len);
        const std::uint32_t first = code << (kLook - len);
        const std::uint32_t last = (code + 1) << (kLook - len);
        for (std::uint32_t j = first; j < last; ++j) h.fast[j] = entry;
      }
      h.maxcode[len] = static_cast<std::int32_t>(code) - 1;
    }
    code <<= 1;
  }
  std::memcpy(h.values.data(), vals, static_cast<std::size_t>(n));
  h.defined = true;
  return true;
}

// ---------------------------------------------------------------------------
// Bits of the unstuffed entropy-coded data (padded with zero bytes, so that
// a refill never reads past the buffer).

inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

struct Bits {
  const std::uint8_t* buf = nullptr;
  std::size_t byte = 0;  // next byte to load
  std::uint64_t acc = 0;  // left-aligned
  int cnt = 0;            // valid bits in acc

  void seek(std::uint64_t pos) {
    byte = static_cast<std::size_t>(pos >> 3);
    acc = 0;
    cnt = 0;
    refill();
    skip(static_cast<int>(pos & 7));
  }
  // Afterwards at least 56 bits are valid.
  void refill() {
    acc |= load_be64(buf + byte) >> cnt;
    byte += static_cast<std::size_t>((63 - cnt) >> 3);
    cnt |= 56;
  }
  std::uint64_t pos() const { return static_cast<std::uint64_t>(byte) * 8 - static_cast<std::uint64_t>(cnt); }
  std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(acc >> (64 - n)); }
  void skip(int n) {
    acc <<= n;
    cnt -= n;
  }
};

// The entry of a code longer than the fast table; 0 for none of the table's.
[[gnu::noinline]] std::uint32_t long_code(const Huffman& h, std::uint64_t acc) {
  const auto c16 = static_cast<std::uint32_t>(acc >> 48);
  for (int len = kLook + 1; len <= 16; ++len) {
    const auto code = static_cast<std::int32_t>(c16 >> (16 - len));
    if (code <= h.maxcode[len]) {
      return h.entries[h.values[static_cast<std::size_t>(h.offset[len] + code)]] + static_cast<std::uint32_t>(len);
    }
  }
  return 0;
}

// The entry of the next symbol (at least 26 valid bits in `b`), 0 for a
// code not in the table.
inline std::uint32_t lookup(const Huffman& h, const Bits& b) {
  const std::uint32_t e = h.fast[b.acc >> (64 - kLook)];
  if (__builtin_expect(e != 0, 1)) return e;
  return long_code(h, b.acc);
}

// ---------------------------------------------------------------------------
// The frame

struct Component {
  int id = 0;
  int h = 1;
  int v = 1;
  int tq = 0;
  int td = 0;
  int ta = 0;
};

struct Frame {
  int width = 0;
  int height = 0;
  int ncomp = 0;
  std::array<Component, 3> comp{};
  std::array<std::array<std::uint16_t, 64>, 4> quant{};  // zig-zag order
  std::array<bool, 4> quant_defined{};
  std::array<Huffman, 4> dc{};
  std::array<Huffman, 4> ac{};
  int restart = 0;
  bool jfif = false;
  bool adobe = false;
  int adobe_transform = -1;
  std::size_t scan_start = 0;  // first byte of the entropy-coded data
};

inline int be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

// The markers up to the first scan: false for anything outside the handled
// frames, or that libjpeg reads only with a warning or an error.
bool parse_header(const unsigned char* data, std::size_t size, Frame& f) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t p = 2;
  bool have_frame = false;
  for (;;) {
    if (p >= size || data[p] != 0xFF) return false;  // bytes between markers
    while (p < size && data[p] == 0xFF) ++p;         // fill bytes
    if (p >= size) return false;
    const int marker = data[p++];
    if (p + 2 > size) return false;
    const int length = be16(data + p);
    if (length < 2 || p + static_cast<std::size_t>(length) > size) return false;
    const unsigned char* seg = data + p + 2;
    const std::size_t n = static_cast<std::size_t>(length) - 2;
    p += static_cast<std::size_t>(length);
    switch (marker) {
      case 0xC0:
      case 0xC1: {
        if (have_frame || n < 6) return false;
        if (seg[0] != 8) return false;
        f.height = be16(seg + 1);
        f.width = be16(seg + 3);
        f.ncomp = seg[5];
        if (f.height == 0 || f.width == 0 || f.width > 65500 || f.height > 65500) return false;
        if (f.ncomp != 1 && f.ncomp != 3) return false;
        if (n != 6 + 3 * static_cast<std::size_t>(f.ncomp)) return false;
        for (int i = 0; i < f.ncomp; ++i) {
          Component& c = f.comp[static_cast<std::size_t>(i)];
          c.id = seg[6 + 3 * i];
          c.h = seg[7 + 3 * i] >> 4;
          c.v = seg[7 + 3 * i] & 15;
          c.tq = seg[8 + 3 * i];
          if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return false;
          for (int j = 0; j < i; ++j) {
            if (f.comp[static_cast<std::size_t>(j)].id == c.id) return false;
          }
        }
        have_frame = true;
        break;
      }
      case 0xC4: {
        std::size_t q = 0;
        while (q < n) {
          if (n - q < 17) return false;
          const int tc = seg[q] >> 4;
          const int th = seg[q] & 15;
          if (tc > 1 || th > 3) return false;
          int count = 0;
          for (int i = 0; i < 16; ++i) count += seg[q + 1 + static_cast<std::size_t>(i)];
          if (count > 256 || n - q - 17 < static_cast<std::size_t>(count)) return false;
          Huffman& h = tc == 0 ? f.dc[static_cast<std::size_t>(th)] : f.ac[static_cast<std::size_t>(th)];
          if (!build_huffman(h, seg + q + 1, seg + q + 17, count, tc == 0)) return false;
          q += 17 + static_cast<std::size_t>(count);
        }
        break;
      }
      case 0xDB: {
        std::size_t q = 0;
        while (q < n) {
          const int pq = seg[q] >> 4;
          const int tq = seg[q] & 15;
          if (pq > 1 || tq > 3) return false;
          const std::size_t bytes = pq ? 128 : 64;
          if (n - q - 1 < bytes) return false;
          auto& table = f.quant[static_cast<std::size_t>(tq)];
          for (std::size_t k = 0; k < 64; ++k) {
            const int value = pq ? be16(seg + q + 1 + 2 * k) : seg[q + 1 + k];
            // Larger steps never come from an 8-bit encoder.
            if (value > 32767) return false;
            table[k] = static_cast<std::uint16_t>(value);
          }
          f.quant_defined[static_cast<std::size_t>(tq)] = true;
          q += 1 + bytes;
        }
        break;
      }
      case 0xDD:
        if (n != 2) return false;
        f.restart = be16(seg);
        break;
      case 0xE0:
        if (n >= 5 && std::memcmp(seg, "JFIF\0", 5) == 0) {
          // A short or unexpected JFIF marker makes libjpeg warn or doubt.
          if (n < 14 || seg[5] != 1) return false;
          if (n != 14 + 3 * static_cast<std::size_t>(seg[12]) * seg[13]) return false;
          f.jfif = true;
        }
        break;
      case 0xEE:
        if (n >= 5 && std::memcmp(seg, "Adobe", 5) == 0) {
          if (n < 12) return false;
          f.adobe = true;
          f.adobe_transform = seg[11];
        }
        break;
      case 0xDA: {
        if (!have_frame || n < 1) return false;
        const int ns = seg[0];
        if (ns != f.ncomp || n != 4 + 2 * static_cast<std::size_t>(ns)) return false;
        for (int i = 0; i < ns; ++i) {
          Component& c = f.comp[static_cast<std::size_t>(i)];
          // One scan holding every component, in the frame's order.
          if (seg[1 + 2 * i] != c.id) return false;
          c.td = seg[2 + 2 * i] >> 4;
          c.ta = seg[2 + 2 * i] & 15;
          if (c.td > 3 || c.ta > 3) return false;
          if (!f.dc[static_cast<std::size_t>(c.td)].defined || !f.ac[static_cast<std::size_t>(c.ta)].defined ||
              !f.quant_defined[static_cast<std::size_t>(c.tq)]) {
            return false;
          }
        }
        const unsigned char* tail = seg + 1 + 2 * ns;
        if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;
        f.scan_start = p;
        return true;
      }
      default:
        if ((marker >= 0xE1 && marker <= 0xEF) || marker == 0xFE) break;  // other APPn, COM
        return false;  // other frames, arithmetic coding, DNL, EOI, ...
    }
  }
}

// ---------------------------------------------------------------------------
// How the blocks of an MCU are drawn at 1/8.

struct BlockRole {
  int comp = 0;
  const Huffman* dc = nullptr;
  const Huffman* ac = nullptr;
  bool keep = false;  // a 4:2:0 chroma block: its 2 x 2 quadrant means
};

// Weights of the coefficients (zig-zag order) in the four quadrant means of
// a block, times the quantisation step, in units of 2^-16 of a coefficient.
using QuadWeights = std::array<std::array<std::int64_t, 4>, 64>;

QuadWeights quad_weights(const std::array<std::uint16_t, 64>& q) {
  // The mean over x = 0..3 of cos((2x + 1) u pi / 16); even u > 0 give 0,
  // and the other half of the block has the odd terms negated.
  std::array<double, 8> w{};
  const double pi = std::acos(-1.0);
  for (int u = 0; u < 8; ++u) {
    double mean = 0;
    for (int x = 0; x < 4; ++x) mean += std::cos((2 * x + 1) * u * pi / 16) / 4;
    // Relative to the DC's weight 1/sqrt(2).
    w[static_cast<std::size_t>(u)] = u == 0 ? 1.0 : (u % 2 == 1 ? std::sqrt(2.0) * mean : 0.0);
  }
  QuadWeights out{};
  for (int k = 1; k < 64; ++k) {
    const int n = kZigzag[static_cast<std::size_t>(k)];
    const int v = n / 8;
    const int u = n % 8;
    const double weight = w[static_cast<std::size_t>(u)] * w[static_cast<std::size_t>(v)];
    if (weight == 0) continue;
    const auto fixed = static_cast<std::int64_t>(std::llround(weight * 65536.0)) * q[static_cast<std::size_t>(k)];
    for (int quad = 0; quad < 4; ++quad) {
      const int qy = quad >> 1;
      const int qx = quad & 1;
      const int sign = ((qx && (u & 1)) ? -1 : 1) * ((qy && (v & 1)) ? -1 : 1);
      out[static_cast<std::size_t>(k)][static_cast<std::size_t>(quad)] = sign * fixed;
    }
  }
  return out;
}

// Per block: where it ended (bit position), its DC difference, and for kept
// blocks their quadrant sums without the DC.
struct Records {
  std::vector<std::uint64_t> ends;
  std::vector<std::int16_t> dc;
  std::vector<std::array<std::int64_t, 4>> ac;
  void reserve(std::size_t blocks, std::size_t kept) {
    ends.reserve(blocks);
    dc.reserve(blocks);
    ac.reserve(kept);
  }
};

enum class Ended { stopped, bad, overrun };

class Decoder {
 public:
  Decoder(const Frame& f, const std::uint8_t* clean, std::uint64_t total_bits) : f_(f), total_bits_(total_bits) {
    bits_.buf = clean;
    if (f.ncomp == 1) {
      mcus_x_ = (f.width + 7) / 8;
      mcus_y_ = (f.height + 7) / 8;
      roles_.push_back(role(0, false));
    } else {
      const Component& y = f.comp[0];
      mcus_x_ = (f.width + 8 * y.h - 1) / (8 * y.h);
      mcus_y_ = (f.height + 8 * y.v - 1) / (8 * y.v);
      for (int i = 0; i < y.h * y.v; ++i) roles_.push_back(role(0, false));
      const bool quads = y.h == 2 && y.v == 2;
      roles_.push_back(role(1, quads));
      roles_.push_back(role(2, quads));
    }
    blocks_per_mcu_ = static_cast<int>(roles_.size());
    for (int j = 0; j < blocks_per_mcu_; ++j) {
      kept_before_[static_cast<std::size_t>(j)] = kept_per_mcu_;
      if (roles_[static_cast<std::size_t>(j)].keep) ++kept_per_mcu_;
    }
    for (int c = 1; c < f.ncomp; ++c) {
      weights_[static_cast<std::size_t>(c)] = quad_weights(f.quant[static_cast<std::size_t>(f.comp[static_cast<std::size_t>(c)].tq)]);
    }
  }

  int mcus_x() const { return mcus_x_; }
  int mcus_y() const { return mcus_y_; }
  int blocks_per_mcu() const { return blocks_per_mcu_; }
  int kept_per_mcu() const { return kept_per_mcu_; }
  const BlockRole& role_of(int j) const { return roles_[static_cast<std::size_t>(j)]; }
  // The number of kept blocks among the first `blocks` blocks from an MCU start.
  std::size_t kept_in(std::size_t blocks) const {
    const auto b = static_cast<std::size_t>(blocks_per_mcu_);
    return blocks / b * static_cast<std::size_t>(kept_per_mcu_) +
           static_cast<std::size_t>(kept_before_[blocks % b]);
  }

  // Decodes blocks from bit `pos`, block `j` of an MCU first, appending to
  // `rec`, until `stop(position, j)` at a block boundary says so.
  template <class Stop>
  Ended run(std::uint64_t pos, int j, Records& rec, Stop&& stop) const {
    Bits b = bits_;
    b.seek(pos);
    for (;;) {
      if (stop(pos, j)) return Ended::stopped;
      const BlockRole& r = roles_[static_cast<std::size_t>(j)];
      int dc = 0;
      std::array<std::int64_t, 4> quads{};
      const bool ok = r.keep ? block_bits<true>(b, r, dc, quads) : block_bits<false>(b, r, dc, quads);
      if (!ok) return Ended::bad;
      pos = b.pos();
      if (pos > total_bits_) return Ended::overrun;
      rec.ends.push_back(pos);
      rec.dc.push_back(static_cast<std::int16_t>(dc));
      if (r.keep) rec.ac.push_back(quads);
      if (++j == blocks_per_mcu_) j = 0;
    }
  }

 private:
  BlockRole role(int c, bool keep) const {
    const Component& comp = f_.comp[static_cast<std::size_t>(c)];
    return BlockRole{c, &f_.dc[static_cast<std::size_t>(comp.td)], &f_.ac[static_cast<std::size_t>(comp.ta)], keep};
  }

  template <bool Keep>
  [[gnu::always_inline]] bool block_bits(Bits& b, const BlockRole& r, int& dc, std::array<std::int64_t, 4>& quads) const {
    b.refill();
    std::uint32_t e = lookup(*r.dc, b);
    if (!e) return false;
    {
      const int total = static_cast<int>(e & 31);
      const int s = static_cast<int>((e >> 5) & 15);
      dc = s ? extend(b.peek(total) & ((1u << s) - 1), s) : 0;
      b.skip(total);
    }
    const Huffman& ac = *r.ac;
    const QuadWeights& w = weights_[static_cast<std::size_t>(r.comp)];
    int k = 1;
    // One step: a symbol and its extra bits, at most 26 bits.
    auto step = [&]() -> bool {
      e = lookup(ac, b);
      if (!e) return false;
      const int total = static_cast<int>(e & 31);
      if constexpr (Keep) {
        const int s = static_cast<int>((e >> 5) & 15);
        const int at = k + static_cast<int>((e >> 9) & 127) - 1;
        if ((e & kCoefficient) && at < 64) {
          const int value = extend(b.peek(total) & ((1u << s) - 1), s);
          const auto& wk = w[static_cast<std::size_t>(at)];
          for (int q = 0; q < 4; ++q) quads[static_cast<std::size_t>(q)] += wk[static_cast<std::size_t>(q)] * value;
        }
      }
      b.skip(total);
      k += static_cast<int>((e >> 9) & 127);
      return true;
    };
    for (;;) {
      // 56 bits after a refill: two steps.
      b.refill();
      if (!step()) return false;
      if (k >= 64) break;
      if (!step()) return false;
      if (k >= 64) break;
    }
    // A coefficient past the last one (libjpeg would store it at 63).
    return !(k > 64 && (e & kCoefficient));
  }

  const Frame& f_;
  Bits bits_;
  std::uint64_t total_bits_;
  std::vector<BlockRole> roles_;
  std::array<int, 8> kept_before_{};
  int kept_per_mcu_ = 0;
  int blocks_per_mcu_ = 0;
  int mcus_x_ = 0;
  int mcus_y_ = 0;
  std::array<QuadWeights, 3> weights_{};
};

// ---------------------------------------------------------------------------
// Threads: helpers that take a phase's work items as they come free. The
// calling thread takes them too and never waits for a helper that has not
// started one, so on a busy machine it does the work itself rather than
// wait for the scheduler.

class Crew {
 public:
  explicit Crew(int helpers) {
    try {
      threads_.reserve(static_cast<std::size_t>(std::max(0, helpers)));
      for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { help(); });
    } catch (...) {
      // Fewer helpers: the calling thread does more.
    }
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() {
    ticket_.store(kStop, std::memory_order_release);
    ticket_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs `fn(i)` for every i in [0, items) (at most 65535), here and on any
  // free helper; returns when all have run.
  template <class Fn>
  void share(int items, Fn&& fn) {
    if (items <= 0) return;
    using F = std::remove_reference_t<Fn>;
    run_ = [](void* f, int i) { (*static_cast<F*>(f))(i); };
    fn_ = &fn;
    done_.store(0, std::memory_order_relaxed);
    ++gen_;
    ticket_.store((gen_ << 32) | (static_cast<std::uint64_t>(items) << 16), std::memory_order_release);
    if (!threads_.empty()) ticket_.notify_all();
    while (claim(gen_)) {
    }
    for (int d = done_.load(std::memory_order_acquire); d < items; d = done_.load(std::memory_order_acquire)) {
      done_.wait(d, std::memory_order_acquire);
    }
  }

 private:
  static constexpr std::uint64_t kStop = ~std::uint64_t{0};

  // Runs the next item of generation `gen`; false when none is left.
  bool claim(std::uint64_t gen) {
    std::uint64_t t = ticket_.load(std::memory_order_acquire);
    for (;;) {
      if (t == kStop || (t >> 32) != gen) return false;
      const auto items = static_cast<int>((t >> 16) & 0xFFFF);
      const auto next = static_cast<int>(t & 0xFFFF);
      if (next >= items) return false;
      if (ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        // The phase's function stays until its last item is done.
        run_(fn_, next);
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == items) done_.notify_all();
        return true;
      }
    }
  }

  void help() {
    std::uint64_t last = 0;
    for (;;) {
      std::uint64_t t = ticket_.load(std::memory_order_acquire);
      while (t != kStop && (t >> 32) == last) {
        ticket_.wait(t, std::memory_order_acquire);
        t = ticket_.load(std::memory_order_acquire);
      }
      if (t == kStop) return;
      last = t >> 32;
      while (claim(last)) {
      }
    }
  }

  std::vector<std::thread> threads_;
  // Generation (high 32 bits), item count (16) and next item (16).
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<int> done_{0};
  std::uint64_t gen_ = 0;
  void (*run_)(void*, int) = nullptr;
  void* fn_ = nullptr;
};

// ---------------------------------------------------------------------------
// The entropy-coded data without its stuffing.

struct Piece {
  std::size_t clean_size = 0;
  std::vector<std::pair<std::size_t, int>> restarts;  // clean offset, marker number
  int end_marker = -1;  // the marker that ends the scan; -1: none in this piece, -2: damage
};

// Reads the raw bytes [from, to): without `out`, counts the piece's bytes
// and finds its markers; with it, only writes the bytes there (other threads
// read the piece then).
void unstuff(const unsigned char* data, std::size_t from, std::size_t to, std::size_t size, Piece& piece,
             std::uint8_t* out) {
  std::size_t p = from;
  std::size_t made = 0;
  while (p < to) {
    const void* ff = std::memchr(data + p, 0xFF, to - p);
    const std::size_t stop = ff ? static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - data) : to;
    if (out) std::memcpy(out + made, data + p, stop - p);
    made += stop - p;
    if (!ff) break;
    if (stop + 1 >= size) {
      if (!out) piece.end_marker = -2;
      break;
    }
    const int next = data[stop + 1];
    if (next == 0x00) {
      if (out) out[made] = 0xFF;
      ++made;
    } else if (next >= 0xD0 && next <= 0xD7) {
      if (!out) piece.restarts.emplace_back(made, next - 0xD0);
    } else {
      // Fill bytes before a marker read differently in libjpeg's two paths.
      if (!out) piece.end_marker = next == 0xFF ? -2 : next;
      break;
    }
    p = stop + 2;
  }
  if (!out) piece.clean_size = made;
}

// ---------------------------------------------------------------------------

inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

constexpr std::int32_t fix16(double x) { return static_cast<std::int32_t>(x * 65536.0 + 0.5); }

// A block's 1 x 1 inverse transform, before the level shift; false where
// libjpeg's range limit would wrap instead of clamp.
inline bool one_by_one(int dc, int q0, int& out) {
  const int v = (dc * q0 + 4) >> 3;
  if (v < -500 || v > 500) return false;
  out = v;
  return true;
}

inline bool quadrant(int dc, int q0, std::int64_t ac, int& out) {
  const std::int64_t acc = (static_cast<std::int64_t>(dc) * q0 << 16) + ac;
  const std::int64_t v = (acc + (std::int64_t{1} << 18)) >> 19;
  if (v < -500 || v > 500) return false;
  out = static_cast<int>(v);
  return true;
}

struct Sync {
  int stream = -1;             // the stream whose blocks follow, -1: none
  std::size_t boundary = 0;    // from its boundary (block index) ...
  std::size_t at = 0;          // ... after this many blocks of this stream
};

struct Stream {
  std::uint64_t start = 0;
  Records a;     // its own piece
  Records tail;  // past its piece, looking for the next stream's step
  Ended ended_a = Ended::stopped;
  Sync sync;
  // A stream that never got going (every guess failed) has no boundaries.
  std::size_t boundaries() const { return ended_a == Ended::bad ? 0 : a.ends.size() + 1; }
  std::uint64_t boundary(std::size_t m) const { return m == 0 ? start : a.ends[m - 1]; }
};

class EighthDecode {
 public:
  EighthDecode(const unsigned char* data, std::size_t size, int max_threads, std::size_t min_piece)
      : data_(data), size_(size), max_threads_(std::clamp(max_threads, 1, 64)), min_piece_(std::max<std::size_t>(1, min_piece)) {}

  std::optional<EighthImage> run() {
    if (!parse_header(data_, size_, f_)) return std::nullopt;
    if (!colour_space()) return std::nullopt;
    if (f_.ncomp == 3) {
      const Component& y = f_.comp[0];
      const bool sampling_ok = (y.h == 1 && y.v == 1) || (y.h == 2 && y.v == 1) || (y.h == 2 && y.v == 2);
      for (int c = 1; c < 3; ++c) {
        if (f_.comp[static_cast<std::size_t>(c)].h != 1 || f_.comp[static_cast<std::size_t>(c)].v != 1) return std::nullopt;
      }
      if (!sampling_ok) return std::nullopt;
    }
    out_w_ = (f_.width + 7) / 8;
    out_h_ = (f_.height + 7) / 8;
    const std::size_t raw = size_ - f_.scan_start;
    // The declared size against the data (every block takes two bits at
    // least) and against a bound, before anything is made for it.
    {
      const Component& y = f_.comp[0];
      const int mh = f_.ncomp == 1 ? 1 : y.h;
      const int mv = f_.ncomp == 1 ? 1 : y.v;
      const auto mcus = static_cast<std::uint64_t>((f_.width + 8 * mh - 1) / (8 * mh)) *
                        static_cast<std::uint64_t>((f_.height + 8 * mv - 1) / (8 * mv));
      const std::uint64_t blocks = mcus * static_cast<std::uint64_t>(f_.ncomp == 1 ? 1 : mh * mv + 2);
      if (blocks > static_cast<std::uint64_t>(raw) * 4 || blocks > kMaxBlocks) return std::nullopt;
    }
    threads_ = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(max_threads_),
                                                      std::max<std::size_t>(1, raw / min_piece_)));
    std::atomic<bool> failed{false};
    pieces_.assign(static_cast<std::size_t>(threads_), Piece{});
    raw_from_.assign(static_cast<std::size_t>(threads_) + 1, 0);
    for (int i = 0; i <= threads_; ++i) {
      std::size_t at = f_.scan_start + raw * static_cast<std::size_t>(i) / static_cast<std::size_t>(threads_);
      while (i > 0 && i < threads_ && at < size_ && data_[at - 1] == 0xFF) ++at;
      raw_from_[static_cast<std::size_t>(i)] = std::min(at, size_);
    }
    // The data without its stuffing is never longer.
    clean_.reset(new std::uint8_t[raw + kPad]);
    {
      Crew crew(threads_ - 1);
      work(crew, failed);
    }
    if (failed.load() || !image_) return std::nullopt;
    return std::move(image_);
  }

 private:
  bool colour_space() {
    if (f_.ncomp == 1) return true;
    if (f_.jfif) {
      if (f_.adobe && f_.adobe_transform != 1) return false;  // they disagree
      ycc_ = true;
    } else if (f_.adobe) {
      if (f_.adobe_transform != 0 && f_.adobe_transform != 1) return false;
      ycc_ = f_.adobe_transform == 1;
    } else {
      ycc_ = !(f_.comp[0].id == 'R' && f_.comp[1].id == 'G' && f_.comp[2].id == 'B');
    }
    return true;
  }

  // Every phase on every thread; the serial steps on thread 0 between barriers.
  // The phases in turn, the work items of each shared out by the crew; the
  // few serial steps on this thread between them.
  void work(Crew& crew, std::atomic<bool>& failed) {
    auto guarded = [&](auto&& step) {
      if (failed.load(std::memory_order_relaxed)) return;
      try {
        if (!step()) failed.store(true);
      } catch (...) {
        failed.store(true);
      }
    };
    auto share = [&](int items, auto&& item) {
      if (failed.load()) return;
      crew.share(items, [&](int i) { guarded([&] { return item(i); }); });
    };
    const int n = threads_;
    // 1. Count the bytes of each piece of raw data without its stuffing, and
    // find its markers.
    share(n, [&](int i) {
      unstuff(data_, raw_from_[static_cast<std::size_t>(i)], raw_from_[static_cast<std::size_t>(i) + 1], size_,
              pieces_[static_cast<std::size_t>(i)], nullptr);
      return true;
    });
    // 2. Write them in place; plan the decode.
    int used = 0;
    std::vector<std::size_t> from;
    guarded([&] { return scan_extent(used, from); });
    share(used, [&](int i) {
      unstuff(data_, raw_from_[static_cast<std::size_t>(i)], raw_from_[static_cast<std::size_t>(i) + 1], size_,
              pieces_[static_cast<std::size_t>(i)], clean_.get() + from[static_cast<std::size_t>(i)]);
      return true;
    });
    guarded([&] { return plan(used, from, n); });
    std::vector<Chunk> chunks;
    if (segments_.size() > 1) {
      // 3a. Restart segments, each decoded exactly.
      share(n, [&](int i) { return decode_segments(i, n); });
    } else {
      // 3b. Speculative pieces: each on its own, then on past its end, then
      // the true run of blocks through them.
      share(n, [&](int i) { return decode_piece(i); });
      share(n, [&](int i) { return follow_on(i); });
      guarded([&] { return chain(chunks); });
      share(static_cast<int>(chunks.size()), [&](int c) { return place_chunk(c, chunks); });
      std::array<int, 3> pred{};
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        chunks[c].base = pred;
        for (int k = 0; k < 3; ++k) pred[static_cast<std::size_t>(k)] += sums_[c][static_cast<std::size_t>(k)];
      }
    }
    // 4. Samples, in bands of MCU rows.
    share(n, [&](int band) { return draw_rows(band, n, chunks); });
  }

  // The pieces the scan runs through (it ends at the first marker that is
  // not a restart, which must be EOI) and where each one's bytes go.
  bool scan_extent(int& used, std::vector<std::size_t>& from) const {
    int end = -1;
    used = 0;
    for (int i = 0; i < threads_ && end == -1; ++i) {
      ++used;
      end = pieces_[static_cast<std::size_t>(i)].end_marker;
    }
    if (end != 0xD9) return false;  // more scans, DNL, damage or no end
    from.assign(static_cast<std::size_t>(used) + 1, 0);
    for (int i = 0; i < used; ++i) {
      from[static_cast<std::size_t>(i) + 1] = from[static_cast<std::size_t>(i)] + pieces_[static_cast<std::size_t>(i)].clean_size;
    }
    return true;
  }

  bool plan(int used, const std::vector<std::size_t>& from, int pieces) {
    for (int i = 0; i < used; ++i) {
      for (const auto& [at, number] : pieces_[static_cast<std::size_t>(i)].restarts) {
        restarts_.emplace_back(from[static_cast<std::size_t>(i)] + at, number);
      }
    }
    clean_size_ = from.back();
    std::memset(clean_.get() + clean_size_, 0, kPad);
    decoder_.emplace(f_, clean_.get(), static_cast<std::uint64_t>(clean_size_) * 8);
    const Decoder& d = *decoder_;
    total_mcus_ = static_cast<std::size_t>(d.mcus_x()) * static_cast<std::size_t>(d.mcus_y());
    total_blocks_ = total_mcus_ * static_cast<std::size_t>(d.blocks_per_mcu());
    // Every block takes at least two bits: a larger count is data that ends
    // early. Past about 180 megapixels (4:2:0) the blocks' records alone
    // would pass 90 MB: libjpeg's row at a time is better there.
    if (total_blocks_ > clean_size_ * 4 || total_blocks_ > kMaxBlocks) return false;
    // Every block is written before it is read.
    dc_.reset(new std::int16_t[total_blocks_]);
    segments_.clear();
    if (f_.restart > 0) {
      const std::size_t ri = static_cast<std::size_t>(f_.restart);
      const std::size_t expected = (total_mcus_ + ri - 1) / ri;
      if (restarts_.size() + 1 != expected) return false;
      std::size_t from = 0;
      for (std::size_t i = 0; i < restarts_.size(); ++i) {
        if (restarts_[i].second != static_cast<int>(i % 8)) return false;
        segments_.emplace_back(from, restarts_[i].first);
        from = restarts_[i].first;
      }
      segments_.emplace_back(from, clean_size_);
    } else if (!restarts_.empty()) {
      return false;  // restart markers without an interval
    } else {
      segments_.emplace_back(0, clean_size_);
    }
    // Restart segments put their kept blocks in place; speculative pieces
    // keep theirs where they are.
    if (segments_.size() > 1) ac_.reset(new std::array<std::int64_t, 4>[total_mcus_ * static_cast<std::size_t>(d.kept_per_mcu())]);
    image_.emplace();
    image_->width = out_w_;
    image_->height = out_h_;
    image_->components = f_.ncomp;
    image_->samples.assign(static_cast<std::size_t>(out_w_) * static_cast<std::size_t>(out_h_) *
                               static_cast<std::size_t>(f_.ncomp),
                           0);
    samples_ = image_->samples.data();
    if (segments_.size() <= 1) {
      streams_.assign(static_cast<std::size_t>(pieces), Stream{});
      sums_.assign(static_cast<std::size_t>(pieces), {});
      piece_from_.assign(static_cast<std::size_t>(pieces) + 1, 0);
      for (int i = 0; i <= pieces; ++i) {
        piece_from_[static_cast<std::size_t>(i)] =
            clean_size_ * static_cast<std::size_t>(i) / static_cast<std::size_t>(pieces);
      }
    }
    return true;
  }

  // Restart segments: work item `piece` takes the run of segments that start
  // in its share of the bytes.
  bool decode_segments(int piece, int pieces) {
    const Decoder& d = *decoder_;
    const std::size_t share_from = clean_size_ * static_cast<std::size_t>(piece) / static_cast<std::size_t>(pieces);
    const std::size_t share_to = piece + 1 == pieces
                                     ? SIZE_MAX
                                     : clean_size_ * static_cast<std::size_t>(piece + 1) / static_cast<std::size_t>(pieces);
    const std::size_t ri = static_cast<std::size_t>(f_.restart);
    const auto bpm = static_cast<std::size_t>(d.blocks_per_mcu());
    Records rec;
    for (std::size_t s = 0; s < segments_.size(); ++s) {
      // A segment belongs to the thread whose share holds its first byte.
      const std::size_t first = segments_[s].first;
      if (first < share_from || first >= share_to) continue;
      const std::size_t mcu0 = s * ri;
      const std::size_t mcus = std::min(ri, total_mcus_ - mcu0);
      const std::size_t blocks = mcus * bpm;
      rec.ends.clear();
      rec.dc.clear();
      rec.ac.clear();
      const std::uint64_t end_bits = static_cast<std::uint64_t>(segments_[s].second) * 8;
      std::size_t done = 0;
      const Ended e = d.run(static_cast<std::uint64_t>(first) * 8, 0, rec, [&](std::uint64_t, int) {
        return done++ == blocks;
      });
      if (e != Ended::stopped || rec.ends.size() != blocks) return false;
      const std::uint64_t last = rec.ends.back();
      if (last > end_bits || last + 8 <= end_bits) return false;  // early end or extra bytes
      std::array<int, 3> pred{};
      const std::size_t g0 = mcu0 * bpm;
      const std::size_t k0 = mcu0 * static_cast<std::size_t>(d.kept_per_mcu());
      std::size_t kept = 0;
      for (std::size_t k = 0; k < blocks; ++k) {
        const BlockRole& r = d.role_of(static_cast<int>(k % bpm));
        int& p = pred[static_cast<std::size_t>(r.comp)];
        p += rec.dc[k];
        if (p < -2047 || p > 2047) return false;
        dc_[g0 + k] = static_cast<std::int16_t>(p);
        if (r.keep) ac_[k0 + kept] = rec.ac[kept], ++kept;
      }
    }
    return true;
  }

  // Phase A: stream `stream` decodes its piece, from a guessed MCU start.
  bool decode_piece(int stream) {
    const Decoder& d = *decoder_;
    Stream& s = streams_[static_cast<std::size_t>(stream)];
    const std::size_t from = piece_from_[static_cast<std::size_t>(stream)];
    const std::size_t to = piece_from_[static_cast<std::size_t>(stream) + 1];
    s.start = static_cast<std::uint64_t>(from) * 8;
    const std::uint64_t end_bits = static_cast<std::uint64_t>(to) * 8;
    const double share = clean_size_ ? static_cast<double>(to - from) / static_cast<double>(clean_size_) : 1.0;
    const auto expect = static_cast<std::size_t>(share * static_cast<double>(total_blocks_) * 1.1) + 64;
    s.a.reserve(expect, d.kept_in(expect));
    const bool first = stream == 0;
    for (;;) {
      s.ended_a = d.run(s.start, 0, s.a, [&](std::uint64_t pos, int) {
        return pos >= end_bits || (first && s.a.ends.size() == total_blocks_);
      });
      if (first || s.ended_a != Ended::bad) break;
      // A wrong guess ran into a code of no table: guess again just past
      // the block where it failed.
      s.start = (s.a.ends.empty() ? s.start : s.a.ends.back()) + 1;
      s.a.ends.clear();
      s.a.dc.clear();
      s.a.ac.clear();
      if (s.start >= end_bits) break;
    }
    return true;
  }

  // Phase B: stream `stream` goes on past its piece until one of its block
  // boundaries is one of a later stream's (same bit, same block of the MCU).
  bool follow_on(int stream) {
    const Decoder& d = *decoder_;
    Stream& s = streams_[static_cast<std::size_t>(stream)];
    const int n = static_cast<int>(streams_.size());
    if (s.ended_a != Ended::stopped || stream + 1 >= n) return true;
    const bool first = stream == 0;
    if (first && s.a.ends.size() == total_blocks_) return true;
    const std::size_t own = s.a.ends.size();
    const auto bpm = static_cast<std::size_t>(d.blocks_per_mcu());
    int target = stream + 1;
    std::size_t m = 0;
    const std::uint64_t resume = s.a.ends.empty() ? s.start : s.a.ends.back();
    const int j0 = static_cast<int>(own % bpm);
    d.run(resume, j0, s.tail, [&](std::uint64_t pos, int j) {
      const std::size_t done = own + s.tail.ends.size();
      if (first && done == total_blocks_) return true;
      while (target < n) {
        const Stream& t = streams_[static_cast<std::size_t>(target)];
        const std::size_t nb = t.boundaries();
        while (m < nb && t.boundary(m) < pos) ++m;
        if (m < nb) {
          if (t.boundary(m) == pos && m % bpm == static_cast<std::size_t>(j)) {
            s.sync = Sync{target, m, done};
            return true;
          }
          return false;
        }
        ++target;
        m = 0;
      }
      return false;
    });
    return true;
  }

  struct Chunk {
    int stream = 0;
    std::size_t from = 0;  // block index in the stream
    std::size_t to = 0;
    std::size_t global = 0;  // block index in the image
    std::size_t kept_from = 0;  // its kept blocks: first index in the image ...
    std::size_t kept_to = 0;    // ... and past its last
    std::size_t kept_own = 0;   // the first one's index in the stream
    std::array<int, 3> sum{};
    std::array<int, 3> base{};
  };

  static std::size_t blocks_of(const Stream& s) { return s.a.ends.size() + s.tail.ends.size(); }
  static std::uint64_t end_of(const Stream& s, std::size_t k) {
    return k < s.a.ends.size() ? s.a.ends[k] : s.tail.ends[k - s.a.ends.size()];
  }
  static const std::array<std::int64_t, 4>& ac_of(const Stream& s, std::size_t kept) {
    return kept < s.a.ac.size() ? s.a.ac[kept] : s.tail.ac[kept - s.a.ac.size()];
  }

  // The true run of blocks: stream 0, then from each match on the stream it
  // met. Every thread makes its own copy.
  bool chain(std::vector<Chunk>& chunks) const {
    const Decoder& d = *decoder_;
    std::size_t global = 0;
    int s = 0;
    std::size_t from = 0;
    for (;;) {
      const Stream& st = streams_[static_cast<std::size_t>(s)];
      std::size_t to = st.sync.stream >= 0 ? st.sync.at : blocks_of(st);
      to = std::min(to, from + (total_blocks_ - global));
      if (to > from) {
        Chunk ch;
        ch.stream = s;
        ch.from = from;
        ch.to = to;
        ch.global = global;
        ch.kept_from = d.kept_in(global);
        ch.kept_to = d.kept_in(global + (to - from));
        ch.kept_own = d.kept_in(from);
        chunks.push_back(ch);
        global += to - from;
      }
      if (global == total_blocks_ || st.sync.stream < 0) break;
      from = st.sync.boundary;
      s = st.sync.stream;
    }
    if (global != total_blocks_ || chunks.empty()) return false;  // data ends early or is damaged
    const Chunk& last = chunks.back();
    const std::uint64_t end = end_of(streams_[static_cast<std::size_t>(last.stream)], last.to - 1);
    const std::uint64_t total_bits = static_cast<std::uint64_t>(clean_size_) * 8;
    return end <= total_bits && end + 8 > total_bits;  // no bytes beyond the last block
  }

  // The chunk's DC values relative to its first predictors; the predictors
  // at its end are its sums.
  bool place_chunk(int index, const std::vector<Chunk>& chunks) {
    const Decoder& d = *decoder_;
    const int bpm = d.blocks_per_mcu();
    std::array<int, 8> comp{};
    for (int j = 0; j < bpm; ++j) comp[static_cast<std::size_t>(j)] = d.role_of(j).comp;
    {
      const auto c = static_cast<std::size_t>(index);
      const Chunk& ch = chunks[c];
      const Stream& st = streams_[static_cast<std::size_t>(ch.stream)];
      std::array<int, 3> pred{};
      int j = static_cast<int>(ch.from % static_cast<std::size_t>(bpm));
      const std::size_t own = st.a.dc.size();
      std::int16_t* out = dc_.get() + ch.global;
      for (std::size_t k = ch.from; k < ch.to; ++k) {
        const int diff = k < own ? st.a.dc[k] : st.tail.dc[k - own];
        int& p = pred[static_cast<std::size_t>(comp[static_cast<std::size_t>(j)])];
        p += diff;
        // The true predictors lie within +-2047, so a relative value beyond
        // twice that is out of range already.
        if (p < -4094 || p > 4094) return false;
        *out++ = static_cast<std::int16_t>(p);
        if (++j == bpm) j = 0;
      }
      sums_[c] = pred;
    }
    return true;
  }

  bool draw_rows(int band, int bands, const std::vector<Chunk>& chunks) const {
    const Decoder& d = *decoder_;
    const int mrows = d.mcus_y();
    const int row_from = mrows * band / bands;
    const int row_to = mrows * (band + 1) / bands;
    const Component& y = f_.comp[0];
    const int hy = f_.ncomp == 1 ? 1 : y.h;
    const int vy = f_.ncomp == 1 ? 1 : y.v;
    const int luma = hy * vy;
    const auto bpm = static_cast<std::size_t>(d.blocks_per_mcu());
    const auto kpm = static_cast<std::size_t>(d.kept_per_mcu());
    const int nc = f_.ncomp;
    std::array<int, 3> q0{};
    for (int c = 0; c < nc; ++c) {
      q0[static_cast<std::size_t>(c)] = f_.quant[static_cast<std::size_t>(f_.comp[static_cast<std::size_t>(c)].tq)][0];
    }
    // A block's DC value (image order), with its chunk's first predictor.
    std::size_t cur = 0;
    auto dc_at = [&](std::size_t gb, int comp, int& v) {
      v = dc_[gb];
      if (!chunks.empty()) {
        if (cur >= chunks.size() || gb < chunks[cur].global) cur = 0;
        while (gb >= chunks[cur].global + (chunks[cur].to - chunks[cur].from)) ++cur;
        v += chunks[cur].base[static_cast<std::size_t>(comp)];
      }
      return v >= -2047 && v <= 2047;
    };
    // A kept block's quadrant sums: in place, or in its chunk's stream.
    std::size_t kcur = 0;
    auto kept = [&](std::size_t gk) -> const std::array<std::int64_t, 4>& {
      if (ac_) return ac_[gk];
      if (kcur >= chunks.size() || gk < chunks[kcur].kept_from) kcur = 0;
      while (gk >= chunks[kcur].kept_to) ++kcur;
      const Chunk& ch = chunks[kcur];
      return ac_of(streams_[static_cast<std::size_t>(ch.stream)], ch.kept_own + (gk - ch.kept_from));
    };
    const std::size_t stride = static_cast<std::size_t>(out_w_) * static_cast<std::size_t>(nc);
    std::array<int, 4> lum{};
    std::array<int, 4> cb{};
    std::array<int, 4> cr{};
    for (int my = row_from; my < row_to; ++my) {
      for (int mx = 0; mx < d.mcus_x(); ++mx) {
        const std::size_t mcu = static_cast<std::size_t>(my) * static_cast<std::size_t>(d.mcus_x()) +
                                static_cast<std::size_t>(mx);
        const std::size_t g = mcu * bpm;
        for (int j = 0; j < luma; ++j) {
          int v = 0;
          if (!dc_at(g + static_cast<std::size_t>(j), 0, v) || !one_by_one(v, q0[0], v)) return false;
          lum[static_cast<std::size_t>(j)] = clamp255(v + 128);
        }
        if (nc == 3) {
          int vb = 0;
          int vr = 0;
          if (!dc_at(g + static_cast<std::size_t>(luma), 1, vb) || !dc_at(g + static_cast<std::size_t>(luma) + 1, 2, vr)) {
            return false;
          }
          if (kpm > 0) {
            const auto& ab = kept(mcu * kpm);
            const auto& ar = kept(mcu * kpm + 1);
            for (std::size_t q = 0; q < 4; ++q) {
              if (!quadrant(vb, q0[1], ab[q], cb[q]) || !quadrant(vr, q0[2], ar[q], cr[q])) return false;
            }
          } else {
            if (!one_by_one(vb, q0[1], cb[0]) || !one_by_one(vr, q0[2], cr[0])) return false;
          }
        }
        for (int sy = 0; sy < vy; ++sy) {
          const int oy = my * vy + sy;
          if (oy >= out_h_) break;
          unsigned char* row = samples_ + stride * static_cast<std::size_t>(oy);
          for (int sx = 0; sx < hy; ++sx) {
            const int ox = mx * hy + sx;
            if (ox >= out_w_) break;
            unsigned char* px = row + static_cast<std::size_t>(ox) * static_cast<std::size_t>(nc);
            const int Y = lum[static_cast<std::size_t>(sy * hy + sx)];
            if (nc == 1) {
              px[0] = static_cast<unsigned char>(Y);
              continue;
            }
            const auto q = static_cast<std::size_t>(kpm > 0 ? sy * 2 + sx : 0);
            const int Cb = clamp255(cb[q] + 128);
            const int Cr = clamp255(cr[q] + 128);
            if (!ycc_) {
              px[0] = static_cast<unsigned char>(Y);
              px[1] = static_cast<unsigned char>(Cb);
              px[2] = static_cast<unsigned char>(Cr);
              continue;
            }
            const int cbs = Cb - 128;
            const int crs = Cr - 128;
            px[0] = clamp255(Y + ((fix16(1.40200) * crs + 32768) >> 16));
            px[1] = clamp255(Y + ((-fix16(0.34414) * cbs - fix16(0.71414) * crs + 32768) >> 16));
            px[2] = clamp255(Y + ((fix16(1.77200) * cbs + 32768) >> 16));
          }
        }
      }
    }
    return true;
  }

  static constexpr std::size_t kPad = 512;
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << 22;

  const unsigned char* data_;
  std::size_t size_;
  int max_threads_;
  std::size_t min_piece_;
  Frame f_;
  bool ycc_ = false;
  int out_w_ = 0;
  int out_h_ = 0;
  int threads_ = 1;
  std::vector<Piece> pieces_;
  std::vector<std::size_t> raw_from_;
  std::vector<std::pair<std::size_t, int>> restarts_;
  std::unique_ptr<std::uint8_t[]> clean_;
  std::size_t clean_size_ = 0;
  std::optional<Decoder> decoder_;
  std::size_t total_mcus_ = 0;
  std::size_t total_blocks_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> segments_;  // clean byte ranges
  std::vector<std::size_t> piece_from_;
  std::vector<Stream> streams_;
  std::vector<std::array<int, 3>> sums_;  // per chunk
  std::unique_ptr<std::int16_t[]> dc_;
  std::unique_ptr<std::array<std::int64_t, 4>[]> ac_;
  std::optional<EighthImage> image_;
  unsigned char* samples_ = nullptr;
};

}  // namespace

namespace jpeg_eighth_detail {

std::optional<EighthImage> decode(const unsigned char* data, std::size_t size, int max_threads, std::size_t min_piece) {
  if (!data) return std::nullopt;
  try {
    // Its tables are too large for a small thread stack.
    return std::make_unique<EighthDecode>(data, size, max_threads, min_piece)->run();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace jpeg_eighth_detail

std::optional<EighthImage> decode_jpeg_eighth(const unsigned char* data, std::size_t size, int max_threads) {
  return jpeg_eighth_detail::decode(data, size, max_threads, 256 * 1024);
}

}  // namespace quorvane::pdf
