#include "quorvane_tool/pdf/image_reduction.hpp"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <libdeflate.h>

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/pdf/char_class.hpp"
#include "quorvane_tool/pdf/content_scanner.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/foreign_copy.hpp"
#include "quorvane_tool/pdf/jpeg_eighth.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"

namespace quorvane::pdf {

namespace fs = std::filesystem;

namespace {

// Content read to find what a page draws: its own, and that of its other
// content owners together.
constexpr std::size_t kMaxScannedBytes = std::size_t{64} << 20;
// Content owners (forms, patterns, glyphs, appearances) looked into.
constexpr int kMaxOwners = 4000;
// Nesting of forms inside forms followed.
constexpr int kMaxOwnerDepth = 12;
// JPEG's largest side.
constexpr int kMaxJpegSide = 65500;

// Anything that ends the reduction without a copy.
struct GiveUp {};

}  // namespace

XObjectDraws xobject_draws(std::string_view content) {
  struct State {
    geometry::Affine ctm;
    bool known = true;
  };
  XObjectDraws out;
  State gs;
  std::vector<State> saved;
  // The last six operands before the operator, oldest first.
  std::array<Token, 6> last{};
  int operands = 0;

  ContentScanner scanner(content);
  Token tok;
  while (scanner.next(tok)) {
    if (tok.kind != TokenKind::op) {
      if (operands == 6) std::rotate(last.begin(), last.begin() + 1, last.end());
      else ++operands;
      last[static_cast<std::size_t>(operands - 1)] = tok;
      continue;
    }
    const std::string_view op = tok.text;
    if (op == "q") {
      saved.push_back(gs);
    } else if (op == "Q") {
      // The renderer ignores a Q without its q.
      if (!saved.empty()) {
        gs = saved.back();
        saved.pop_back();
      }
    } else if (op == "cm") {
      bool numbers = operands == 6;
      for (int i = 0; numbers && i < 6; ++i) numbers = last[static_cast<std::size_t>(i)].kind == TokenKind::num;
      if (numbers) {
        const geometry::Affine m{last[0].num, last[1].num, last[2].num, last[3].num, last[4].num, last[5].num};
        gs.ctm = m.then(gs.ctm);
      } else {
        gs.known = false;
      }
    } else if (op == "Do" && operands > 0 && last[static_cast<std::size_t>(operands - 1)].kind == TokenKind::name) {
      const std::string name = decoded_name_text(last[static_cast<std::size_t>(operands - 1)].text);
      const double w = std::hypot(gs.ctm.a, gs.ctm.b);
      const double h = std::hypot(gs.ctm.c, gs.ctm.d);
      if (gs.known && std::isfinite(w) && std::isfinite(h)) {
        DrawnSize& size = out.sizes[name];
        size.width = std::max(size.width, w);
        size.height = std::max(size.height, h);
      } else {
        out.unknown.insert(name);
      }
    }
    operands = 0;
  }
  return out;
}

namespace {

// ---- Which images qualify ----------------------------------------------

bool is_name(QPDFObjectHandle o, const char* value) { return o.isName() && o.getName() == value; }

// Components of an image colour space the reduction keeps as it is: gray
// or RGB, device, calibrated or ICC-based; 0 for anything else.
int plain_components(QPDFObjectHandle cs) {
  if (is_name(cs, "/DeviceGray")) return 1;
  if (is_name(cs, "/DeviceRGB")) return 3;
  if (!cs.isArray() || cs.getArrayNItems() != 2) return 0;
  QPDFObjectHandle family = cs.getArrayItem(0);
  QPDFObjectHandle param = cs.getArrayItem(1);
  if (is_name(family, "/CalGray") && param.isDictionary()) return 1;
  if (is_name(family, "/CalRGB") && param.isDictionary()) return 3;
  if (is_name(family, "/ICCBased") && param.isStream()) {
    QPDFObjectHandle n = param.getDict().getKey("/N");
    if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3)) return static_cast<int>(n.getIntValue());
  }
  return 0;
}

bool default_decode(QPDFObjectHandle decode, int components) {
  if (decode.isNull()) return true;
  if (!decode.isArray() || decode.getArrayNItems() != 2 * components) return false;
  for (int i = 0; i < 2 * components; ++i) {
    QPDFObjectHandle v = decode.getArrayItem(i);
    if (!v.isNumber() || v.getNumericValue() != (i % 2 == 0 ? 0.0 : 1.0)) return false;
  }
  return true;
}

bool plain_dct_filter(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  if (!is_name(filter, "/DCTDecode")) return false;
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
  return parms.isNull() || (parms.isDictionary() && !parms.hasKey("/ColorTransform"));
}

// A Flate image's samples with no predictor or a PNG or TIFF one, as QPDF
// decodes them.
bool plain_flate_filter(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  if (!is_name(filter, "/FlateDecode")) return false;
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  if (parms.isArray() && parms.getArrayNItems() == 1) parms = parms.getArrayItem(0);
  return parms.isNull() || parms.isDictionary();
}

// Largest decoded Flate image reduced (the decode is held whole).
constexpr long long kMaxFlateBytes = 256LL << 20;

enum class Coding { kJpeg, kFlate };

struct Candidate {
  std::string name;  // the page's /XObject entry
  QPDFObjectHandle image;
  QPDFObjGen id;
  int width = 0;
  int height = 0;
  int components = 0;
  Coding coding = Coding::kJpeg;
};

