#pragma once
// Where a job's cut line lies on the page placed for it. The cut-line
// metadata gives the outline in the frame of the page it was measured on
// (points, y down from the top of that page's MediaBox) and that page's
// size. The page placed is either that very page (a vector job's artwork)
// or a page made around the cut line with one even margin (an image job's
// sticker page, whose metadata describes the traced image instead): then
// only the cut box's size says where the cut line sits.

#include <optional>

namespace quorvane::geometry {

// Largest difference per axis between a page's MediaBox size and the
// metadata's page size that still counts as the same page.
inline constexpr double kSamePageTolPt = 1.0;
// Largest margin per axis of a page made around its cut box.
inline constexpr double kStickerInsetMaxPt = 1.5;
// Largest difference between that page's horizontal and vertical margin.
inline constexpr double kStickerInsetEqTolPt = 0.02;

// True when a MediaBox of `w` × `h` is the page the metadata describes.
inline bool same_page_size(double w, double h, double meta_w, double meta_h) {
  const auto near = [](double a, double b) { return (a > b ? a - b : b - a) <= kSamePageTolPt; };
  return near(w, meta_w) && near(h, meta_h);
}

// The margin of a page box `bw` × `bh` around a cut box `cw` × `ch` when
// both margins lie within 0 to kStickerInsetMaxPt and agree within
// kStickerInsetEqTolPt (their mean); nullopt for any other shape.
inline std::optional<double> sticker_inset_margin(double bw, double bh, double cw, double ch) {
  const double mx = (bw - cw) / 2.0;
  const double my = (bh - ch) / 2.0;
  if (mx < 0.0 || my < 0.0 || mx > kStickerInsetMaxPt || my > kStickerInsetMaxPt)
    return std::nullopt;
  if ((mx > my ? mx - my : my - mx) > kStickerInsetEqTolPt) return std::nullopt;
  return (mx + my) / 2.0;
}

}  // namespace quorvane::geometry
