#pragma once
// Cut-line SVGs shaped as the PDF-to-SVG step writes them: a metadata block,
// then path elements whose data has six decimals.

#include <cmath>
#include <cstdio>
#include <string>

namespace quorvane::testing {

inline std::string six(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

inline const std::string& cutline_metadata() {
  static const std::string m =
      "  <metadata>\n"
      "    <pdf width=\"200.000000\" height=\"100.000000\"/>\n"
      "    <contentBBox x=\"10.000000\" y=\"20.000000\" width=\"100.000000\" height=\"50.000000\"/>\n"
      "    <transform scale=\"0.100000\" translate=\"-10.000000, -20.000000\"/>\n"
      "    <cutlineSource type=\"layer\"/>\n"
      "    <pathAreas total_signed_pt2=\"-5000.000000\" total_abs_pt2=\"5000.000000\">\n"
      "      <path index=\"0\" signed_pt2=\"-5000.000000\" abs_pt2=\"5000.000000\" svg_units2=\"50.000000\"/>\n"
      "    </pathAreas>\n"
      "  </metadata>\n";
  return m;
}

// A document with the metadata block and `body` (path elements) under the root.
inline std::string cutline_svg(const std::string& body, bool default_ns = true) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg") +
         (default_ns ? " xmlns=\"http://www.w3.org/2000/svg\"" : "") +
         " version=\"1.1\" viewBox=\"0 0 200.000000 100.000000\" width=\"200.000000\" height=\"100.000000\">\n" +
         cutline_metadata() + body + "</svg>\n";
}

inline std::string path_element(const std::string& id, const std::string& d) {
  return "  <path id=\"" + id + "\" d=\"" + d + "\" fill=\"none\" stroke=\"black\" stroke-width=\"0.005000\"/>\n";
}

// An axis-aligned square as M, three L and Z.
inline std::string square_d(double x, double y, double side) {
  return "M " + six(x) + " " + six(y) + " L " + six(x + side) + " " + six(y) + " L " + six(x + side) + " " +
         six(y + side) + " L " + six(x) + " " + six(y + side) + " Z";
}

// A rounded rectangle: four straight sides and four cubic corners.
inline std::string rounded_rect_d(double x, double y, double w, double h, double r) {
  const double k = r * 0.5522847498;
  auto pt = [](double a, double b) { return six(a) + " " + six(b); };
  return "M " + pt(x + r, y) + " L " + pt(x + w - r, y) + " C " + pt(x + w - r + k, y) + " " +
         pt(x + w, y + r - k) + " " + pt(x + w, y + r) + " L " + pt(x + w, y + h - r) + " C " +
         pt(x + w, y + h - r + k) + " " + pt(x + w - r + k, y + h) + " " + pt(x + w - r, y + h) + " L " +
         pt(x + r, y + h) + " C " + pt(x + r - k, y + h) + " " + pt(x, y + h - r + k) + " " + pt(x, y + h - r) +
         " L " + pt(x, y + r) + " C " + pt(x, y + r - k) + " " + pt(x + r - k, y) + " " + pt(x + r, y) + " Z";
}

}  // namespace quorvane::testing
