#pragma once
// Where the nesting puts one part on the sheet: its target point, its
// placed outline, and the move that anchors a pre-transformed part at its
// cut line.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/mods/creating_nest_pdf/cutline_boxes.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/nest_result_reader.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/part_source.hpp"

namespace quorvane::creating_nest_pdf {

// Millimetres per nesting SVG unit on each axis, and the sheet's padding (mm).
struct Geometry {
  double sx_mm_per_svg = 0, sy_mm_per_svg = 0, padding = 0;
};

// The target point of part `i`, in points from the sheet's top-left corner
// (logged with `src_id`).
std::pair<double, double> target_point(const NestPart& part, std::size_t i, const std::string& src_id,
                                       const Geometry& g);

// The part's outline where the nesting put it, in points from the sheet's
// top-left corner.
std::vector<Point> placed_outline(const NestPart& part, const Geometry& g, double x_pt, double y_pt,
                                  QPDFObjectHandle src_page);

// Moves a pre-transformed part so that its cut line, not its page box, lands
// on the target point.
void anchor_at_cutline(double& x_pt, double& y_pt, QPDFObjectHandle src_page, const PartSource& src,
                       double rot, CutlineMetaCache& meta_cache, OutlinePointsCache& outline_cache);

}  // namespace quorvane::creating_nest_pdf
