/*
 * Opens a sticker PDF and reads from its first page the box size, the matrix that places /ImgData
 * and the image object itself. The page's content is decoded into one string, scanned by a
 * hand-written matcher for six numbers before `cm`, and the matched texts are then converted to
 * doubles. The matcher returns views into that string, so the string must outlive them. Whatever
 * is missing or malformed is thrown, and process_resize_diecut turns the exception into a failure
 * result.
 */
#include "quorvane_tool/mods/resize_diecut/image_placement.hpp"

#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"

namespace quorvane::resize_diecut {

namespace {

// Deliberately loose, as in the pattern: a run such as "1-2" is matched as a group, and only
// plain_decimal puts it to the test.
bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }
// White space as a regular expression's \s knows it in byte text.
bool is_space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The match of "([-0-9.]+)\s+ ... (six groups) \s+cm\b[^/]*?/ImgData\s+Do"
// that starts at `start`, whose character is a number character.
std::optional<std::array<std::string_view, 6>> match_at(std::string_view t, std::size_t start) {
  // Greedy runs need no backtracking, because number characters and white space do not overlap.
  std::array<std::string_view, 6> groups;
  std::size_t pos = start;
  for (int g = 0; g < 6; ++g) {
    const std::size_t begin = pos;
    while (pos < t.size() && is_number_char(t[pos])) ++pos;
    if (pos == begin) return std::nullopt;
    groups[g] = t.substr(begin, pos - begin);
    const std::size_t blanks = pos;
    while (pos < t.size() && is_space_char(t[pos])) ++pos;
    if (pos == blanks) return std::nullopt;
  }
  if (t.substr(pos, 2) != "cm") return std::nullopt;
  pos += 2;
  // This is the pattern's \b: "cm" must not run on into a longer word such as "cmx".
  if (pos < t.size() && is_word_char(t[pos])) return std::nullopt;
  // The first slash after `cm` has to begin /ImgData. If another name comes first, as in "cm
  // /Other Do /ImgData Do", this start fails.
  const std::size_t slash = t.find('/', pos);
  if (slash == std::string_view::npos || t.substr(slash, 8) != "/ImgData") return std::nullopt;
  std::size_t after = slash + 8;
  const std::size_t blanks = after;
  while (after < t.size() && is_space_char(t[after])) ++after;
  // The blank is required, so a longer name such as /ImgData2 is refused.
  if (after == blanks || t.substr(after, 2) != "Do") return std::nullopt;
  return groups;
}

double plain_decimal(std::string_view s) {
  std::optional<double> v = parse_decimal(s);
  if (!v) throw ValueError("could not convert string to float: '" + std::string(s) + "'");
  return *v;
}

}  // namespace

std::optional<std::array<std::string_view, 6>> find_image_placement(std::string_view content) {
  // Only the start of a run of number characters can start a match: a match
  // from inside a run would end where the run's own match ends.
  for (std::size_t i = 0; i < content.size(); ++i) {
    // In "9 1 0 0 1 0 0 cm" the start at 9 takes six numbers and meets a 0 instead of `cm`; the
    // scan then matches from the following 1.
    if (!is_number_char(content[i]) || (i > 0 && is_number_char(content[i - 1]))) continue;
    if (auto m = match_at(content, i)) return m;
  }
  return std::nullopt;
}

ImagePlacement extract_image_placement(const std::filesystem::path& pdf_path) {
  ImagePlacement out;
  out.pdf = pdf::open_document(pdf_path);
  std::vector<QPDFObjectHandle> pages = out.pdf->getAllPages();
  if (pages.empty()) throw RuntimeError("the PDF has no pages");
  QPDFObjectHandle page = pages.front();
  // The box may sit on a parent node of the page tree, so a plain getKey on the page could miss
  // it.
  QPDFObjectHandle box = pdf::inherited_attribute(page, "/MediaBox");
  if (!box.isArray() || box.getArrayNItems() < 4) throw RuntimeError("the first page has no /MediaBox");
  auto entry = [&](int i) {
    QPDFObjectHandle v = box.getArrayItem(i);
    if (!v.isNumber()) throw ValueError("a /MediaBox entry is no number");
    return v.getNumericValue();
  };
  // The box holds two corners, so the size is their difference: [10 10 110 60] gives 100 by 50
  // points.
  out.media_width = entry(2) - entry(0);
  out.media_height = entry(3) - entry(1);

  QPDFObjectHandle contents = page.getKey("/Contents");
  std::string content;
  auto append = [&](QPDFObjectHandle stream) {
    if (!stream.isStream()) throw RuntimeError("a /Contents element is no stream");
    std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    content.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  };
  // /Contents may be one stream or an array of streams; the array's pieces are joined in order so
  // the scan sees one text.
  if (contents.isArray()) {
    for (int i = 0; i < contents.getArrayNItems(); ++i) append(contents.getArrayItem(i));
  } else if (contents.isNull()) {
    throw RuntimeError("the first page has no /Contents");
  } else {
    append(contents);
  }

  std::optional<std::array<std::string_view, 6>> groups = find_image_placement(content);
  if (!groups) {
    out.pdf.reset();
    throw RuntimeError("원본 PDF 에서 /ImgData Do 배치 파라미터를 찾지 못했습니다.");
  }
  const auto& g = *groups;
  // Operand order matters: "200 0 0 100 10 20 cm" puts the scales 200 and 100 in cm.a and cm.d,
  // and the offsets 10 and 20 in cm.e and cm.f.
  out.cm = {plain_decimal(g[0]), plain_decimal(g[1]), plain_decimal(g[2]),
            plain_decimal(g[3]), plain_decimal(g[4]), plain_decimal(g[5])};

  QPDFObjectHandle resources = pdf::inherited_attribute(page, "/Resources");
  if (!resources.isDictionary()) throw KeyError("/Resources");
  QPDFObjectHandle xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary()) throw KeyError("/XObject");
  out.image = xobjects.getKey("/ImgData");
  // getKey yields a null object for an absent key, so absence has to be turned into an error here.
  if (out.image.isNull()) throw KeyError("/ImgData");
  return out;
}

}  // namespace quorvane::resize_diecut
