/*
 * Finds where a page's design artwork sits by reading the decoded content stream as lines of text.
 * The page function checks the media box and contents, decodes the stream and hands it to the
 * scanner, which tracks the open layer through BDC and EMC lines and takes the first design matrix
 * it meets there. That matrix gives the box; without one, the page size does. Problems on the way
 * are thrown as exceptions and turned into a logged nullopt at the page level, while a direct
 * caller of the scanner gets the selector's TypeError itself.
 */
#ifndef POINTERHOLDER_TRANSITION
// Has to come before the qpdf headers, which read it when they are included. At 4 they leave out
// the old PointerHolder type, and buffers arrive as std::shared_ptr, as used below. The guard
// keeps a value set by the build.
#define POINTERHOLDER_TRANSITION 4
#endif
#include "quorvane_tool/mods/convert_pdf_svg/cutline_content_bbox.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/geometry/affine.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

// White space of a line read as Latin-1 text.
bool is_line_space(unsigned char c) {
  // The parameter is unsigned so that high bytes compare as 0x85 and 0xA0 and not as negative
  // values.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}

std::string_view trim_line(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_line_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_line_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A UTF-8 text as the Latin-1 bytes it would match in the stream text;
// nullopt when it holds a character beyond U+00FF, which never occurs there.
std::optional<std::string> to_latin1(std::string_view utf8) {
  std::string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = next_code_point(utf8, pos);
    if (cp > 0xFF) return std::nullopt;
    // One character becomes one byte: é, two bytes in UTF-8, turns into the single byte 0xE9.
    out += static_cast<char>(static_cast<unsigned char>(cp));
  }
  return out;
}

// The cut-line layer selector, tested lazily against BDC lines: a member
// that is not a text fails only when the test reaches it.
class LayerSelector {
 public:
  explicit LayerSelector(const Json& target) {
    // A null target leaves no members, so `matches` returns false and only /MC1 can open the
    // cut-line layer.
    if (!is_truthy(target)) return;
    if (target.is_array()) {
      for (const Json& m : target) members_.push_back(member(m));
    } else {
      members_.push_back(member(target));
    }
  }

  bool matches(std::string_view line) const {
    // Order matters: with the list ["Cut", 5], a line holding "Cut" returns true before the 5 is
    // reached, while any other line tested throws. A text that had no Latin-1 form is passed over.
    for (const Member& m : members_) {
      if (const std::string* bad = std::get_if<std::string>(&m)) {
        throw TypeError("'in <string>' requires string as left operand, not " + *bad);
      }
      const auto& text = std::get<std::optional<std::string>>(m);
      if (text && contains(line, *text)) return true;
    }
    return false;
  }

 private:
  // The Latin-1 text of a text member, or the type name of any other value.
  using Member = std::variant<std::optional<std::string>, std::string>;

  static Member member(const Json& v) {
    // Both alternatives can be built from a string, so the index states which one is meant: 0 for
    // a usable text, 1 for the name of a wrong type.
    if (v.is_string()) return Member(std::in_place_index<0>, to_latin1(v.get_ref<const std::string&>()));
    return Member(std::in_place_index<1>, type_name_of(v));
  }

  std::vector<Member> members_;
};

// The operands of the leftmost "a b c d e f cm" in `line`: six number tokens
// separated by white space, then white space and "cm". One pass over the
// tokens: a match needs six consecutive tokens with blank-only gaps.
std::optional<geometry::Affine> find_cm_operands(std::string_view line) {
  struct Span {
    std::size_t begin, end;
  };
  std::array<Span, 6> last{};  // ring of the latest tokens
  std::size_t count = 0;       // tokens seen
  std::size_t chain = 0;       // latest tokens joined by blank-only gaps
  std::size_t prev_end = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t len = number_token_length(line, i);
    if (len == 0) {
      ++i;
      continue;
    }
    // Tokens that touch do not chain; the gap must hold at least one character, and all of it must
    // be blank. Otherwise the chain restarts at this token.
    bool blank_gap = chain > 0 && i > prev_end;
    for (std::size_t k = prev_end; blank_gap && k < i; ++k) {
      blank_gap = is_line_space(static_cast<unsigned char>(line[k]));
    }
    chain = blank_gap ? chain + 1 : 1;
    last[count % 6] = {i, i + len};
    ++count;
    prev_end = i + len;
    i = prev_end;
    if (chain < 6) continue;
    std::size_t j = prev_end;
    while (j < line.size() && is_line_space(static_cast<unsigned char>(line[j]))) ++j;
    // Only these two letters are compared, so an operator that follows on the same line does no
    // harm to the match.
    if (j > prev_end && line.substr(j, 2) == "cm") {
      auto value = [&](std::size_t k) {
        // The slot of the oldest of the last six tokens is (count - 6) % 6. For "1 2 3 4 5 6 7 cm"
        // the match comes at count 7, so reading starts at slot 1 and gives 2 to 7.
        const Span& s = last[(count - 6 + k) % 6];
        return number_token_value(line.substr(s.begin, s.end - s.begin));
      };
      return geometry::Affine{value(0), value(1), value(2), value(3), value(4), value(5)};
    }
  }
  return std::nullopt;
}

