/*
 * Works out where a nested part lies on the sheet, in points from the sheet's top-left corner. One
 * step reduces the nested points to the corner of their bounding box, another maps the same points
 * one by one into an outline, and a third shifts the corner so that the cut line lands on it
 * instead of the page edge. The corner comes first, because the other two take it as input. Corner
 * and outline use the same turn, move, scale and padding, so a change to one formula has to be
 * made in both.
 */
#include "quorvane_tool/mods/creating_nest_pdf/part_placement.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/anchor_correction.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"

namespace quorvane::creating_nest_pdf {

namespace {

std::string fx(double v, int decimals) { return format_fixed(v, decimals); }

// Page sizes that could not be read arrive here as NAN, and are written as a plain word instead of
// going through the number formatting.
std::string text3(double v) { return std::isnan(v) ? "nan" : fx(v, 3); }

}  // namespace

// Finds the smallest x and y of the placed points, then scales to millimetres, adds the padding
// and converts to points. With a smallest x of 100, 0.5 mm per unit and padding 5, that is 55 mm
// or about 155.91 pt. The index i counts from zero, while the log counts from one.
std::pair<double, double> target_point(const NestPart& part, std::size_t i,
                                       const std::string& src_id, const Geometry& g) {
  const double rot = part.rotation;
  const std::string n = std::to_string(i + 1);
  // Without points there is no bounding box to take a corner from, so the translation itself
  // serves as the target.
  if (part.points.empty()) {
    log_diagnostic("[Part " + n + "] " + src_id + " (points 없음)");
    return {(part.tx * g.sx_mm_per_svg + g.padding) * kPointsPerMm,
            (part.ty * g.sx_mm_per_svg + g.padding) * kPointsPerMm};
  }
  double min_x = 0, min_y = 0;
  bool first = true;
  // The first point sets both minima whatever its values. Without that flag the starting zeros
  // would win for a part lying wholly at positive coordinates: (30, 40) and (50, 20) must give
  // (30, 20).
  auto grow = [&](double x, double y) {
    if (first || x < min_x) min_x = x;
    if (first || y < min_y) min_y = y;
    first = false;
  };
  // These points are already in sheet coordinates, so turning them again would misplace the part;
  // the rotation is only logged.
  if (part.pre_transformed) {
    for (const Point& p : part.points) grow(p.x, p.y);
    log_diagnostic("[Part " + n + "] " + src_id + " (pre_transformed)");
    log_diagnostic("  rotation=" + fx(rot, 2) + "°");
  } else {
    // Turns each point about the origin of the part's own frame and then moves it. With 90 degrees
    // and a translation of (100, 50), the point (10, 0) lands on (100, 60), clockwise because y
    // grows downwards.
    const double a = rot * (M_PI / 180.0);
    const double c = std::cos(a), s = std::sin(a);
    for (const Point& p : part.points)
      grow(p.x * c - p.y * s + part.tx, p.x * s + p.y * c + part.ty);
    log_diagnostic("[Part " + n + "] " + src_id);
    log_diagnostic("  transform: translate(" + fx(part.tx, 2) + ", " + fx(part.ty, 2) + ") rotate(" +
         fx(rot, 2) + "°)");
  }
  log_diagnostic("  전역 bbox 좌상단 (SVG): (" + fx(min_x, 6) + ", " + fx(min_y, 6) + ")");
  log_diagnostic("  보드 기준 (축소): (" + fx(min_x, 6) + ", " + fx(min_y, 6) + ")");
  const double x_mm = min_x * g.sx_mm_per_svg, y_mm = min_y * g.sy_mm_per_svg;
  log_diagnostic("  mm: (" + fx(x_mm, 6) + ", " + fx(y_mm, 6) + ")");
  const double x_pt = (x_mm + g.padding) * kPointsPerMm, y_pt = (y_mm + g.padding) * kPointsPerMm;
  log_diagnostic("  pt(calc): (" + fx(x_pt, 6) + ", " + fx(y_pt, 6) + ")");
  return {x_pt, y_pt};
}

// The part's outline where the nesting put it, in points from the sheet's
// top-left corner: the nested points, or for a part without them its page
// box turned at the target point.
std::vector<Point> placed_outline(const NestPart& part, const Geometry& g, double x_pt, double y_pt,
                                  QPDFObjectHandle src_page) {
  std::vector<Point> out;
  auto to_pt = [&](double x, double y) {
    return Point{(x * g.sx_mm_per_svg + g.padding) * kPointsPerMm,
                 (y * g.sy_mm_per_svg + g.padding) * kPointsPerMm};
  };
  if (!part.points.empty()) {
    const double a = part.pre_transformed ? 0.0 : part.rotation * (M_PI / 180.0);
    const double c = std::cos(a), s = std::sin(a);
    for (const Point& p : part.points) {
      if (part.pre_transformed) {
        out.push_back(to_pt(p.x, p.y));
      } else {
        out.push_back(to_pt(p.x * c - p.y * s + part.tx, p.x * s + p.y * c + part.ty));
      }
    }
    return out;
  }
  std::optional<pdf::PlacedBox> box;
  try {
    box = pdf::placed_box(src_page);
  } catch (const std::exception&) {
    // A page box that cannot be read gives an empty outline rather than an exception, the same as
    // a page without a box.
    return out;
  }
  if (!box) return out;
  const double a = part.rotation * (M_PI / 180.0);
  const double c = std::cos(a), s = std::sin(a);
  const double w = box->width(), h = box->height();
  std::vector<Point> turned;
  // Starting at zero is right here, unlike in target_point: the corner (0, 0) stays at the origin
  // under every turn, so neither minimum can lie above zero.
  double min_x = 0, min_y = 0;
  for (const Point& p : {Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}}) {
    turned.push_back({p.x * c - p.y * s, p.x * s + p.y * c});
    min_x = std::min(min_x, turned.back().x);
    min_y = std::min(min_y, turned.back().y);
  }
  // Shifts the turned box so that its extent starts at the target point. A box of 100 by 50 turned
  // by 90 degrees spans x from -50 to 0, so 50 is added to x and the result reaches 50 to the
  // right and 100 down.
  for (const Point& p : turned) out.push_back({p.x - min_x + x_pt, p.y - min_y + y_pt});
  return out;
}


