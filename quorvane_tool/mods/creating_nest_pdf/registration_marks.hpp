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

namespace quorvane::creating_nest_pdf {

inline constexpr double MM_TO_POINTS = 72.0 / 25.4;

// The content of one circle set (also used by tests and the finishing read-back).
std::string circle_marks_content(double sheet_w_mm, double sheet_h_mm, double radius_mm,
                                 double mark_margin, double padding,
                                 std::optional<double> center_radius = std::nullopt);
std::string l_marks_content(double sheet_w_mm, double sheet_h_mm, double length_mm,
                            double line_width_mm, double margin_mm, double padding);

void _add_registration_marks(QPDF& pdf, QPDFObjectHandle page, double sheet_w_mm, double sheet_h_mm,
                             double radius_mm = 2.5, double mark_margin = 2.0, double padding = 0.0,
                             std::optional<double> center_radius = std::nullopt);
void _add_registration_marks_L(QPDF& pdf, QPDFObjectHandle page, double sheet_w_mm,
                               double sheet_h_mm, double length_mm = 20, double line_width_mm = 1.0,
                               double margin_mm = 15, double padding = 0.0);

}  // namespace quorvane::creating_nest_pdf
