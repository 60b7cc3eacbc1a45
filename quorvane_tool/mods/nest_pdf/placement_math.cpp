/*
 * Does the geometry that puts a rectangular part on a sheet, with y growing upwards as in PDF.
 * place_part turns the source box about its centre, measures the turned corners and derives the
 * page position of that centre; transform_open then writes the result as content stream matrices.
 * The two must be given the same box, because the second moves its centre to the origin again.
 */
#include "quorvane_tool/mods/nest_pdf/placement_math.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"

namespace quorvane::nest_pdf {

namespace {

double radians(double deg) { return deg * M_PI / 180.0; }

}  // namespace

double mm_to_points(double mm) { return mm * kBinJsonPointsPerMm; }

std::pair<double, double> rotated_aabb_wh_mm(double w_mm, double h_mm, double deg) {
  double a = radians(deg);
  // Absolute values keep both extents positive in every quadrant: 100 x 50 at 90 degrees gives 50
  // x 100.
  double c = std::fabs(std::cos(a));
  double s = std::fabs(std::sin(a));
  return {w_mm * c + h_mm * s, w_mm * s + h_mm * c};
}

std::pair<double, double> bbox_lock_delta(double w, double h, double theta_deg, std::string_view anchor) {
  double a = radians(theta_deg);
  double c = std::cos(a);
  double s = std::sin(a);
  // Origin corner, end of the width edge, end of the height edge, far corner.
  const double xs[4] = {0.0, w * c, -h * s, w * c - h * s};
  // For w 100, h 50 at 90 degrees, x spans -50 to 0 and y spans 0 to 100, so top-left gives (50,
  // -100) and bottom-left (50, 0).
  const double ys[4] = {0.0, w * s, h * c, w * s + h * c};
  double min_x = *std::min_element(xs, xs + 4);
  double max_x = *std::max_element(xs, xs + 4);
  double min_y = *std::min_element(ys, ys + 4);
  double max_y = *std::max_element(ys, ys + 4);
  if (anchor == "bottom-left") return {-min_x, -min_y};
  if (anchor == "center") return {-(min_x + max_x) / 2.0, -(min_y + max_y) / 2.0};
  return {-min_x, -max_y};
}

PartPlacement place_part(double left, double bottom, double right, double top, double deg, double nx,
                         double y_from_edge, double sheet_height_pt, bool top_left_anchor) {
  double cx = (right - left) / 2.0;
  double cy = (top - bottom) / 2.0;
  double a = radians(deg);
  PartPlacement p;
  p.cos_a = std::cos(a);
  p.sin_a = std::sin(a);
  double min_rx = 0, min_ry = 0, max_ry = 0;
  bool first = true;
  for (auto [u, v] : {std::pair{-cx, -cy}, std::pair{cx, -cy}, std::pair{cx, cy}, std::pair{-cx, cy}}) {
    double rx = u * p.cos_a - v * p.sin_a;
    double ry = u * p.sin_a + v * p.cos_a;
    if (first || rx < min_rx) min_rx = rx;
    if (first || ry < min_ry) min_ry = ry;
    if (first || ry > max_ry) max_ry = ry;
    first = false;
  }
  // A 100 x 50 box at 90 degrees has min_rx -25 and max_ry 50. With nx 10, y 20 and a sheet height
  // of 1000, its top-left is (10, 980) and its centre (35, 930). From the bottom edge the centre
  // is (35, 70).
  if (top_left_anchor) {
    p.tl_x = nx;
    p.tl_y = sheet_height_pt - y_from_edge;
    p.center_x = p.tl_x - min_rx;
    p.center_y = p.tl_y - max_ry;
  } else {
    p.center_x = nx - min_rx;
    p.center_y = y_from_edge - min_ry;
    p.tl_x = nx;
    p.tl_y = y_from_edge + (max_ry - min_ry);
  }
  return p;
}

std::string transform_open(const PartPlacement& p, double left, double bottom, double right, double top) {
  double cx = (right - left) / 2.0;
  double cy = (top - bottom) / 2.0;
  // The last cm written acts on the source first: box centre to origin, then the turn, then the
  // move to the page. Reordering them would swing the part around the wrong point.
  std::string s = "q\n1 0 0 1 ";
  s += format_fixed(p.center_x, 3) + " " + format_fixed(p.center_y, 3) + " cm\n";
  s += format_fixed(p.cos_a, 6) + " " + format_fixed(p.sin_a, 6) + " " + format_fixed(-p.sin_a, 6) + " " +
       format_fixed(p.cos_a, 6) + " 0 0 cm\n1 0 0 1 ";
  s += format_fixed(-(left + cx), 3) + " " + format_fixed(-(bottom + cy), 3) + " cm\n";
  return s;
}

}  // namespace quorvane::nest_pdf
