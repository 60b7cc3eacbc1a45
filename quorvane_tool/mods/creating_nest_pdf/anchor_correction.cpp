#include "quorvane_tool/mods/creating_nest_pdf/anchor_correction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::creating_nest_pdf {

namespace {

using Numbers = std::array<double, 4>;

// An entry of the page dictionary: absent (or null), or its four numbers;
// nullopt inside when it is present but no array of exactly four numbers.
struct BoxEntry {
  bool present = false;
  bool empty_array = false;
  std::optional<Numbers> numbers;
};

BoxEntry box_entry(QPDFObjectHandle page, const std::string& key) {
  BoxEntry out;
  if (!page.isDictionary() || !page.hasKey(key)) return out;
  QPDFObjectHandle v = page.getKey(key);
  if (v.isNull()) return out;
  out.present = true;
  if (!v.isArray()) return out;
  out.empty_array = v.getArrayNItems() == 0;
  if (v.getArrayNItems() != 4) return out;
  Numbers n{};
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = v.getArrayItem(i);
    if (!item.isNumber()) return out;
    n[i] = item.getNumericValue();
  }
  out.numbers = n;
  return out;
}

// The box the form is built from: the crop box when present and non-empty,
// else the media box.
BoxEntry page_box(QPDFObjectHandle page, const BoxEntry& media) {
  BoxEntry crop = box_entry(page, "/CropBox");
  return crop.present && !crop.empty_array ? crop : media;
}

const Numbers& need_numbers(const BoxEntry& e, const char* what) {
  if (!e.numbers) throw ValueError(std::string(what) + " is not an array of four numbers");
  return *e.numbers;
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
  const BoxEntry media = box_entry(src_page, "/MediaBox");
  if (!media.numbers) return false;
  const Numbers& mb = *media.numbers;
  const double w = mb[2] - mb[0];
  const double h = mb[3] - mb[1];
  return std::abs(w - cut_meta.meta_page_w) <= _ANCHOR_PAGE_TOL_PT &&
         std::abs(h - cut_meta.meta_page_h) <= _ANCHOR_PAGE_TOL_PT;
}

Delta _cutline_anchor_delta_pt(QPDFObjectHandle src_page, const Box& cut_bbox, double rot_deg) {
  const BoxEntry media = box_entry(src_page, "/MediaBox");
  if (!media.present) return {};
  const BoxEntry box = page_box(src_page, media);
  const Numbers& mb = need_numbers(media, "/MediaBox");
  const Numbers& b = need_numbers(box, "page box");
  const double bw = b[2] - b[0];
  const double bh = b[3] - b[1];
  const double ox = b[0];
  const double oy = (mb[3] - mb[1]) - b[3];
  return _rotated_topleft_delta_pt(
      bw, bh, {cut_bbox.x0 - ox, cut_bbox.y0 - oy, cut_bbox.x1 - ox, cut_bbox.y1 - oy}, rot_deg);
}

std::optional<InsetDelta> _sticker_inset_delta_pt(QPDFObjectHandle src_page, const CutlineMeta& cut_meta,
                                                  double rot_deg) {
  const BoxEntry box = page_box(src_page, box_entry(src_page, "/MediaBox"));
  if (!box.numbers) return std::nullopt;
  const Numbers& b = *box.numbers;
  const double bw = b[2] - b[0];
  const double bh = b[3] - b[1];
  const double cw = cut_meta.x1 - cut_meta.x0;
  const double ch = cut_meta.y1 - cut_meta.y0;
  const double mx = (bw - cw) / 2.0;
  const double my = (bh - ch) / 2.0;
  if (mx < 0.0 || my < 0.0 || mx > _STICKER_INSET_MAX_PT || my > _STICKER_INSET_MAX_PT) return std::nullopt;
  if (std::abs(mx - my) > _STICKER_INSET_EQ_TOL_PT) return std::nullopt;
  const double m = (mx + my) / 2.0;
  const Delta d = _rotated_topleft_delta_pt(bw, bh, {m, m, m + cw, m + ch}, rot_deg);
  return InsetDelta{d.dx, d.dy, m};
}

Delta _rotated_topleft_delta_pt(double bw, double bh, const Box& cut_rel, double rot_deg) {
  const double a = rot_deg * M_PI / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const MinXY cut = min_after_rot(
      {Point{cut_rel.x0, cut_rel.y0}, {cut_rel.x1, cut_rel.y0}, {cut_rel.x1, cut_rel.y1}, {cut_rel.x0, cut_rel.y1}}, c,
      s);
  const MinXY page = min_after_rot({Point{0.0, 0.0}, {bw, 0.0}, {bw, bh}, {0.0, bh}}, c, s);
  return {cut.x - page.x, cut.y - page.y};
}

}  // namespace quorvane::creating_nest_pdf