// The image under `name` when it is one the reduction may replace.
std::optional<Candidate> candidate(const std::string& name, QPDFObjectHandle image) {
  if (!image.isStream()) return std::nullopt;
  QPDFObjectHandle dict = image.getDict();
  if (!is_name(dict.getKey("/Subtype"), "/Image")) return std::nullopt;
  QPDFObjectHandle mask_flag = dict.getKey("/ImageMask");
  if (mask_flag.isBool() && mask_flag.getBoolValue()) return std::nullopt;
  const Coding coding = plain_dct_filter(dict) ? Coding::kJpeg : Coding::kFlate;
  if (coding == Coding::kFlate && !plain_flate_filter(dict)) return std::nullopt;
  QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
  if (!bpc.isInteger() || bpc.getIntValue() != 8) return std::nullopt;
  QPDFObjectHandle w = dict.getKey("/Width");
  QPDFObjectHandle h = dict.getKey("/Height");
  if (!w.isInteger() || !h.isInteger()) return std::nullopt;
  const long long wv = w.getIntValue();
  const long long hv = h.getIntValue();
  if (wv < 1 || hv < 1 || wv > kMaxJpegSide || hv > kMaxJpegSide) return std::nullopt;
  const int components = plain_components(dict.getKey("/ColorSpace"));
  if (components == 0) return std::nullopt;
  if (!default_decode(dict.getKey("/Decode"), components)) return std::nullopt;
  if (coding == Coding::kFlate && wv * hv * components > kMaxFlateBytes) return std::nullopt;
  // A colour-key mask names sample values, which a reduced decode blends.
  if (dict.getKey("/Mask").isArray()) return std::nullopt;
  // A soft mask with /Matte must have the image's own size.
  QPDFObjectHandle smask = dict.getKey("/SMask");
  if (smask.isStream() && smask.getDict().hasKey("/Matte")) return std::nullopt;
  return Candidate{name, image, image.getObjGen(), static_cast<int>(wv), static_cast<int>(hv), components, coding};
}

// How many device pixels a reduced image keeps per drawn pixel.
enum class Margin {
  // At least the drawn size: what an opaque page needs, since each device
  // pixel is still made from at least one whole sample (half a pixel short
  // of the drawn size at most, so a page drawn edge to edge keeps its 1/2).
  kDrawn,
  // At least twice the drawn size, as pages with transparency have always
  // been drawn: their pixels stay those of earlier renders.
  kTwice,
};

// Most samples of a Flate image averaged into one (per side).
constexpr int kMaxFlateReduction = 16;

// The largest reduction (2, 4 or 8 for a JPEG, which libjpeg decodes at
// those sizes; any whole factor up to kMaxFlateReduction for a Flate image,
// whose samples are averaged in blocks) that leaves the margin's size in
// both directions; 1 when none does.
int reduction_for(const Candidate& c, double drawn_w, double drawn_h, Margin margin) {
  const int width = c.width, height = c.height;
  std::vector<int> factors;
  if (c.coding == Coding::kJpeg) {
    factors = {8, 4, 2};
  } else {
    for (int r = kMaxFlateReduction; r >= 2; --r) factors.push_back(r);
  }
  for (int r : factors) {
    const double w = std::ceil(static_cast<double>(width) / r);
    const double h = std::ceil(static_cast<double>(height) / r);
    const bool enough = margin == Margin::kTwice ? w >= 2 * drawn_w && h >= 2 * drawn_h
                                                 : w + 0.5 >= drawn_w && h + 0.5 >= drawn_h;
    if (enough) return r;
  }
  return 1;
}

// ---- What else draws through the page's resources ------------------------

// Calls `f` with each normal appearance stream of the page's annotations
// (one, or one per appearance state).
template <class F>
void each_normal_appearance(QPDFObjectHandle page_dict, F&& f) {
  QPDFObjectHandle annots = page_dict.getKey("/Annots");
  if (!annots.isArray()) return;
  for (QPDFObjectHandle annot : annots.aitems()) {
    QPDFObjectHandle normal = key_of(key_of(annot, "/AP"), "/N");
    if (normal.isStream()) {
      f(normal);
    } else if (normal.isDictionary()) {
      for (auto& [state, stream] : normal.ditems()) {
        if (stream.isStream()) f(stream);
      }
    }
  }
}

// Visits every content stream a page can draw: forms, tiling patterns, Type 3
// glyphs, soft-mask groups and annotation appearances, each once, within a
// budget of streams and depth (GiveUp past it). `Visitor` says what each
// stream means (`draw`) and what to do with what is not plain content
// (`not_a_form`, `shading_pattern`, `resources_found`).
template <class Visitor>
class DrawnContentWalk {
 public:
  void walk_page(QPDFObjectHandle page_dict, QPDFObjectHandle resources) {
    inside(resources, 0);
    each_normal_appearance(page_dict, [this](QPDFObjectHandle stream) {
      owner(stream, key_of(stream, "/Resources"), 0);
    });
  }

 private:
  Visitor& visitor() { return static_cast<Visitor&>(*this); }

