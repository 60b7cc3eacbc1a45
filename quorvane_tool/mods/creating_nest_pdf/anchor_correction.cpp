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

// The box the form is built from: the crop box when present and non-empty,
// else the media box. ValueError when the chosen entry is malformed.
std::optional<pdf::PageFrame> form_box(QPDFObjectHandle page) {
  if (auto crop = pdf::page_box(page, "/CropBox")) return crop;
  return pdf::page_box(page, "/MediaBox");
}

struct MinXY {
  double x;
  double y;
};

MinXY min_after_rot(const std::array<Point, 4>& pts, double c, double s) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  MinXY m{inf, inf};
  for (const Point& p : pts) {
    m.x = std::min(m.x, p.x * c - p.y * s);
    m.y = std::min(m.y, p.x * s + p.y * c);
  }
  return m;
}

}  // namespace

bool _anchor_meta_matches_page(QPDFObjectHandle src_page, const CutlineMeta& cut_meta) {
  std::optional<pdf::PageFrame> mb;
  try {
    mb = pdf::page_box(src_page, "/MediaBox");
  } catch (const ValueError&) {
    return false;
  }
  if (!mb) return false;
  const double w = mb->width();
  const double h = mb->height();
  return std::abs(w - cut_meta.meta_page_w) <= _ANCHOR_PAGE_TOL_PT &&
         std::abs(h - cut_meta.meta_page_h) <= _ANCHOR_PAGE_TOL_PT;
}

Delta _cutline_anchor_delta_pt(QPDFObjectHandle src_page, const Box& cut_bbox, double rot_deg) {
  const std::optional<pdf::PageFrame> mb = pdf::page_box(src_page, "/MediaBox");
  if (!mb) return {};
  const std::optional<pdf::PageFrame> b = form_box(src_page);
  const double bw = b->width();
  const double bh = b->height();
  const double ox = b->llx;
  const double oy = mb->height() - b->ury;
  return _rotated_topleft_delta_pt(
      bw, bh, {cut_bbox.min_x - ox, cut_bbox.min_y - oy, cut_bbox.max_x - ox, cut_bbox.max_y - oy},
      rot_deg);
}

std::optional<InsetDelta> _sticker_inset_delta_pt(QPDFObjectHandle src_page,
                                                  const CutlineMeta& cut_meta, double rot_deg) {
  std::optional<pdf::PageFrame> b;
  try {
    b = form_box(src_page);
  } catch (const ValueError&) {
    return std::nullopt;
  }
  if (!b) return std::nullopt;
  const double bw = b->width();
  const double bh = b->height();
  const double cw = cut_meta.x1 - cut_meta.x0;
  const double ch = cut_meta.y1 - cut_meta.y0;
  const double mx = (bw - cw) / 2.0;
  const double my = (bh - ch) / 2.0;
  if (mx < 0.0 || my < 0.0 || mx > _STICKER_INSET_MAX_PT || my > _STICKER_INSET_MAX_PT)
    return std::nullopt;
  if (std::abs(mx - my) > _STICKER_INSET_EQ_TOL_PT) return std::nullopt;
  const double m = (mx + my) / 2.0;
  const Delta d = _rotated_topleft_delta_pt(bw, bh, {m, m, m + cw, m + ch}, rot_deg);
  return InsetDelta{d.dx, d.dy, m};
}

Delta _rotated_topleft_delta_pt(double bw, double bh, const Box& cut_rel, double rot_deg) {
  const double a = rot_deg * M_PI / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const MinXY cut = min_after_rot({Point{cut_rel.min_x, cut_rel.min_y},
                                   {cut_rel.max_x, cut_rel.min_y},
                                   {cut_rel.max_x, cut_rel.max_y},
                                   {cut_rel.min_x, cut_rel.max_y}},
                                  c, s);
  const MinXY page = min_after_rot({Point{0.0, 0.0}, {bw, 0.0}, {bw, bh}, {0.0, bh}}, c, s);
  return {cut.x - page.x, cut.y - page.y};
}

}  // namespace quorvane::creating_nest_pdf
