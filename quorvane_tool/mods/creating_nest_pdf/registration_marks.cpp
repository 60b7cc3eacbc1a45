/*
 * Lays out the four corner marks in points and uses that layout twice: the content functions write
 * the ink as PDF operators with y up, and the region functions give the same shapes with y down.
 * The regions feed mark_overlaps, which looks for ink shared with a part's outline, and
 * check_marks_on_page, which throws when a mark leaves the page or its own corner's half. The add
 * functions append the content to a page and log it. Regions match the ink only when both get the
 * same sizes, margin and padding.
 */
#include "quorvane_tool/mods/creating_nest_pdf/registration_marks.hpp"

#include <algorithm>
#include <cmath>

#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"

namespace quorvane::creating_nest_pdf {

namespace {

// Distance of a control point from its end point, as a fraction of the radius, at which one cubic
// Bézier curve closely follows a quarter circle.
constexpr double kQuarterCircle = 0.5522847498;

// Opens a saved graphics state and sets the CMYK fill to black. The caller must end the content
// with "Q", or the black fill would carry over into whatever follows.
pdf::ContentBuilder start_marks() {
  pdf::ContentBuilder b;
  b.line("q");
  b.line("0 0 0 1 k");
  return b;
}

using geometry::Point;

// The order must match the corner tables of both region functions, which index it by position.
// check_marks_on_page also searches these texts for "left" and "top".
const char* const kCorners[4] = {"top-left", "top-right", "bottom-left", "bottom-right"};

// The sign tells on which side of the line from o to a the point b lies; zero means the three are
// in line.
double cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Each segment's ends must lie strictly on opposite sides of the other. A shared end point or
// collinear overlap gives a zero product and so does not count.
bool segments_cross(const Point& p, const Point& q, const Point& r, const Point& s) {
  return cross(p, q, r) * cross(p, q, s) < 0 && cross(r, s, p) * cross(r, s, q) < 0;
}

// The sizes of the circle marks in points, shared by their drawing and the
// regions checked against the parts, so the two never drift apart.
struct CircleLayout {
  double r, m, W, H;
};

// The inset to the centre is margin plus radius plus half the padding: 2 + 2.5 + 5 / 2 = 7 mm. A
// concentric set with another radius passes the first set's radius as center_radius, which keeps
// the centre at 7 mm.
CircleLayout circle_layout(double sheet_w_mm, double sheet_h_mm, double radius_mm, double mark_margin,
                           double padding, std::optional<double> center_radius) {
  const double c = center_radius.value_or(radius_mm);
  return CircleLayout{radius_mm * kPointsPerMm, (mark_margin + c + padding / 2) * kPointsPerMm,
                      sheet_w_mm * kPointsPerMm, sheet_h_mm * kPointsPerMm};
}

// The same for the L marks: length plus half the line width `a`, inset `m`.
struct LLayout {
  double w, m, h, a, W, H;
};

// The inset runs to the centre line of the strokes, so the outer corner sits half a line width
// nearer the edge. With length 20, width 1, margin 15 and padding 5, the inset is 17.5 mm, the
// outer corner is at 17 mm and the arm ends at 17 + 20.5 = 37.5 mm.
LLayout l_layout(double sheet_w_mm, double sheet_h_mm, double length_mm, double line_width_mm,
                 double margin_mm, double padding) {
  const double L = length_mm * kPointsPerMm;
  const double w = line_width_mm * kPointsPerMm;
  const double h = w / 2;
  return LLayout{w, (margin_mm + padding / 2) * kPointsPerMm, h, L + h, sheet_w_mm * kPointsPerMm,
                 sheet_h_mm * kPointsPerMm};
}

}  // namespace

std::vector<MarkRegion> circle_mark_regions(double sheet_w_mm, double sheet_h_mm, double radius_mm,
                                            double mark_margin, double padding,
                                            std::optional<double> center_radius) {
  const auto [r, m, W, H] = circle_layout(sheet_w_mm, sheet_h_mm, radius_mm, mark_margin, padding, center_radius);
  // The content's centres, top-down: y = H - its y.
  const Point centres[4] = {{m, m}, {W - m, m}, {m, H - m}, {W - m, H - m}};
  std::vector<MarkRegion> out;
  for (int i = 0; i < 4; ++i) out.push_back(MarkRegion{kCorners[i], centres[i], r, {}});
  return out;
}

std::vector<MarkRegion> l_mark_regions(double sheet_w_mm, double sheet_h_mm, double length_mm,
                                       double line_width_mm, double margin_mm, double padding) {
  const auto [w, m, h, a, W, H] = l_layout(sheet_w_mm, sheet_h_mm, length_mm, line_width_mm, margin_mm, padding);
  // Top-down, so the directions into the sheet are +1 down from the top.
  const double corners[4][4] = {{m - h, m - h, 1, 1},
                                {W - (m - h), m - h, -1, 1},
                                {m - h, H - (m - h), 1, -1},
                                {W - (m - h), H - (m - h), -1, -1}};
  std::vector<MarkRegion> out;
  for (int i = 0; i < 4; ++i) {
    const auto& [cx, cy, dx, dy] = corners[i];
    // The same seven points in the same order as the path in l_marks_content; a change to one must
    // be made in the other. The first point lies on the outer edge between the last and the
    // second, so closing the shape adds no area.
    out.push_back(MarkRegion{kCorners[i],
                             {},
                             0.0,
                             {{cx, cy + dy * w},
                              {cx, cy},
                              {cx + dx * a, cy},
                              {cx + dx * a, cy + dy * w},
                              {cx + dx * w, cy + dy * w},
                              {cx + dx * w, cy + dy * a},
                              {cx, cy + dy * a}}});
  }
  return out;
}

bool mark_overlaps(const MarkRegion& mark, const std::vector<Point>& ring) {
  if (ring.size() < 3) return false;
  if (mark.radius > 0) {
    // Catches a disc lying wholly inside the part, where no edge need be within the radius.
    if (geometry::inside_even_odd(mark.centre, ring)) return true;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      // The modulo joins the last point to the first, so the ring need not repeat its start. The
      // strict comparison leaves out a part that just touches the disc.
      if (geometry::distance_to_segment(mark.centre, ring[i], ring[(i + 1) % ring.size()]) < mark.radius)
        return true;
    }
    return false;
  }
  const std::vector<Point>& poly = mark.polygon;
  if (poly.size() < 3) return false;
  // Points are tested both ways because one shape may lie wholly inside the other with no edges
  // crossing.
  for (const Point& p : ring) {
    if (geometry::inside_even_odd(p, poly)) return true;
  }
  for (const Point& p : poly) {
    if (geometry::inside_even_odd(p, ring)) return true;
  }
  // Two outlines can still overlap with no corner of either inside the other, as a narrow strip
  // across an arm of the L does; only crossing edges show that.
  for (std::size_t i = 0; i < ring.size(); ++i) {
    for (std::size_t j = 0; j < poly.size(); ++j) {
      if (segments_cross(ring[i], ring[(i + 1) % ring.size()], poly[j], poly[(j + 1) % poly.size()]))
        return true;
    }
  }
  return false;
}