  // Everything that can draw content found in `resources`.
  void inside(QPDFObjectHandle resources, int depth) {
    if (!resources.isDictionary()) return;
    visitor().resources_found(resources);
    for (auto& [key, xobject] : entries_of(resources, "/XObject")) {
      if (!xobject.isStream() || !is_name(xobject.getDict().getKey("/Subtype"), "/Form")) {
        visitor().not_a_form();
        continue;
      }
      owner(xobject, key_of(xobject, "/Resources"), depth);
    }
    for (auto& [key, pattern] : entries_of(resources, "/Pattern")) {
      if (!pattern.isStream()) {
        visitor().shading_pattern();
        continue;
      }
      owner(pattern, key_of(pattern, "/Resources"), depth);
    }
    for (auto& [key, font] : entries_of(resources, "/Font")) {
      if (!is_name(key_of(font, "/Subtype"), "/Type3")) continue;
      const QPDFObjectHandle font_resources = key_of(font, "/Resources");
      for (auto& [glyph, proc] : entries_of(font, "/CharProcs")) {
        if (proc.isStream()) owner(proc, font_resources, depth);
      }
    }
    for (auto& [key, state] : entries_of(resources, "/ExtGState")) {
      QPDFObjectHandle group = key_of(key_of(state, "/SMask"), "/G");
      if (group.isStream()) owner(group, key_of(group, "/Resources"), depth);
    }
  }

  // `stream` is content drawn with `own_resources` (perhaps null) as its own.
  void owner(QPDFObjectHandle stream, QPDFObjectHandle own_resources, int depth) {
    if (stream.isIndirect() && !seen_.insert(stream.getObjGen()).second) return;
    if (++owners_ > kMaxOwners || depth > kMaxOwnerDepth) throw GiveUp{};
    visitor().draw(stream, own_resources);
    inside(own_resources, depth + 1);
  }

  std::set<QPDFObjGen> seen_;
  int owners_ = 0;
};

// ---- Transparency ------------------------------------------------------------

bool transparency_group(QPDFObjectHandle dict) { return is_name(key_of(key_of(dict, "/Group"), "/S"), "/Transparency"); }

bool alpha_below_one(QPDFObjectHandle value) { return value.isNumber() && value.getNumericValue() < 1.0; }

bool transparent_state(QPDFObjectHandle state) {
  if (!state.isDictionary()) return false;
  QPDFObjectHandle smask = state.getKey("/SMask");
  if (!smask.isNull() && !is_name(smask, "/None")) return true;
  if (alpha_below_one(state.getKey("/CA")) || alpha_below_one(state.getKey("/ca"))) return true;
  QPDFObjectHandle blend = state.getKey("/BM");
  if (blend.isArray() && blend.getArrayNItems() > 0) blend = blend.getArrayItem(0);
  return !blend.isNull() && !is_name(blend, "/Normal") && !is_name(blend, "/Compatible");
}

bool transparent_annotation(QPDFObjectHandle page_dict) {
  QPDFObjectHandle annots = page_dict.getKey("/Annots");
  if (!annots.isArray()) return false;
  for (QPDFObjectHandle annot : annots.aitems()) {
    if (alpha_below_one(key_of(annot, "/CA")) || alpha_below_one(key_of(annot, "/ca"))) return true;
  }
  return false;
}

// The renderer looks a name up in the resources of the content that uses it
// and then in those of the content that drew that one, up to the page's.
// So a form, pattern, glyph or appearance that names an image it does not
// hold itself may draw one of the page's images, at a size not known here.
class FallbackNames : public DrawnContentWalk<FallbackNames> {
 public:
  // Names that such content may look up in the page's resources.
  std::set<std::string> names;
  // Whether anything the page draws is transparent: a soft mask, a
  // constant alpha under 1, a blend mode, a transparency group.
  bool transparency = false;

  void page(QPDFObjectHandle page_dict, QPDFObjectHandle resources) {
    transparency = transparency_group(page_dict) || transparent_annotation(page_dict);
    walk_page(page_dict, resources);
  }

  void resources_found(QPDFObjectHandle resources) {
    if (transparency) return;
    for (auto& [key, state] : entries_of(resources, "/ExtGState")) {
      if (transparent_state(state)) transparency = true;
    }
    for (auto& [key, xobject] : entries_of(resources, "/XObject")) {
      if (!xobject.isStream()) continue;
      QPDFObjectHandle dict = xobject.getDict();
      QPDFObjectHandle in_data = dict.getKey("/SMaskInData");
      if (dict.getKey("/SMask").isStream() || transparency_group(dict) ||
          (in_data.isNumber() && in_data.getNumericValue() != 0)) {
        transparency = true;
      }
    }
  }
  void not_a_form() {}
  void shading_pattern() {}
  void draw(QPDFObjectHandle stream, QPDFObjectHandle own_resources) {
    const std::string content = read_stream_data(stream, kMaxScannedBytes - scanned_);
    scanned_ += content.size();
    const XObjectDraws draws = xobject_draws(content);
    QPDFObjectHandle own = key_of(own_resources, "/XObject");
    auto look = [&](const std::string& name) {
      if (!own.isDictionary() || !own.hasKey("/" + name)) names.insert(name);
    };
    for (const auto& [name, size] : draws.sizes) look(name);
    for (const std::string& name : draws.unknown) look(name);
  }

 private:
  std::size_t scanned_ = 0;
};

// ---- Reduced decoding ------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// A warning (corrupt or truncated data) means the renderer would draw
// something other than a clean decode: the image is left to it.
void jpeg_message(j_common_ptr cinfo, int level) {
  if (level < 0) jpeg_fail(cinfo);
}

struct Samples {
  std::shared_ptr<std::string> bytes = std::make_shared<std::string>();
  int width = 0;
  int height = 0;
};