std::string f4(double v) { return format_fixed(v, 4); }

}  // namespace

ContentBox scan_layer_transform(std::string_view stream, double width, double height,
                                const Json& target_layer_name) {
  const LayerSelector selector(target_layer_name);
  bool in_design = false;
  bool in_cutline = false;
  std::optional<std::array<double, 4>> design;  // e, f, a, d
  bool cutline_found = false;

  std::size_t pos = 0;
  // The test includes pos == size, so an empty stream or the end after a final line break is read
  // as one empty line; pos then passes size and the loop ends.
  while (pos <= stream.size()) {
    std::size_t nl = stream.find('\n', pos);
    if (nl == std::string_view::npos) nl = stream.size();
    std::string_view line = trim_line(stream.substr(pos, nl - pos));
    pos = nl + 1;

    // The first test that hits decides the line, so a matrix on the same line as a BDC or EMC is
    // not read. A BDC line that names neither layer leaves both flags as they are.
    if (contains(line, "BDC")) {
      if (contains(line, "/MC0")) {
        in_design = true;
        in_cutline = false;
      } else if (contains(line, "/MC1") || selector.matches(line)) {
        in_cutline = true;
        in_design = false;
      }
    } else if (contains(line, "EMC")) {
      in_design = false;
      in_cutline = false;
    } else if (contains(line, " cm")) {
      std::optional<geometry::Affine> m = find_cm_operands(line);
      if (!m) continue;
      // The box is built from scale and offset alone; b and c, the rotation and skew terms, do not
      // enter it.
      const auto& [a, b, c, d, e, f] = *m;
      (void)b;
      (void)c;
      if (in_design && !design) {
        design = std::array<double, 4>{e, f, a, d};
        print_line("  디자인 offset 발견: (" + f4(e) + ", " + f4(f) + ")");
        print_line("  디자인 스케일: " + f4(a) + " x " + f4(d));
      } else if (in_cutline && !cutline_found) {
        // Serves the log only: the returned box does not depend on the cut-line matrix.
        cutline_found = true;
        print_line("  칼선 offset 발견: (" + f4(e) + ", " + f4(f) + ")");
      }
    }
  }

  if (design) {
    const auto& [e, f, a, d] = *design;
    // The matrix is taken to place a unit square: "200 0 0 100 10 20 cm" gives (10, 20, 210, 120).
    ContentBox box{e, f, e + a, f + d};
    print_line("  전체 콘텐츠 bbox: (" + f4(box.min_x) + ", " + f4(box.min_y) + ", " + f4(box.max_x) + ", " +
               f4(box.max_y) + ")");
    print_line("  크기: " + f4(a) + " x " + f4(d));
    return box;
  }
  return ContentBox{0.0, 0.0, width, height};
}

std::optional<ContentBox> get_all_content_bbox(QPDF& pdf, int page_idx,
                                               const Json& target_layer_name) {
  // The throws in this block are exits to the handler below, which reports them. A missing or
  // empty media box or contents returns nullopt without a report.
  try {
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    // The sign is tested first, since a negative index would turn into a huge one in the cast.
    if (page_idx < 0 || static_cast<std::size_t>(page_idx) >= pages.size()) {
      throw RuntimeError("page index " + std::to_string(page_idx) + " out of range (" +
                         std::to_string(pages.size()) + " pages)");
    }
    QPDFObjectHandle page = pages[static_cast<std::size_t>(page_idx)];

    QPDFObjectHandle media_box = page.getKey("/MediaBox");
    if (media_box.isNull() || (media_box.isArray() && media_box.getArrayNItems() == 0)) {
      return std::nullopt;
    }
    if (!media_box.isArray() || media_box.getArrayNItems() < 4) {
      throw ValueError("MediaBox is not an array of four numbers");
    }
    std::array<double, 4> mb{};
    for (int k = 0; k < 4; ++k) {
      QPDFObjectHandle item = media_box.getArrayItem(k);
      if (!item.isNumber()) throw TypeError("MediaBox entry " + std::to_string(k) + " is not a number");
      mb[static_cast<std::size_t>(k)] = item.getNumericValue();
    }
    // Reversed corners describe the same page.
    const double width = std::fabs(mb[2] - mb[0]);
    const double height = std::fabs(mb[3] - mb[1]);

    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isNull() || (contents.isArray() && contents.getArrayNItems() == 0)) {
      return std::nullopt;
    }
    if (!contents.isStream()) {
      throw TypeError(contents.isArray() ? "page /Contents is an array of streams, not one stream"
                                         : "page /Contents is not a stream");
    }
    std::shared_ptr<Buffer> data = contents.getStreamData(qpdf_dl_all);
    // A view into the buffer, so `data` must stay alive until the scan has returned.
    std::string_view text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    return scan_layer_transform(text, width, height, target_layer_name);
  } catch (const std::exception& e) {
    print_line("  ! get_all_content_bbox 실패: " + printable_line(e.what()));
    print_stack_trace(e);
    return std::nullopt;
  }
}

}  // namespace quorvane::convert_pdf_svg