void check_marks_on_page(const std::vector<MarkRegion>& marks, double page_w_pt, double page_h_pt,
                         const std::string& key, double value) {
  // Absorbs floating-point rounding, so ink ending exactly on the page edge or the middle line
  // passes.
  constexpr double kTol = 1e-6;
  for (const MarkRegion& m : marks) {
    double x0, y0, x1, y1;
    // A circle of radius 0 has no polygon either and is checked as its bare centre point.
    if (m.radius > 0 || m.polygon.empty()) {
      x0 = m.centre.x - m.radius, x1 = m.centre.x + m.radius;
      y0 = m.centre.y - m.radius, y1 = m.centre.y + m.radius;
    } else {
      x0 = x1 = m.polygon.front().x;
      y0 = y1 = m.polygon.front().y;
      for (const Point& q : m.polygon) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
      }
    }
    const bool left = m.corner.find("left") != std::string::npos;
    const bool top = m.corner.find("top") != std::string::npos;
    const char* why = nullptr;
    if (x0 < -kTol || y0 < -kTol || x1 > page_w_pt + kTol || y1 > page_h_pt + kTol) {
      // Being off the page is reported ahead of crossing the middle. On a page 200 pt wide, a left
      // mark may reach x = 100 and a right mark must start at 100 or beyond.
      why = "off the page";
    } else if ((left ? x1 > page_w_pt / 2 + kTol : x0 < page_w_pt / 2 - kTol) ||
               (top ? y1 > page_h_pt / 2 + kTol : y0 < page_h_pt / 2 - kTol)) {
      why = "past the middle of the page, on the wrong side";
    }
    if (!why) continue;
    auto mm = [](double pt) { return format_float(std::round(pt / kPointsPerMm * 1000) / 1000); };
    // Stops at the first mark that fails. `value` only appears in the message; the positions come
    // from the regions.
    throw ValueError(key + " " + format_float(value) + " puts the " + m.corner + " register mark " + why +
                     " (its ink at x " + mm(x0) + ".." + mm(x1) + " mm, y " + mm(y0) + ".." + mm(y1) +
                     " mm from the top-left corner, on a page of " + mm(page_w_pt) + " x " + mm(page_h_pt) +
                     " mm)");
  }
}