// Decodes `data` at 1/`reduction` of its size into 8-bit gray or RGB
// samples. False when it is not exactly the JPEG the image dictionary
// describes or does not decode cleanly. No object with a destructor lives in
// this frame between setjmp and the end of the decode.
bool decode_reduced(const unsigned char* data, std::size_t size, const Candidate& c, int reduction, Samples& out) {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_message;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || static_cast<int>(cinfo.image_width) != c.width ||
      static_cast<int>(cinfo.image_height) != c.height || cinfo.num_components != c.components ||
      cinfo.data_precision != 8) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = c.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned int>(reduction);
  jpeg_start_decompress(&cinfo);
  const std::size_t row = static_cast<std::size_t>(cinfo.output_width) * static_cast<std::size_t>(c.components);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.bytes->resize(row * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW line = reinterpret_cast<JSAMPROW>(out.bytes->data() + row * cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A Flate image's samples averaged in blocks of `reduction` by `reduction`
// (the blocks of the last row and column as far as the image goes). Nothing
// when the decoded samples are not exactly the image's size.
// The samples of a Flate image without decode parameters when libdeflate
// inflates them to exactly `size` bytes: several times zlib's speed over a
// photo's samples. Nothing otherwise (data that runs on or stops short, or
// that libdeflate refuses), for QPDF's decode to judge as before.
std::optional<std::string> inflated_samples(QPDFObjectHandle image, std::size_t size) {
  if (!image.getDict().getKey("/DecodeParms").isNull()) return std::nullopt;
  const std::string raw = read_raw_stream_data(image);
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  const std::unique_ptr<libdeflate_decompressor, Free> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return std::nullopt;
  std::string out(size, '\0');
  std::size_t used = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), raw.data(), raw.size(), out.data(), out.size(), &used,
                                    &made) != LIBDEFLATE_SUCCESS ||
      made != size) {
    return std::nullopt;
  }
  return out;
}

std::optional<Samples> averaged_samples(const Candidate& c, int reduction) {
  const std::size_t n = static_cast<std::size_t>(c.components);
  const std::size_t row = static_cast<std::size_t>(c.width) * n;
  const std::size_t size = row * static_cast<std::size_t>(c.height);
  std::string data;
  if (std::optional<std::string> inflated = inflated_samples(c.image, size)) {
    data = std::move(*inflated);
  } else {
    try {
      // One byte more than the image's samples shows data that runs on.
      data = read_stream_data(c.image, size + 1);
    } catch (const std::exception&) {
      return std::nullopt;  // more than the image, or parameters QPDF cannot decode
    }
  }
  if (data.size() != size) return std::nullopt;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  Samples s;
  s.width = (c.width + reduction - 1) / reduction;
  s.height = (c.height + reduction - 1) / reduction;
  const std::size_t out_row = static_cast<std::size_t>(s.width) * n;
  s.bytes->resize(out_row * static_cast<std::size_t>(s.height));
  std::vector<std::uint32_t> sums(out_row);
  for (int by = 0; by < s.height; ++by) {
    std::fill(sums.begin(), sums.end(), 0u);
    const int y0 = by * reduction;
    const int y1 = std::min(c.height, y0 + reduction);
    for (int y = y0; y < y1; ++y) {
      const unsigned char* line = in + static_cast<std::size_t>(y) * row;
      for (int x = 0; x < c.width; ++x) {
        const std::size_t to = static_cast<std::size_t>(x / reduction) * n;
        for (std::size_t k = 0; k < n; ++k) sums[to + k] += line[static_cast<std::size_t>(x) * n + k];
      }
    }
    unsigned char* out = reinterpret_cast<unsigned char*>(s.bytes->data()) + static_cast<std::size_t>(by) * out_row;
    for (int bx = 0; bx < s.width; ++bx) {
      const int x0 = bx * reduction;
      const std::uint32_t count = static_cast<std::uint32_t>((std::min(c.width, x0 + reduction) - x0) * (y1 - y0));
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = static_cast<std::size_t>(bx) * n + k;
        out[at] = static_cast<unsigned char>((sums[at] + count / 2) / count);
      }
    }
  }
  return s;
}

// A JPEG this large decoded at 1/8 is shared out among threads: its
// Huffman decoding is all of its time, and one thread's is most of a
// thumbnail's.
constexpr std::size_t kThreadedEighthBytes = std::size_t{512} << 10;
constexpr unsigned kMaxEighthThreads = 6;

// The threaded 1/8 decode, when it handles the JPEG and gives the samples
// the image dictionary describes.
std::optional<Samples> threaded_eighth(const std::string& raw, const Candidate& c) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxEighthThreads);
  std::optional<EighthImage> eighth = decode_jpeg_eighth(reinterpret_cast<const unsigned char*>(raw.data()),
                                                         raw.size(), static_cast<int>(threads));
  if (!eighth || eighth->components != c.components || eighth->width != (c.width + 7) / 8 ||
      eighth->height != (c.height + 7) / 8) {
    return std::nullopt;
  }
  Samples s;
  s.width = eighth->width;
  s.height = eighth->height;
  s.bytes->assign(eighth->samples.begin(), eighth->samples.end());
  return s;
}

