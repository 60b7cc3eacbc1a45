#include "quorvane_tool/pdf/jpeg_eighth.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/jpeg_pages.hpp"

namespace quorvane::pdf {
namespace {

using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// Fixtures: JPEGs written with libjpeg under the settings a test names.

struct Encoding {
  int width = 320;
  int height = 240;
  int components = 3;
  int h = 2, v = 2;  // the first component's sampling; the others' are 1 x 1
  int restart_mcus = 0;
  int quality = 85;
  J_COLOR_SPACE stored = JCS_YCbCr;  // JCS_RGB: stored as RGB
  bool jfif = true;
  bool adobe = false;  // libjpeg writes it for RGB
  bool progressive = false;
  bool arithmetic = false;
  bool separate_scans = false;  // one sequential scan per component
  bool optimize = false;        // Huffman tables of the image's own
};

// Photo-like content with detail in it (noise and hard edges make every
// kind of Huffman code appear).
std::vector<unsigned char> photo_pixels(int w, int h, int channels, unsigned seed = 7) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * channels);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-24, 24);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, t = static_cast<double>(y) / h;
      const bool disc = (u - 0.4) * (u - 0.4) + (t - 0.5) * (t - 0.5) < 0.06;
      const bool stripe = (x / 5 + y / 9) % 7 == 0;
      int base[3] = {static_cast<int>(30 + 200 * u), static_cast<int>(220 - 180 * t),
                     static_cast<int>(128 + 100 * std::sin(20 * u + 9 * t))};
      if (disc) base[0] = 250, base[1] = 20, base[2] = 40;
      if (stripe) base[2] = 10;
      for (int c = 0; c < channels; ++c) {
        const int value = (channels == 1 ? (base[0] + base[1] + base[2]) / 3 : base[c]) + noise(rng);
        px[(static_cast<std::size_t>(y) * w + x) * channels + c] = static_cast<unsigned char>(std::clamp(value, 0, 255));
      }
    }
  }
  return px;
}

