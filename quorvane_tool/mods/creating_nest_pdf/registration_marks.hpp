#pragma once
// Registration marks at the four corners of the nested sheet, in process
// black, each set one content stream appended to the page: filled circles
// (optionally a second concentric set) or filled L shapes. Lengths in
// millimetres; the sheet size includes the padding, and the marks move in by
// half the padding.

#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::creating_nest_pdf {

// The content of one circle set (also used by tests and the finishing read-back).
std::string circle_marks_content(double sheet_w_mm, double sheet_h_mm, double radius_mm,
                                 double mark_margin, double padding,
                                 std::optional<double> center_radius = std::nullopt);
std::string l_marks_content(double sheet_w_mm, double sheet_h_mm, double length_mm,
                            double line_width_mm, double margin_mm, double padding);

// The ink of one mark, in points from the sheet's top-left corner, y down:
// a disc (`radius` above 0) or a polygon.
struct MarkRegion {
  std::string corner;  // "top-left", "top-right", "bottom-left", "bottom-right"
  geometry::Point centre;
  double radius = 0.0;
  std::vector<geometry::Point> polygon;
};

// The marks of one circle set or of the L set, as the content above draws them.
std::vector<MarkRegion> circle_mark_regions(double sheet_w_mm, double sheet_h_mm, double radius_mm,
                                            double mark_margin, double padding,
                                            std::optional<double> center_radius = std::nullopt);
std::vector<MarkRegion> l_mark_regions(double sheet_w_mm, double sheet_h_mm, double length_mm,
                                       double line_width_mm, double margin_mm, double padding);

// True when the mark's ink and the closed outline `ring` (same frame) share
// an area: one holds a point of the other, or their edges cross or come
// closer than the disc's radius. Touching does not count.
bool mark_overlaps(const MarkRegion& mark, const std::vector<geometry::Point>& ring);

// ValueError naming `key` (the setting that placed the marks: "mark_margin"
// or "mark_l_margin") when a mark's ink leaves the page or reaches past the
// middle of the page into another corner's half: such a mark cannot be read
// where the cutter looks for it. Sizes in points, y down.
void check_marks_on_page(const std::vector<MarkRegion>& marks, double page_w_pt, double page_h_pt,
                         const std::string& key, double value);

void add_registration_marks(QPDF& pdf, QPDFObjectHandle page, double sheet_w_mm, double sheet_h_mm,
                             double radius_mm = 2.5, double mark_margin = 2.0, double padding = 0.0,
                             std::optional<double> center_radius = std::nullopt);
void _add_registration_marks_L(QPDF& pdf, QPDFObjectHandle page, double sheet_w_mm,
                               double sheet_h_mm, double length_mm = 20, double line_width_mm = 1.0,
                               double margin_mm = 15, double padding = 0.0);

}  // namespace quorvane::creating_nest_pdf