// `exact`: the samples must be libjpeg's own (pages whose pixels stay as
// they always were).
std::optional<Samples> reduced_samples(const Candidate& c, int reduction, bool exact) {
  if (c.coding == Coding::kFlate) return averaged_samples(c, reduction);
  QPDFObjectHandle image = c.image;
  const std::string raw = read_raw_stream_data(image);
  if (raw.empty()) return std::nullopt;
  if (reduction == 8 && !exact && raw.size() >= kThreadedEighthBytes) {
    if (std::optional<Samples> s = threaded_eighth(raw, c)) return s;
  }
  Samples s;
  if (!decode_reduced(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), c, reduction, s)) {
    return std::nullopt;
  }
  return s;
}

// Hands QPDF's writer the samples where they are (one copy of a large
// image in memory is enough).
class SamplesProvider final : public QPDFObjectHandle::StreamDataProvider {
 public:
  explicit SamplesProvider(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
    pipeline->write(reinterpret_cast<const unsigned char*>(bytes_->data()), bytes_->size());
    pipeline->finish();
  }

 private:
  std::shared_ptr<const std::string> bytes_;
};

// The reduced image in `doc`: the copied image's entries, values as copied,
// with the new size and unfiltered samples.
QPDFObjectHandle reduced_stream(QPDF& doc, QPDFObjectHandle copied_image, const Samples& samples) {
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  for (auto& [key, value] : copied_image.getDict().ditems()) {
    if (key == "/Filter" || key == "/DecodeParms" || key == "/Length" || key == "/Width" || key == "/Height" ||
        key == "/DL") {
      continue;
    }
    dict.replaceKey(key, value);
  }
  dict.replaceKey("/Width", integer(samples.width));
  dict.replaceKey("/Height", integer(samples.height));
  dict.replaceKey("/BitsPerComponent", integer(8));
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&doc);
  stream.replaceDict(dict);
  stream.replaceStreamData(std::make_shared<SamplesProvider>(samples.bytes), QPDFObjectHandle::newNull(),
                           QPDFObjectHandle::newNull());
  return stream;
}

struct Reduced {
  std::string name;
  Samples samples;
};

// Page `page_index` of `doc`, if it has one.
std::optional<QPDFObjectHandle> page_of(QPDF& doc, int page_index) {
  if (page_index < 0) return std::nullopt;
  std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(doc).getAllPages();
  if (page_index >= static_cast<int>(all.size())) return std::nullopt;
  return all[static_cast<std::size_t>(page_index)].getObjectHandle();
}

// A box of four numbers, normalised: left, bottom, right, top.
std::optional<std::array<double, 4>> box_of(QPDFObjectHandle box) {
  if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
  std::array<double, 4> v{};
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle n = box.getArrayItem(i);
    if (!n.isNumber()) return std::nullopt;
    v[static_cast<std::size_t>(i)] = n.getNumericValue();
    if (!std::isfinite(v[static_cast<std::size_t>(i)])) return std::nullopt;
  }
  return std::array<double, 4>{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// The page's visible width as the renderer reports it: the crop box within
// the media box, turned by /Rotate, in single precision. Nothing for a page
// whose boxes the renderer may read otherwise (missing, malformed, empty).
std::optional<double> visible_width(QPDFObjectHandle page) {
  const std::optional<std::array<double, 4>> media = box_of(inherited_attribute(page, "/MediaBox"));
  if (!media) return std::nullopt;
  QPDFObjectHandle crop_entry = inherited_attribute(page, "/CropBox");
  std::array<double, 4> crop = *media;
  if (!crop_entry.isNull()) {
    const std::optional<std::array<double, 4>> c = box_of(crop_entry);
    if (!c) return std::nullopt;
    crop = {std::max((*c)[0], (*media)[0]), std::max((*c)[1], (*media)[1]), std::min((*c)[2], (*media)[2]),
            std::min((*c)[3], (*media)[3])};
  }
  if (!(crop[2] > crop[0]) || !(crop[3] > crop[1])) return std::nullopt;
  QPDFObjectHandle rotate = inherited_attribute(page, "/Rotate");
  long long degrees = 0;
  if (!rotate.isNull()) {
    if (!rotate.isInteger()) return std::nullopt;
    degrees = ((rotate.getIntValue() % 360) + 360) % 360;
    if (degrees % 90 != 0) return std::nullopt;
  }
  const bool turned = degrees == 90 || degrees == 270;
  return static_cast<float>(turned ? crop[3] - crop[1] : crop[2] - crop[0]);
}

// ---- Deep marked content ------------------------------------------------------
// The renderer looks through every open marked-content sequence at each
// operator it runs, so content nested thousands deep costs the square of its
// length (50,000 nested sequences took seconds for a page of one shape).
// Sequences other than optional content (/OC) change nothing drawn: the copy
// drops them, with their ends, when they nest deep.

// Nesting from which the sequences are dropped.
constexpr int kDeepMarks = 64;

struct MarkScan {
  int deepest = 0;
  // An end with no open sequence, or sequences left open at the end.
  bool unbalanced = false;
  // A sequence operator with operands the renderer may read otherwise (it
  // takes the last ones of too many, and skips an operator with too few).
  bool irregular = false;
  // Byte ranges of the dropped sequences' operators, with their operands.
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
};

bool is_punctuation(std::string_view op) {
  return op == "[" || op == "]" || op == "<<" || op == ">>" || op == "{" || op == "}";
}

bool is_operand_word(std::string_view op) { return op == "true" || op == "false" || op == "null"; }

MarkScan scan_marks(std::string_view content) {
  MarkScan scan;
  // Per open sequence: whether it is dropped.
  std::vector<bool> open;
  // The operands since the last operator, at the top level.
  int operands = 0;
  int nesting = 0;  // of arrays and dictionaries
  Token first{}, second{};
  ContentScanner scanner(content);
  Token tok;
  auto operand = [&](const Token& t) {
    if (nesting == 0) {
      if (operands == 0) first = t;
      if (operands == 1) second = t;
      ++operands;
    }
  };
  while (scanner.next(tok)) {
    if (tok.kind != TokenKind::op || is_operand_word(tok.text)) {
      operand(tok);
      continue;
    }
    const std::string_view op = tok.text;
    if (op == "[" || op == "<<" || op == "{") {
      operand(tok);
      ++nesting;
      continue;
    }
    if (is_punctuation(op)) {
      if (nesting > 0) --nesting;
      continue;
    }
    const std::size_t end = static_cast<std::size_t>(op.data() - content.data()) + op.size();
    if (op == "BMC" || op == "BDC") {
      const int wanted = op == "BMC" ? 1 : 2;
      const bool props = op == "BMC" || second.kind == TokenKind::name ||
                         (second.kind == TokenKind::op && second.text == "<<");
      if (operands != wanted || nesting != 0 || first.kind != TokenKind::name || !props) {
        scan.irregular = true;
      } else {
        const bool drop = decoded_name_text(first.text) != "OC";
        open.push_back(drop);
        scan.deepest = std::max(scan.deepest, static_cast<int>(open.size()));
        // The tag's slash starts the operator's text.
        if (drop) scan.cuts.emplace_back(static_cast<std::size_t>(first.text.data() - content.data()) - 1, end);
      }
    } else if (op == "EMC") {
      if (operands != 0) scan.irregular = true;
      if (open.empty()) {
        scan.unbalanced = true;
      } else {
        if (open.back()) scan.cuts.emplace_back(static_cast<std::size_t>(op.data() - content.data()), end);
        open.pop_back();
      }
    }
    operands = 0;
    nesting = 0;
  }
  if (!open.empty()) scan.unbalanced = true;
  return scan;
}

// Whether every other content the page draws (forms, patterns, glyphs,
// appearances) closes each sequence it opens and no other: then the
// page's own sequences never meet theirs.
class BalancedMarks : public DrawnContentWalk<BalancedMarks> {
 public:
  bool balanced = true;

  void page(QPDFObjectHandle page_dict, QPDFObjectHandle resources) { walk_page(page_dict, resources); }

  void resources_found(QPDFObjectHandle) {}
  void not_a_form() {}
  void shading_pattern() {}
  void draw(QPDFObjectHandle stream, QPDFObjectHandle) {
    if (scanned_ >= kMaxScannedBytes) throw GiveUp{};
    const std::string content = read_stream_data(stream, kMaxScannedBytes - scanned_);
    scanned_ += content.size();
    const MarkScan scan = scan_marks(content);
    if (scan.unbalanced || scan.irregular) balanced = false;
  }

 private:
  std::size_t scanned_ = 0;
};

// How often `word` stands in `text`, up to `enough`.
int count_up_to(std::string_view text, std::string_view word, int enough) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos && n < enough; at = text.find(word, at + 1)) {
    ++n;
  }
  return n;
}

