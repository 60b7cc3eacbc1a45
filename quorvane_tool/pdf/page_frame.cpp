/*
 * Reads page boxes and /UserUnit from a QPDF page dictionary and turns them into the frame and box
 * values that cut lines and placements are measured in. Both boxes come through page_box, so
 * inheritance and the errors for malformed arrays are the same for each caller.
 * placed_box_with_user_unit combines media box, crop box and unit; placed_box and page_frame add
 * the refusal of units other than 1.
 */
#include "quorvane_tool/pdf/page_frame.hpp"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/number.hpp"

namespace quorvane::pdf {

std::optional<PageFrame> page_box(QPDFObjectHandle page, const std::string& key) {
  // The false leaves a shared or inherited box uncopied: it is only read here, and the page stays
  // unmodified.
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
  // Only a missing, null or empty crop box falls through to the media box; a malformed one throws.
  if (std::optional<PageFrame> crop = page_box(page, "/CropBox")) return crop;
  return page_box(page, "/MediaBox");
}

double page_user_unit(QPDFObjectHandle page) {
  if (!page.isDictionary()) return 1.0;
  QPDFObjectHandle v = page.getKey("/UserUnit");
  if (v.isNull()) return 1.0;
  const std::optional<double> unit = pdf_number(v);
  if (!unit || !std::isfinite(*unit) || !(*unit > 0.0))
    throw ValueError("/UserUnit is not a positive number: " + v.unparse());
  return *unit;
}

namespace {

// Refuses a page whose user-space unit is not a point.
void require_point_units(QPDFObjectHandle page) {
  const double unit = page_user_unit(page);
  // An exact comparison, with no tolerance: even 1.0001 is refused.
  if (unit != 1.0)
    throw ValueError("/UserUnit " + format_trimmed6(unit) + " is not supported on this road: its cut line and print " +
                     "would come out at 1/" + format_trimmed6(unit) + " of the page's size (save the page with " +
                     "/UserUnit 1)");
}

}  // namespace

std::optional<PageFrame> page_frame(QPDFObjectHandle page) {
  std::optional<PageFrame> media = page_box(page, "/MediaBox");
  // Without a MediaBox the unit is never read, so such a page gives none even when its /UserUnit
  // is malformed.
  if (media) require_point_units(page);
  return media;
}

std::optional<PlacedBox> placed_box_with_user_unit(QPDFObjectHandle page) {
  std::optional<PageFrame> media = page_box(page, "/MediaBox");
  if (!media) return std::nullopt;
  std::optional<PageFrame> crop = page_box(page, "/CropBox");
  // box() puts reversed corners in order: a CropBox [200 300 10 20] is placed as (10, 20) to (200,
  // 300).
  return PlacedBox{*media, (crop ? *crop : *media).box(), page_user_unit(page)};
}

std::optional<PlacedBox> placed_box(QPDFObjectHandle page) {
  std::optional<PlacedBox> placed = placed_box_with_user_unit(page);
  if (placed) require_point_units(page);
  return placed;
}

}  // namespace quorvane::pdf
