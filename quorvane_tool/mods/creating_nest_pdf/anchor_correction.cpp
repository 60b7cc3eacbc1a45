/*
 * Computes how far a cut line's minimum corner lies from its page's minimum corner once both are
 * rotated. The public functions bring a cut box or an outline into coordinates that start at the
 * page box's corner, then hand them to rotated_topleft_delta_pt, which does the rotation and
 * subtraction. Page boxes are read anew at each call, and no state is kept.
 */
#include "quorvane_tool/mods/creating_nest_pdf/anchor_correction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"

namespace quorvane::creating_nest_pdf {

namespace {

struct MinXY {
  double x;
  double y;
};

template <typename Points>
MinXY min_after_rot(const Points& pts, double c, double s) {
  // Starting from infinity lets the first point set both minima. They are tracked separately, so x
  // and y may come from different points.
  constexpr double inf = std::numeric_limits<double>::infinity();
  MinXY m{inf, inf};
  for (const Point& p : pts) {
    m.x = std::min(m.x, p.x * c - p.y * s);
    m.y = std::min(m.y, p.x * s + p.y * c);
  }
  return m;
}

}  // namespace

bool anchor_meta_matches_page(QPDFObjectHandle src_page, const CutlineMeta& cut_meta) {
  std::optional<pdf::PageFrame> mb;
  // A MediaBox that raises ValueError counts as no match, the same as a missing one.
  try {
    mb = pdf::page_box(src_page, "/MediaBox");
  } catch (const ValueError&) {
    return false;
  }
  if (!mb) return false;
  return geometry::same_page_size(mb->width(), mb->height(), cut_meta.meta_page_w,
                                  cut_meta.meta_page_h);
}

Delta cutline_anchor_delta_pt(QPDFObjectHandle src_page, const Box& cut_bbox, double rot_deg) {
  const std::optional<pdf::PlacedBox> b = pdf::placed_box(src_page);
  if (!b) return {};
  // The corners are moved into the page box's own frame first, because the rotation below compares
  // them with a page rectangle that starts at 0, 0.
  const Point lo = b->from_corner({cut_bbox.min_x, cut_bbox.min_y});
  const Point hi = b->from_corner({cut_bbox.max_x, cut_bbox.max_y});
  return rotated_topleft_delta_pt(b->width(), b->height(), Box{lo.x, lo.y, hi.x, hi.y}, rot_deg);
}

Delta outline_anchor_delta_pt(QPDFObjectHandle src_page, const std::vector<Point>& outline,
                               double rot_deg) {
  const std::optional<pdf::PlacedBox> b = pdf::placed_box(src_page);
  if (!b) return {};
  std::vector<Point> rel;
  rel.reserve(outline.size());
  for (const Point& p : outline) rel.push_back(b->from_corner(p));
  return rotated_topleft_delta_pt(b->width(), b->height(), rel, rot_deg);
}

std::optional<InsetDelta> sticker_inset_delta_pt(QPDFObjectHandle src_page,
                                                  const CutlineMeta& cut_meta, double rot_deg,
                                                  const std::vector<Point>* outline) {
  // Only the box's size counts here: the sticker page is made around its cut box.
  std::optional<pdf::PageFrame> b;
  try {
    b = pdf::crop_or_media_box(src_page);
  } catch (const ValueError&) {
    // An empty result means that no inset applies, which callers can tell apart from a delta of
    // zero.
    return std::nullopt;
  }
  if (!b) return std::nullopt;
  const double bw = b->box().width();
  const double bh = b->box().height();
  const double cw = cut_meta.box.width();
  const double ch = cut_meta.box.height();
  const std::optional<double> margin = geometry::sticker_inset_margin(bw, bh, cw, ch);
  if (!margin) return std::nullopt;
  const double m = *margin;
  // An empty outline falls back to the cut box below, since the minimum over no points would be
  // infinite.
  if (outline && !outline->empty()) {
    std::vector<Point> rel;
    rel.reserve(outline->size());
    // Shifts the cut box's minimum corner to (m, m): with min_x = 20 and m = 3, an outline x of 25
    // becomes 8.
    for (const Point& p : *outline) rel.push_back({p.x - cut_meta.box.min_x + m, p.y - cut_meta.box.min_y + m});
    const Delta d = rotated_topleft_delta_pt(bw, bh, rel, rot_deg);
    return InsetDelta{d.dx, d.dy, m};
  }
  // Without an outline the cut box sits m inside the page on its minimum sides, so at 0 degrees
  // the delta is simply (m, m).
  const Delta d = rotated_topleft_delta_pt(bw, bh, Box{m, m, m + cw, m + ch}, rot_deg);
  return InsetDelta{d.dx, d.dy, m};
}

Delta rotated_topleft_delta_pt(double bw, double bh, const Box& cut_rel, double rot_deg) {
  // All four corners are needed: after a rotation the smallest x and the smallest y can belong to
  // corners other than the original minimum.
  return rotated_topleft_delta_pt(bw, bh,
                                   std::vector<Point>{{cut_rel.min_x, cut_rel.min_y},
                                                      {cut_rel.max_x, cut_rel.min_y},
                                                      {cut_rel.max_x, cut_rel.max_y},
                                                      {cut_rel.min_x, cut_rel.max_y}},
                                   rot_deg);
}

Delta rotated_topleft_delta_pt(double bw, double bh, const std::vector<Point>& pts_rel,
                                double rot_deg) {
  const double a = rot_deg * M_PI / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const MinXY cut = min_after_rot(pts_rel, c, s);
  const MinXY page =
      min_after_rot(std::array<Point, 4>{Point{0.0, 0.0}, {bw, 0.0}, {bw, bh}, {0.0, bh}}, c, s);
  // For a 100 by 50 page, a cut box from (10, 5) to (90, 45) and 90 degrees, (x, y) turns into
  // (-y, x). The cut minimum is (-45, 10) and the page minimum (-50, 0), so the delta is (5, 10),
  // up to rounding.
  return {cut.x - page.x, cut.y - page.y};
}

}  // namespace quorvane::creating_nest_pdf