// The page's content without its marked-content sequences other than
// optional content, when they nest at least kDeepMarks deep; nothing when
// they do not, or when dropping them could change what is drawn (the page's
// content in several streams, whose joins the renderer may read otherwise;
// operators with irregular operands; other content that opens or closes
// sequences it does not close or open).
std::optional<std::string> content_without_marks(QPDFObjectHandle page, QPDFObjectHandle resources,
                                                 std::string_view content) {
  if (count_up_to(content, "BMC", kDeepMarks) + count_up_to(content, "BDC", kDeepMarks) < kDeepMarks) {
    return std::nullopt;
  }
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (!(contents.isStream() || (contents.isArray() && contents.getArrayNItems() == 1))) return std::nullopt;
  const MarkScan scan = scan_marks(content);
  if (scan.deepest < kDeepMarks || scan.irregular) return std::nullopt;
  try {
    BalancedMarks others;
    others.page(page, resources);
    if (!others.balanced) return std::nullopt;
  } catch (const GiveUp&) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(content.size());
  std::size_t at = 0;
  for (const auto& [from, to] : scan.cuts) {
    out.append(content.substr(at, from - at));
    // A space keeps the neighbours apart.
    out.push_back(' ');
    at = to;
  }
  out.append(content.substr(at));
  return out;
}