Bytes encode(const Encoding& e, const std::vector<unsigned char>& pixels) {
  std::vector<jpeg_scan_info> scans;
  const std::string jpeg = testing::libjpeg_encode(
      pixels.data(), static_cast<std::size_t>(e.width) * e.components, e.width, e.height, e.components,
      [&](jpeg_compress_struct& cinfo) {
        if (e.components == 3) jpeg_set_colorspace(&cinfo, e.stored);
        jpeg_set_quality(&cinfo, e.quality, TRUE);
        cinfo.comp_info[0].h_samp_factor = e.h;
        cinfo.comp_info[0].v_samp_factor = e.v;
        for (int c = 1; c < e.components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
        cinfo.restart_interval = static_cast<unsigned>(e.restart_mcus);
        cinfo.write_JFIF_header = e.jfif ? TRUE : FALSE;
        cinfo.write_Adobe_marker = e.adobe ? TRUE : FALSE;
        cinfo.optimize_coding = e.optimize ? TRUE : FALSE;
        cinfo.arith_code = e.arithmetic ? TRUE : FALSE;
        if (e.progressive) jpeg_simple_progression(&cinfo);
        if (e.separate_scans) {
          for (int c = 0; c < e.components; ++c) {
            jpeg_scan_info s{};
            s.comps_in_scan = 1;
            s.component_index[0] = c;
            s.Ss = 0;
            s.Se = 63;
            scans.push_back(s);
          }
          cinfo.scan_info = scans.data();
          cinfo.num_scans = static_cast<int>(scans.size());
        }
      });
  return Bytes(jpeg.begin(), jpeg.end());
}

Bytes encode(const Encoding& e) { return encode(e, photo_pixels(e.width, e.height, e.components)); }

// ---------------------------------------------------------------------------
// The judge: libjpeg's own decode at scale 1/8.

using Reference = testing::LibjpegEighth;

std::optional<Reference> libjpeg_eighth(const Bytes& data) { return testing::libjpeg_eighth(data.data(), data.size()); }

struct Difference {
  double mean = 0;
  int max = 0;
};

Difference difference(const EighthImage& got, const Reference& want) {
  Difference d;
  double sum = 0;
  for (std::size_t i = 0; i < got.samples.size(); ++i) {
    const int a = std::abs(got.samples[i] - want.samples[i]);
    sum += a;
    d.max = std::max(d.max, a);
  }
  d.mean = got.samples.empty() ? 0 : sum / static_cast<double>(got.samples.size());
  return d;
}

std::optional<EighthImage> decode(const Bytes& data, int threads, std::size_t min_piece) {
  return jpeg_eighth_detail::decode(data.data(), data.size(), threads, min_piece);
}

// ---------------------------------------------------------------------------

struct Case {
  const char* name;
  Encoding e;
  bool exact;  // the same samples; else within a level on average
};

std::vector<Case> in_scope_cases() {
  std::vector<Case> cases;
  auto add = [&](const char* name, Encoding e, bool exact) { cases.push_back({name, e, exact}); };
  Encoding gray;
  gray.components = 1;
  gray.h = gray.v = 1;
  add("gray", gray, true);
  Encoding e444;
  e444.h = e444.v = 1;
  add("444", e444, true);
  Encoding e422;
  e422.h = 2;
  e422.v = 1;
  add("422", e422, true);
  Encoding e420;
  add("420", e420, false);
  // Odd sizes: edge MCUs cut to the image, a last MCU column of one pixel.
  for (Case c : std::vector<Case>(cases)) {
    c.e.width = 1001;
    c.e.height = 777;
    cases.push_back(c);
    c.e.width = 129;
    c.e.height = 17;
    cases.push_back(c);
  }
  // Restart intervals, a segment's end not on an MCU row; one interval
  // longer than the image (no markers at all).
  for (int i = 0, n = static_cast<int>(cases.size()); i < n; ++i) {
    Case c = cases[static_cast<std::size_t>(i)];
    c.e.restart_mcus = 7;
    cases.push_back(c);
    if (i < 4) {
      c.e.restart_mcus = 100000;
      cases.push_back(c);
    }
  }
  // The image's own Huffman tables (long codes, few symbols).
  Encoding opt = e420;
  opt.optimize = true;
  opt.quality = 97;
  add("420 optimized", opt, false);
  Encoding opt_gray = gray;
  opt_gray.optimize = true;
  opt_gray.width = 700;
  opt_gray.height = 300;
  add("gray optimized", opt_gray, true);
  // One component scanned alone: its sampling factors do not matter.
  Encoding gray_sampled = gray;
  gray_sampled.h = gray_sampled.v = 2;
  gray_sampled.width = 333;
  add("gray sampled 2x2", gray_sampled, true);
  // One MCU.
  Encoding tiny = e444;
  tiny.width = 5;
  tiny.height = 3;
  add("tiny", tiny, true);
  // How libjpeg picks the colour space of three components: RGB under
  // Adobe's transform 0, RGB by the component ids 'R', 'G', 'B', YCbCr
  // without any marker.
  Encoding adobe_rgb = e444;
  adobe_rgb.stored = JCS_RGB;
  adobe_rgb.jfif = false;
  adobe_rgb.adobe = true;
  add("adobe rgb", adobe_rgb, true);
  Encoding named_rgb = adobe_rgb;
  named_rgb.adobe = false;
  add("rgb ids", named_rgb, true);
  Encoding bare_ycc = e444;
  bare_ycc.jfif = false;
  add("ycc no marker", bare_ycc, true);
  Encoding rgb420 = adobe_rgb;
  rgb420.h = rgb420.v = 2;
  add("adobe rgb 420", rgb420, false);
  return cases;
}

std::string label(const Case& c) {
  return std::string(c.name) + " " + std::to_string(c.e.width) + "x" + std::to_string(c.e.height) + " restart " +
         std::to_string(c.e.restart_mcus);
}

TEST(JpegEighthTest, GivesLibjpegsSamplesForEveryHandledLayout) {
  for (const Case& c : in_scope_cases()) {
    const Bytes jpeg = encode(c.e);
    const std::optional<Reference> want = libjpeg_eighth(jpeg);
    ASSERT_TRUE(want && !want->warned) << label(c);
    // One thread; three and eight threads over pieces of 1 KiB down to 64
    // bytes (guesses that fail, pieces passed by without a match, small
    // images with fewer pieces than threads).
    for (const auto& [threads, piece] : std::vector<std::pair<int, std::size_t>>{{1, 1024}, {3, 1024}, {8, 512}, {8, 64}}) {
      const std::optional<EighthImage> got = decode(jpeg, threads, piece);
      ASSERT_TRUE(got) << label(c) << " threads " << threads;
      ASSERT_EQ(got->width, want->width) << label(c);
      ASSERT_EQ(got->height, want->height) << label(c);
      ASSERT_EQ(got->components, want->components) << label(c);
      ASSERT_EQ(got->samples.size(), want->samples.size()) << label(c);
      const Difference d = difference(*got, *want);
      if (c.exact) {
        EXPECT_EQ(d.max, 0) << label(c) << " threads " << threads << " mean " << d.mean;
      } else {
        EXPECT_LE(d.mean, 0.5) << label(c) << " threads " << threads;
        EXPECT_LE(d.max, 8) << label(c) << " threads " << threads;
      }
    }
  }
}

// A photo of the size a scanned A4 page has, cut in pieces of the real
// size: the pieces meet where they should on every count of threads.
TEST(JpegEighthTest, DecodesAPhotoPageOnAnyCountOfThreads) {
  const std::string photo = testing::photo_jpeg(2480, 3508);
  const Bytes jpeg(photo.begin(), photo.end());
  const std::optional<Reference> want = libjpeg_eighth(jpeg);
  ASSERT_TRUE(want && !want->warned);
  for (int threads = 1; threads <= 8; ++threads) {
    const std::optional<EighthImage> got = decode_jpeg_eighth(jpeg.data(), jpeg.size(), threads);
    ASSERT_TRUE(got) << threads;
    ASSERT_EQ(got->width, 310);
    ASSERT_EQ(got->height, 439);
    ASSERT_EQ(got->samples.size(), want->samples.size());
    const Difference d = difference(*got, *want);
    EXPECT_LE(d.mean, 0.5) << threads;
    EXPECT_LE(d.max, 8) << threads;
  }
}

// `data` with its bytes [at, at + bytes.size()) replaced.
Bytes patched(Bytes data, std::size_t at, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  return data;
}

// The offset of the first marker `code` (its 0xFF).
std::size_t marker_at(const Bytes& data, unsigned char code) {
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] == code) return i;
  }
  return data.size();
}