std::string circle_marks_content(double sheet_w_mm, double sheet_h_mm, double radius_mm,
                                 double mark_margin, double padding,
                                 std::optional<double> center_radius) {
  const auto [r, m, W, H] = circle_layout(sheet_w_mm, sheet_h_mm, radius_mm, mark_margin, padding, center_radius);
  const double k = r * kQuarterCircle;
  // PDF's y runs up, so the top marks are at H - m here, while circle_mark_regions has them at m.
  const double centres[4][2] = {{m, H - m}, {W - m, H - m}, {m, m}, {W - m, m}};
  pdf::ContentBuilder b = start_marks();
  for (const auto& [cx, cy] : centres) {
    // Starts at the rightmost point and goes counterclockwise through top, left and bottom in four
    // curves, ending where it began.
    b.number(cx + r).number(cy).op("m");
    b.number(cx + r).number(cy + k).number(cx + k).number(cy + r).number(cx).number(cy + r).op("c");
    b.number(cx - k).number(cy + r).number(cx - r).number(cy + k).number(cx - r).number(cy).op("c");
    b.number(cx - r).number(cy - k).number(cx - k).number(cy - r).number(cx).number(cy - r).op("c");
    b.number(cx + k).number(cy - r).number(cx + r).number(cy - k).number(cx + r).number(cy).op("c");
    b.op("f");
  }
  b.line("Q");
  return b.text();
}

std::string l_marks_content(double sheet_w_mm, double sheet_h_mm, double length_mm,
                            double line_width_mm, double margin_mm, double padding) {
  const auto [w, m, h, a, W, H] = l_layout(sheet_w_mm, sheet_h_mm, length_mm, line_width_mm, margin_mm, padding);
  // With y up, dy is -1 for the top corners, so that both arms still point into the sheet.
  const double corners[4][4] = {{m - h, H - (m - h), 1, -1},
                                {W - (m - h), H - (m - h), -1, -1},
                                {m - h, m - h, 1, 1},
                                {W - (m - h), m - h, -1, 1}};
  pdf::ContentBuilder b = start_marks();
  for (const auto& [cx, cy, dx, dy] : corners) {
    b.number(cx).number(cy + dy * w).op("m");
    b.number(cx).number(cy).op("l");
    b.number(cx + dx * a).number(cy).op("l");
    b.number(cx + dx * a).number(cy + dy * w).op("l");
    b.number(cx + dx * w).number(cy + dy * w).op("l");
    b.number(cx + dx * w).number(cy + dy * a).op("l");
    b.number(cx).number(cy + dy * a).op("l");
    // Closes and fills each L by itself before the next path starts.
    b.line("h f");
  }
  b.line("Q");
  return b.text();
}

// Does not check the position itself; check_marks_on_page does that for the regions
// circle_mark_regions gives for the same arguments.
void add_registration_marks(QPDF& pdf, QPDFObjectHandle page, double sheet_w_mm, double sheet_h_mm,
                             double radius_mm, double mark_margin, double padding,
                             std::optional<double> center_radius) {
  add_page_content(
      pdf, page,
      circle_marks_content(sheet_w_mm, sheet_h_mm, radius_mm, mark_margin, padding, center_radius));
  log_diagnostic("[registration_marks] 네 귀퉁이에 레지스트레이션 마크 추가 (반지름=" +
       format_float(radius_mm) + "mm)");
}

void _add_registration_marks_L(QPDF& pdf, QPDFObjectHandle page, double sheet_w_mm,
                               double sheet_h_mm, double length_mm, double line_width_mm,
                               double margin_mm, double padding) {
  add_page_content(
      pdf, page,
      l_marks_content(sheet_w_mm, sheet_h_mm, length_mm, line_width_mm, margin_mm, padding));
  log_diagnostic("[registration_marks_L] L자형 4 코너 (length=" + format_float(length_mm) +
       "mm, lw=" + format_float(line_width_mm) + "mm, margin=" + format_float(margin_mm) + "mm)");
}

}  // namespace quorvane::creating_nest_pdf