// The page's images to draw from reduced decodes, with their samples.
std::vector<Reduced> reduced_images(QPDFObjectHandle page, QPDFObjectHandle resources, const std::string& content,
                                    double scale) {
  const std::vector<std::pair<std::string, QPDFObjectHandle>> xobjects = entries_of(resources, "/XObject");
  std::vector<Candidate> candidates;
  for (const auto& [key, object] : xobjects) {
    if (std::optional<Candidate> c = candidate(key.substr(1), object)) candidates.push_back(std::move(*c));
  }
  if (candidates.empty()) return {};
  const XObjectDraws draws = xobject_draws(content);

  // One image object may stand under several names; every name's draws count.
  std::map<QPDFObjGen, DrawnSize> drawn;
  std::set<QPDFObjGen> unsure;
  for (const Candidate& c : candidates) {
    if (draws.unknown.count(c.name)) unsure.insert(c.id);
    auto it = draws.sizes.find(c.name);
    if (it == draws.sizes.end()) continue;
    DrawnSize& d = drawn[c.id];
    d.width = std::max(d.width, it->second.width * scale);
    d.height = std::max(d.height, it->second.height * scale);
  }
  std::vector<std::pair<const Candidate*, int>> planned;  // with their reduction
  for (const Candidate& c : candidates) {
    auto size = drawn.find(c.id);
    if (unsure.count(c.id) || size == drawn.end()) continue;
    const int r = reduction_for(c, size->second.width, size->second.height, Margin::kDrawn);
    if (r > 1) planned.emplace_back(&c, r);
  }
  if (planned.empty()) return {};
  // Only now the rest of the page's content, which may be large.
  FallbackNames fallback;
  fallback.page(page, resources);
  for (const Candidate& c : candidates) {
    if (fallback.names.count(c.name)) unsure.insert(c.id);
  }
  if (fallback.transparency) {
    std::erase_if(planned, [&](std::pair<const Candidate*, int>& p) {
      // Flate images have never been reduced on such pages.
      if (p.first->coding == Coding::kFlate) return true;
      const DrawnSize& size = drawn.at(p.first->id);
      p.second = reduction_for(*p.first, size.width, size.height, Margin::kTwice);
      return p.second == 1;
    });
  }

  std::map<QPDFObjGen, std::optional<Samples>> decoded;
  std::vector<Reduced> reduced;
  for (const auto& [c, r] : planned) {
    if (unsure.count(c->id)) continue;
    auto done = decoded.find(c->id);
    if (done == decoded.end()) {
      done = decoded.emplace(c->id, reduced_samples(*c, r, fallback.transparency)).first;
    }
    if (done->second) reduced.push_back(Reduced{c->name, *done->second});
  }
  return reduced;
}

// `read_content`, when given, receives the page's content bytes once they
// are read (a later walk of the same page need not read them again).
std::optional<std::string> reduce(const std::shared_ptr<QPDF>& src, int page_index, double scale,
                                  std::optional<std::string>* read_content = nullptr) {
  if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
  QPDFPageDocumentHelper pages(*src);
  const std::optional<QPDFObjectHandle> found = page_of(*src, page_index);
  if (!found) return std::nullopt;
  QPDFObjectHandle page = *found;

  // The renderer may build field appearances from the document's form.
  if (!src->getRoot().getKey("/AcroForm").isNull() && page.hasKey("/Annots")) return std::nullopt;
  QPDFObjectHandle user_unit = page.getKey("/UserUnit");
  if (!user_unit.isNull() && !(user_unit.isNumber() && user_unit.getNumericValue() == 1.0)) return std::nullopt;

  const QPDFObjectHandle resources = inherited_attribute(page, "/Resources");
  bool unreadable = false;
  const std::string content =
      get_page_content_bytes(page, kMaxScannedBytes, [&](bool, const std::string&) { unreadable = true; });
  if (unreadable) return std::nullopt;
  if (read_content) *read_content = content;
  const std::vector<Reduced> reduced = reduced_images(page, resources, content, scale);
  const std::optional<std::string> flat = content_without_marks(page, resources, content);
  if (reduced.empty() && !flat) return std::nullopt;
  std::size_t sample_bytes = 0;
  for (const Reduced& r : reduced) sample_bytes += r.samples.bytes->size();
  // A file QPDF had to repair may have its pages found otherwise by the
  // renderer: the copy could show another page.
  if (!src->getWarnings().empty()) return std::nullopt;

  // The copy: this page alone, its inherited attributes its own.
  pages.pushInheritedAttributesToPage();
  std::shared_ptr<QPDF> dst = new_document();
  QPDFPageDocumentHelper(*dst).addPage(QPDFPageObjectHelper(page), false);
  QPDFObjectHandle oc_properties = src->getRoot().getKey("/OCProperties");
  if (oc_properties.isDictionary()) dst->getRoot().replaceKey("/OCProperties", copy_foreign(*dst, oc_properties));
  QPDFObjectHandle copy = QPDFPageDocumentHelper(*dst).getAllPages().at(0).getObjectHandle();
  // Forms may share the page's resource dictionaries: the copy's page gets
  // dictionaries of its own, and only its entries change.
  if (!reduced.empty()) {
    QPDFObjectHandle own_resources = copy.getKey("/Resources").shallowCopy();
    QPDFObjectHandle own_xobjects = own_resources.getKey("/XObject").shallowCopy();
    for (const Reduced& r : reduced) {
      const std::string key = "/" + r.name;
      own_xobjects.replaceKey(key, reduced_stream(*dst, own_xobjects.getKey(key), r.samples));
    }
    own_resources.replaceKey("/XObject", own_xobjects);
    copy.replaceKey("/Resources", own_resources);
  }
  if (flat) copy.replaceKey("/Contents", QPDFObjectHandle::newStream(dst.get(), *flat));

  std::string out;
  out.reserve(sample_bytes + content.size() + (std::size_t{1} << 16));
  Pl_String sink("reduced page", nullptr, out);
  QPDFWriter writer(*dst);
  writer.setOutputPipeline(&sink);
  // Written for the renderer only: streams pass as they are, the new
  // samples unfiltered.
  writer.setCompressStreams(false);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setObjectStreamMode(qpdf_o_disable);
  writer.write();
  return out;
}

// ---- Pages of paths and text ------------------------------------------------

// Content of a page of paths alone worth drawing in bands of rows.
constexpr std::size_t kBandContentBytes = std::size_t{256} << 10;