TEST(JpegEighthTest, RefusesWhatItDoesNotHandle) {
  Encoding base;
  base.width = 200;
  base.height = 120;
  const Bytes plain = encode(base);
  const std::size_t sof = marker_at(plain, 0xC0);
  ASSERT_LT(sof, plain.size());
  struct Refused {
    const char* name;
    Bytes jpeg;
  };
  std::vector<Refused> cases;
  auto with = [&](auto change) {
    Encoding e = base;
    change(e);
    return encode(e);
  };
  cases.push_back({"progressive", with([](Encoding& e) { e.progressive = true; })});
  cases.push_back({"arithmetic", with([](Encoding& e) { e.arithmetic = true; })});
  cases.push_back({"one scan per component", with([](Encoding& e) { e.separate_scans = true; })});
  cases.push_back({"sampled 4:4:0", with([](Encoding& e) { e.h = 1, e.v = 2; })});
  cases.push_back({"sampled 4:1:1", with([](Encoding& e) { e.h = 4, e.v = 1; })});
  // JFIF says YCbCr, Adobe's transform 0 says RGB.
  cases.push_back({"markers disagree", with([](Encoding& e) { e.stored = JCS_RGB, e.jfif = true, e.adobe = true; })});
  const std::string cmyk = testing::cmyk_jpeg(64, 48);
  cases.push_back({"cmyk", Bytes(cmyk.begin(), cmyk.end())});
  cases.push_back({"12-bit", patched(plain, sof + 4, {12})});
  cases.push_back({"height from a DNL marker", patched(plain, sof + 5, {0, 0})});
  cases.push_back({"65500 x 65500 declared", patched(plain, sof + 5, {0xFF, 0xDC, 0xFF, 0xDC})});
  Bytes adobe2 = with([](Encoding& e) { e.jfif = false, e.adobe = true; });
  const std::size_t app14 = marker_at(adobe2, 0xEE);
  ASSERT_LT(app14, adobe2.size());
  cases.push_back({"Adobe transform 2", patched(adobe2, app14 + 4 + 11, {2})});
  // Restart markers where the header sets no interval (libjpeg reads on
  // with a warning).
  Bytes restarts = with([](Encoding& e) { e.restart_mcus = 3; });
  const std::size_t dri = marker_at(restarts, 0xDD);
  ASSERT_LT(dri, restarts.size());
  cases.push_back({"markers without an interval", patched(restarts, dri + 4, {0, 0})});
  Bytes no_markers = plain;
  const Bytes dri_segment = {0xFF, 0xDD, 0, 4, 0, 5};
  no_markers.insert(no_markers.begin() + static_cast<std::ptrdiff_t>(marker_at(plain, 0xDA)), dri_segment.begin(),
                    dri_segment.end());
  cases.push_back({"interval without markers", no_markers});
  // A Huffman table whose codes overrun the code space of their length
  // (three codes of one bit; the table's size unchanged).
  const std::size_t dht = marker_at(plain, 0xC4);
  ASSERT_LT(dht, plain.size());
  ASSERT_EQ(plain[dht + 4], 0x00);  // the first DC table
  cases.push_back({"overfull Huffman table", patched(plain, dht + 5, {3, 1, 2})});
  for (const Refused& c : cases) {
    EXPECT_FALSE(decode(c.jpeg, 4, 256)) << c.name;
  }
}

