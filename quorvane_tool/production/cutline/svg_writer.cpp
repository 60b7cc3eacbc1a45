/*
 * Builds SVG Tiny documents by joining strings, with no XML library involved. cutline_document
 * checks the page size, writes the root element, then one red unfilled outline, and closes with
 * the text from metadata_block. Outline points and the stroke width pass through tiny_number,
 * while ready-made path data is copied in as given.
 */
#include "quorvane_tool/production/cutline/svg_writer.hpp"

#include <cmath>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"

namespace quorvane::production::cutline::svg {

namespace {

// The finite test comes first because NaN compares false with any limit and would slip past the
// second test.
void check_tiny_range(double v) {
  if (!std::isfinite(v) || std::fabs(v) > kTinyMax) {
    throw ValueError("Value " + format_float(v) + " out of range for the SVG Tiny profile (±32767.9999)");
  }
}

std::string shortest(double v) {
  check_tiny_range(v);
  return format_float(v);
}

}  // namespace

std::string tiny_number(double v) {
  // The check sees the value before rounding, so 32767.99992 is refused although it would round to
  // the limit.
  check_tiny_range(v);
  return format_float(round_half_even(v, 4));
}

std::string metadata_block(const CutlineMetadata& m) {
  std::string out = "<metadata><pdf width=\"";
  out += format_fixed(m.pdf_w_pt, 6) + "\" height=\"" + format_fixed(m.pdf_h_pt, 6) + "\" />";
  out += "<contentBBox x=\"" + format_fixed(m.content_x_pt, 6) + "\" y=\"" + format_fixed(m.content_y_pt, 6) +
         "\" width=\"" + format_fixed(m.content_w_pt, 6) + "\" height=\"" + format_fixed(m.content_h_pt, 6) +
         "\" />";
  out += "<transform scale=\"" + format_fixed(m.svg_scale, 6) + "\" translate=\"" +
         format_fixed(m.translate_x_pt, 6) + ", " + format_fixed(m.translate_y_pt, 6) + "\" />";
  out += "</metadata>";
  return out;
}

std::string cutline_document(double svg_w, double svg_h, const std::optional<std::string>& path_d,
                             const std::vector<Point>& points, double stroke_w,
                             const CutlineMetadata& meta) {
  check_tiny_range(svg_w);
  check_tiny_range(svg_h);
  std::string out = "<?xml version='1.0' encoding='utf-8'?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" baseProfile=\"tiny\" version=\"1.2\" width=\"";
  // The same size appears in two forms: 12.34567 becomes 12.3457pt as the width but stays 12.34567
  // in the viewBox.
  out += format_fixed(svg_w, 4) + "pt\" height=\"" + format_fixed(svg_h, 4) + "pt\" viewBox=\"0,0," +
         shortest(svg_w) + "," + shortest(svg_h) + "\"><defs />";
  const std::string stroke = tiny_number(stroke_w);
  if (path_d) {
    out += "<path d=\"" + *path_d + "\" fill=\"none\" stroke=\"red\" stroke-width=\"" + stroke + "\" />";
  } else {
    out += "<polygon fill=\"none\" points=\"";
    // About 18 characters per point is only an estimate that saves reallocations; longer numbers
    // still fit.
    out.reserve(out.size() + points.size() * 18);
    bool first = true;
    for (const Point& p : points) {
      if (!first) out += ' ';
      first = false;
      out += tiny_number(p.x);
      out += ',';
      out += tiny_number(p.y);
    }
    out += "\" stroke=\"red\" stroke-width=\"" + stroke + "\" />";
  }
  out += metadata_block(meta);
  out += "</svg>";
  return out;
}

}  // namespace quorvane::production::cutline::svg
