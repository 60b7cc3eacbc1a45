#pragma once
// The SVG documents of an image job: the cut-line SVG and the flattened
// polygon SVG, both SVG 1.2 Tiny with the cut-line metadata block.
//
// Plain text, written the way an XML element tree serialises it: one line,
// the declaration `<?xml version='1.0' encoding='utf-8'?>` and a line end,
// the root with its default namespace first and then baseProfile, version,
// width, height and viewBox, attributes of the outline in name order, empty
// elements as `<defs />`. Readers on the nesting side match
// the metadata attributes by pattern, so their order and number forms are
// fixed.

#include <optional>
#include <string>
#include <vector>

#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::production::cutline::svg {

using geometry::Point;

// The largest magnitude SVG Tiny numbers may have.
inline constexpr double kTinyMax = 32767.9999;

// `v` rounded to four decimals, in the shortest form that reads back as the
// rounded value, with at least one digit after the point (0.0, 12.5, 3.1416).
// Throws ValueError when `v` lies outside +-kTinyMax or is not finite.
std::string tiny_number(double v);

// The nine values of the metadata block: the image as a page in points, the
// outline's box in those page coordinates, and svg = (pt + translate) * scale.
struct CutlineMetadata {
  double pdf_w_pt = 0;
  double pdf_h_pt = 0;
  double content_x_pt = 0;
  double content_y_pt = 0;
  double content_w_pt = 0;
  double content_h_pt = 0;
  double svg_scale = 0.1;
  double translate_x_pt = 0;
  double translate_y_pt = 0;
};

// `<metadata>…</metadata>`: pdf (width, height), contentBBox (x, y, width,
// height), transform (scale, translate "tx, ty"); every number fixed with six
// decimals.
std::string metadata_block(const CutlineMetadata& meta);

// The whole document. `svg_w`, `svg_h`: size in user units (written with four
// decimals and "pt" as width and height, in shortest form in the viewBox).
// With `path_d` the outline is a <path d=…>; without, a <polygon> through
// `points` (numbers by tiny_number). Throws ValueError for a number outside
// the SVG Tiny range.
std::string cutline_document(double svg_w, double svg_h, const std::optional<std::string>& path_d,
                             const std::vector<Point>& points, double stroke_w,
                             const CutlineMetadata& meta);

}  // namespace quorvane::production::cutline::svg
