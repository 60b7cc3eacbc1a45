#include "quorvane_tool/pdf/page_frame.hpp"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/number.hpp"

namespace quorvane::pdf {

std::optional<PageFrame> page_box(QPDFObjectHandle page, const std::string& key) {
  QPDFObjectHandle box = QPDFPageObjectHelper(page).getAttribute(key, false);
  if (box.isNull()) return std::nullopt;
  if (!box.isArray()) throw ValueError(key + " is not an array");
  int n = box.getArrayNItems();
  if (n == 0) return std::nullopt;
  if (n < 4) throw ValueError(key + " has " + std::to_string(n) + " entries, not 4");
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto number = pdf_number(box.getArrayItem(i));
    if (!number) throw ValueError(key + " entry " + std::to_string(i) + " is not a number");
    v[i] = *number;
  }
  return PageFrame{v[0], v[1], v[2], v[3]};
}

std::optional<PageFrame> crop_or_media_box(QPDFObjectHandle page) {
  if (std::optional<PageFrame> crop = page_box(page, "/CropBox")) return crop;
  return page_box(page, "/MediaBox");
}

std::optional<PageFrame> page_frame(QPDFObjectHandle page) { return page_box(page, "/MediaBox"); }

std::optional<PlacedBox> placed_box(QPDFObjectHandle page) {
  std::optional<PageFrame> media = page_box(page, "/MediaBox");
  if (!media) return std::nullopt;
  std::optional<PageFrame> crop = page_box(page, "/CropBox");
  return PlacedBox{*media, (crop ? *crop : *media).box()};
}

}  // namespace quorvane::pdf