// Damaged data gives nothing, or libjpeg's samples where libjpeg decodes it
// without a word.
void expect_nothing_or_libjpegs(const Bytes& jpeg, bool exact, const std::string& what) {
  for (const auto& [threads, piece] : std::vector<std::pair<int, std::size_t>>{{1, 1}, {6, 300}}) {
    const std::optional<EighthImage> got = decode(jpeg, threads, piece);
    if (!got) continue;
    const std::optional<Reference> want = libjpeg_eighth(jpeg);
    ASSERT_TRUE(want && !want->warned) << what << ": decoded where libjpeg " << (want ? "warns" : "fails");
    ASSERT_EQ(got->samples.size(), want->samples.size()) << what;
    const Difference d = difference(*got, *want);
    if (exact) {
      ASSERT_EQ(d.max, 0) << what;
    } else {
      ASSERT_LE(d.mean, 0.5) << what;
    }
  }
}

TEST(JpegEighthTest, DamagedDataGivesNothingOrLibjpegsSamples) {
  struct Source {
    const char* name;
    Encoding e;
    bool exact;
  };
  Encoding e420;
  e420.width = 240;
  e420.height = 176;
  Encoding e444 = e420;
  e444.h = e444.v = 1;
  Encoding restarts = e420;
  restarts.restart_mcus = 5;
  for (const Source& src : std::vector<Source>{{"420", e420, false}, {"444", e444, true}, {"restarts", restarts, false}}) {
    const Bytes jpeg = encode(src.e);
    const std::size_t scan = marker_at(jpeg, 0xDA);
    ASSERT_LT(scan, jpeg.size());
    // Cut anywhere: in the header, in the scan, just before and inside EOI.
    for (std::size_t cut : {std::size_t{2}, scan, scan + 20, (scan + jpeg.size()) / 2, jpeg.size() - 3,
                            jpeg.size() - 2, jpeg.size() - 1}) {
      const Bytes truncated(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(decode(truncated, 4, 64)) << src.name << " cut at " << cut;
    }
    // Bytes of the entropy-coded data changed.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 150; ++trial) {
      Bytes damaged = jpeg;
      const std::size_t at = scan + 14 + rng() % (jpeg.size() - scan - 16);
      damaged[at] = static_cast<unsigned char>(trial % 3 == 0 ? damaged[at] ^ (1u << (rng() % 8)) : rng());
      expect_nothing_or_libjpegs(damaged, src.exact, std::string(src.name) + " byte " + std::to_string(at));
    }
  }
}

// Any bytes at all: no crash, nothing read outside the data (run it under
// the address sanitizer), and the samples are libjpeg's whenever it decodes
// without a warning.
TEST(JpegEighthTest, SurvivesMutatedFiles) {
  Encoding e;
  e.width = 72;
  e.height = 40;
  e.restart_mcus = 2;
  const Bytes seeds[] = {encode(e), [] {
                           Encoding g;
                           g.components = 1;
                           g.h = g.v = 1;
                           g.width = 50;
                           g.height = 30;
                           g.optimize = true;
                           return encode(g);
                         }()};
  std::mt19937 rng(3);
  for (const Bytes& seed : seeds) {
    for (int trial = 0; trial < 1500; ++trial) {
      Bytes m = seed;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < edits; ++i) {
        const std::size_t at = rng() % m.size();
        switch (rng() % 4) {
          case 0: m[at] = static_cast<unsigned char>(rng()); break;
          case 1: m[at] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
          case 2: m.resize(std::max<std::size_t>(1, at)); break;
          default: m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), static_cast<unsigned char>(rng() % 2 ? 0xFF : rng())); break;
        }
      }
      // Exactly the data's bytes, so that a read past them is caught.
      expect_nothing_or_libjpegs(m, false, "trial " + std::to_string(trial));
    }
  }
}

}  // namespace
}  // namespace quorvane::pdf
