#pragma once
// Cut-line anchor correction. A page is placed by the top-left corner of its
// rotated page box, but the nesting placed the part by its cut line. The
// delta is the vector, in points with y down, from the rotated page box's
// top-left corner to the rotated cut-line box's top-left corner (positive
// angles turn clockwise in a y-down frame); the composition subtracts it
// from the target point. Only the page's /MediaBox and /CropBox are read
// (inherited from the page tree where the page has none), through
// pdf::placed_box: the cut line is in the page frame (origin at the media
// box's top-left), the page box's corner is taken in that frame too. The
// cut-line boxes here may have their corners in either order (min_x above
// max_x): the delta is that of the ordered box.

#include <optional>
#include <vector>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/geometry/cutline_page.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/cutline_boxes.hpp"

namespace quorvane::creating_nest_pdf {

// Largest difference per axis between the page's MediaBox size and the
// metadata's page size that still counts as the same page.
inline constexpr double _ANCHOR_PAGE_TOL_PT = geometry::kSamePageTolPt;
// Largest margin per axis that the sticker inset test accepts.
inline constexpr double _STICKER_INSET_MAX_PT = geometry::kStickerInsetMaxPt;
// Largest difference between the horizontal and the vertical margin.
inline constexpr double _STICKER_INSET_EQ_TOL_PT = geometry::kStickerInsetEqTolPt;

struct Delta {
  double dx = 0.0;
  double dy = 0.0;
};

struct InsetDelta {
  double ddx = 0.0;
  double ddy = 0.0;
  double margin = 0.0;
};

// True when the page's /MediaBox is four numbers whose size matches the
// metadata's page size within the tolerance: the metadata describes this page.
bool anchor_meta_matches_page(QPDFObjectHandle src_page, const CutlineMeta& cut_meta);

// The delta for a cut-line box in the metadata convention of this page.
// (0, 0) without a /MediaBox. Throws ValueError when the media box or the
// page box (crop box when present and non-empty, else media box) is not an
// array of four numbers (more are ignored).
Delta cutline_anchor_delta_pt(QPDFObjectHandle src_page, const Box& cut_bbox, double rot_deg);

// The same for the cut line's own outline (points in the metadata
// convention of this page): the turned outline's extent, not its box's,
// decides, which differs at turns other than quarter turns.
Delta outline_anchor_delta_pt(QPDFObjectHandle src_page, const std::vector<Point>& outline,
                               double rot_deg);

// When the metadata describes another page: the page box taken as the
// cut-line box's size plus one equal margin (0 to 1.5 pt) on all sides.
// nullopt for any other shape, or a page box that is not four numbers. With
// `outline` (points of the metadata's frame) the delta is that of the
// turned outline, its cut box's corner (x0, y0) at the margin.
std::optional<InsetDelta> sticker_inset_delta_pt(QPDFObjectHandle src_page,
                                                  const CutlineMeta& cut_meta, double rot_deg,
                                                  const std::vector<Point>* outline = nullptr);

// The delta for a cut-line box given in the page-box frame (origin at the
// page box's top-left, y down) of a page box `bw` by `bh`.
Delta rotated_topleft_delta_pt(double bw, double bh, const Box& cut_rel, double rot_deg);
// The same for points in that frame: the top-left of their turned extent.
Delta rotated_topleft_delta_pt(double bw, double bh, const std::vector<Point>& pts_rel,
                                double rot_deg);

}  // namespace quorvane::creating_nest_pdf