// Moves a pre-transformed part so that its cut line, not its page box, lands
// on the target point.
//
// The turned outline's own extent decides where it starts (the nesting put
// that extent's corner on the point); its box's corners would reach further
// at turns other than quarter turns.
void anchor_at_cutline(double& x_pt, double& y_pt, QPDFObjectHandle src_page, const PartSource& src,
                       double rot, CutlineMetaCache& meta_cache,
                       OutlinePointsCache& outline_cache) {
  // Three cases follow: no metadata leaves the point alone, metadata for another page size is used
  // only if an inset can be derived from it, and matching metadata gives the shift directly. The
  // point is changed in place, at the very end.
  const std::optional<CutlineMeta> meta = load_cutline_bbox_pt(src.pdf, src.job_id, &meta_cache);
  double ddx = 0, ddy = 0;
  const std::string to = ") pt; pt ";
  // Captures by reference, so it must be called after the shift is set and before the point is
  // changed, or the log would show wrong positions.
  auto moved = [&]() {
    return "(" + fx(x_pt, 4) + "," + fx(y_pt, 4) + ") → (" + fx(x_pt - ddx, 4) + "," +
           fx(y_pt - ddy, 4) + ")";
  };
  if (!meta) {
    log_diagnostic("  [CutlineAnchor] contentBBox 없음 → 보정 없음 (페이지 좌상단 = 칼선 좌상단 가정)");
    return;
  }
  if (!anchor_meta_matches_page(src_page, *meta)) {
    // The page size read here serves only the log text; a missing MediaBox or an entry that is no
    // number leaves it as NAN.
    double pw = NAN, ph = NAN;
    QPDFObjectHandle mb = src_page.getKey("/MediaBox");
    if (mb.isArray() && mb.getArrayNItems() >= 4) {
      const auto n = [&](int i) { return pdf::pdf_number(mb.getArrayItem(i)).value_or(NAN); };
      pw = n(2) - n(0);
      ph = n(3) - n(1);
    }
    const std::string sizes = "(" + text3(meta->meta_page_w) + "x" + text3(meta->meta_page_h) +
                              ") ≠ 배치 페이지(" + text3(pw) + "x" + text3(ph) + ")";
    const std::optional<std::vector<Point>> outline =
        load_nest_outline_points_pt(src.pdf, src.job_id, &outline_cache);
    const std::optional<InsetDelta> inset =
        sticker_inset_delta_pt(src_page, *meta, rot, outline ? &*outline : nullptr);
    // With no inset to explain the size difference, the metadata is taken to describe another
    // page, and the point stays where it was.
    if (!inset) {
      log_diagnostic("  [CutlineAnchor] SKIP: SVG 메타 페이지" + sizes +
           " → 다른 페이지의 메타데이터, '칼선 bbox + 사방 여백' 꼴도 아니라 보정 생략");
      return;
    }
    ddx = inset->ddx;
    ddy = inset->ddy;
    log_diagnostic("  [CutlineAnchor] 메타 페이지" + sizes + " → 칼선 bbox " + text3(meta->box.width()) +
         "x" + text3(meta->box.height()) + " + 사방 여백 " + text3(inset->margin) +
         "pt 로 판정, rot=" + fx(rot, 0) + " → delta=(" + fx(ddx, 4) + "," + fx(ddy, 4) + to +
         moved());
  } else {
    const std::optional<std::vector<Point>> outline =
        load_nest_outline_points_pt(src.pdf, src.job_id, &outline_cache);
    // The outline's points are preferred, since the turned extent of a shape can be smaller than
    // that of its box. The metadata box is the fallback; with an outline, the box in cut is used
    // for the log alone.
    const Box cut = outline ? box_of(*outline) : meta->box;
    const Delta d = outline ? outline_anchor_delta_pt(src_page, *outline, rot)
                            : cutline_anchor_delta_pt(src_page, cut, rot);
    ddx = d.dx;
    ddy = d.dy;
    if (std::abs(ddx) > 1e-06 || std::abs(ddy) > 1e-06) {
      log_diagnostic("  [CutlineAnchor] " + std::string(outline ? "nest-outline" : "contentBBox") +
           " bbox pt=(" + fx(cut.min_x, 3) + "," + fx(cut.min_y, 3) + ")-(" + fx(cut.max_x, 3) +
           "," + fx(cut.max_y, 3) + ") rot=" + fx(rot, 0) + " → delta=(" + fx(ddx, 4) + "," +
           fx(ddy, 4) + to + moved());
    }
  }
  // Shifts of a millionth of a point or less are ignored on both axes. The shift is subtracted: a
  // target x of 100 with a shift of 8.5 becomes 91.5, which moves the page back so that the cut
  // line starts at 100.
  if (std::abs(ddx) > 1e-06 || std::abs(ddy) > 1e-06) {
    x_pt -= ddx;
    y_pt -= ddy;
  }
}

}  // namespace quorvane::creating_nest_pdf