// An inline image ("BI" as a word of its own) anywhere in `content`; a
// string that holds the word counts too, which only errs on the safe side.
bool has_inline_image(std::string_view content) {
  for (std::size_t at = content.find("BI"); at != std::string_view::npos; at = content.find("BI", at + 2)) {
    const bool starts = at == 0 || is_pdf_white(static_cast<unsigned char>(content[at - 1])) ||
                        is_pdf_delimiter(static_cast<unsigned char>(content[at - 1]));
    const bool ends = at + 2 == content.size() || is_pdf_white(static_cast<unsigned char>(content[at + 2])) ||
                      is_pdf_delimiter(static_cast<unsigned char>(content[at + 2]));
    if (starts && ends) return true;
  }
  return false;
}

// Walks everything a page draws: it finds an image, an inline image or a
// shading (GiveUp), or adds up the content bytes of paths and text.
class PlainWalk : public DrawnContentWalk<PlainWalk> {
 public:
  std::size_t scanned = 0;

  void page(QPDFObjectHandle page_dict, QPDFObjectHandle resources, const std::string& content) {
    scan(content);
    walk_page(page_dict, resources);
  }

  void resources_found(QPDFObjectHandle resources) {
    if (!entries_of(resources, "/Shading").empty()) throw GiveUp{};
  }
  void not_a_form() { throw GiveUp{}; }       // an image
  void shading_pattern() { throw GiveUp{}; }
  void draw(QPDFObjectHandle stream, QPDFObjectHandle) {
    if (scanned >= kMaxScannedBytes) throw GiveUp{};
    scan(read_stream_data(stream, kMaxScannedBytes - scanned));
  }

 private:
  void scan(std::string_view content) {
    if (has_inline_image(content)) throw GiveUp{};
    scanned += content.size();
  }
};

}  // namespace

namespace {
// drawn_in_bands, with the page's content bytes when they were read already.
bool bands_for(const fs::path& path, int page_index, const std::optional<std::string>& content_read);
}  // namespace

std::optional<std::string> reduced_page_pdf(const fs::path& path, int page_index, double scale) {
  try {
    return reduce(open_document(path), page_index, scale);
  } catch (...) {
    // An optimisation only: whatever fails, the page renders from the file.
    return std::nullopt;
  }
}

EarlyCopy reduced_page_pdf_to_width(const fs::path& path, int page_index, std::int64_t width) {
  try {
    std::shared_ptr<QPDF> src = open_document(path);
    const std::optional<QPDFObjectHandle> page = page_of(*src, page_index);
    if (!page) return {};
    const std::optional<double> page_width = visible_width(*page);
    if (!page_width) return {};
    EarlyCopy early;
    early.scale = static_cast<double>(width) / *page_width;
    std::optional<std::string> content;
    early.pdf = reduce(src, page_index, early.scale, &content);
    if (!early.pdf) early.bands = bands_for(path, page_index, content);
    return early;
  } catch (...) {
    return {};
  }
}

EarlyCopy reduced_page_pdf_at(const fs::path& path, int page_index, double scale) {
  EarlyCopy early;
  early.scale = scale;
  std::optional<std::string> content;
  try {
    early.pdf = reduce(open_document(path), page_index, scale, &content);
  } catch (...) {
    early.pdf.reset();
  }
  if (!early.pdf) early.bands = bands_for(path, page_index, content);
  return early;
}

namespace {
bool bands_for(const fs::path& path, int page_index, const std::optional<std::string>& content_read) {
  try {
    if (page_index < 0) return false;
    std::shared_ptr<QPDF> doc = open_document(path);
    std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(*doc).getAllPages();
    if (page_index >= static_cast<int>(all.size())) return false;
    QPDFObjectHandle page = all[static_cast<std::size_t>(page_index)].getObjectHandle();
    bool unreadable = false;
    const std::string content =
        content_read ? *content_read
                     : get_page_content_bytes(page, kMaxScannedBytes,
                                              [&](bool, const std::string&) { unreadable = true; });
    if (unreadable) return false;
    PlainWalk walk;
    walk.page(page, inherited_attribute(page, "/Resources"), content);
    // A file QPDF had to repair may hold more than it shows.
    return doc->getWarnings().empty() && walk.scanned >= kBandContentBytes;
  } catch (...) {
    return false;
  }
}
}  // namespace

bool drawn_in_bands(const fs::path& path, int page_index) { return bands_for(path, page_index, std::nullopt); }

Bitmap render_rgb_reduced(const fs::path& path, int page_index, const PdfRenderPage& page, double scale) {
  return render_rgb_reduced(path, page_index, page, scale, EarlyCopy{});
}

Bitmap render_rgb_reduced(const fs::path& path, int page_index, const PdfRenderPage& page, double scale,
                          EarlyCopy early) {
  std::optional<std::string> copy =
      early.scale == scale ? std::move(early.pdf) : reduced_page_pdf(path, page_index, scale);
  if (copy) {
    try {
      const PdfRenderDocument reduced = PdfRenderDocument::from_bytes(std::move(*copy));
      if (reduced.page_count() == 1) {
        const PdfRenderPage p = reduced.page(0);
        if (p.width() == page.width() && p.height() == page.height()) return p.render_rgb(scale);
      }
    } catch (const std::exception&) {
      // The file's own render below says what is wrong with the page, if anything.
    }
  }
  return page.render_rgb(scale, early.bands ? *early.bands : drawn_in_bands(path, page_index));
}

}  // namespace quorvane::pdf
