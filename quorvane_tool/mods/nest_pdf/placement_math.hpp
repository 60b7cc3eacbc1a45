#pragma once
// Units and the placement of a part's box on a bin sheet. Pure functions.

#include <string>
#include <string_view>
#include <utility>

namespace quorvane::nest_pdf {

// Millimetres to points with the bin JSON's factor (kBinJsonPointsPerMm).
double mm_to_points(double mm);

// Width and height of the upright box around a w x h rectangle turned by
// `deg` degrees (any unit; the result is in the same unit).
std::pair<double, double> rotated_aabb_wh_mm(double w_mm, double h_mm, double deg);

// The shift that brings the corner `anchor` ("bottom-left", "center", else
// top-left) of the upright box around a w x h rectangle turned about its
// origin corner by `theta_deg` to the origin. The height edge runs along
// (-sin, cos), so the unturned rectangle spans y from 0 to h.
std::pair<double, double> bbox_lock_delta(double w, double h, double theta_deg,
                                          std::string_view anchor = "top-left");

// Where one part goes: its source box (left, bottom, right, top), turned by
// `deg` counter-clockwise about its centre, with the turned box's top-left
// (top_left_anchor) or bottom-left corner at (nx, page_y) on the page.
struct PartPlacement {
  double center_x = 0, center_y = 0;  // the box centre on the page
  double tl_x = 0, tl_y = 0;          // the turned box's top-left corner (for the log)
  double cos_a = 1, sin_a = 0;
};

// `y_from_edge` is the placement's y in points from the sheet's top edge
// (top-left anchor) or bottom edge (any other), offsets included.
PartPlacement place_part(double left, double bottom, double right, double top, double deg, double nx,
                         double y_from_edge, double sheet_height_pt, bool top_left_anchor);

// "q\n1 0 0 1 cx cy cm\ncos sin -sin cos 0 0 cm\n1 0 0 1 -mx -my cm\n": the
// text that opens one part; the form's "/Name Do\nQ\n" completes it.
std::string transform_open(const PartPlacement& p, double left, double bottom, double right, double top);

}  // namespace quorvane::nest_pdf
