#pragma once
// The unit transform of a job's cut-line or flattened SVG, as its metadata
// block records it: <transform scale="S" translate="TX, TY"/>, where SVG
// user units = (page points + translate) * scale. The writers of both files
// put the attributes in this order and in double quotes; readers match the
// text, without an XML parse.

#include <optional>
#include <string_view>

namespace quorvane::svg {

struct SvgUnitTransform {
  double scale = 1.0;  // above 0
  double tx = 0.0;
  double ty = 0.0;

  // A point of the SVG in page points (y down from the MediaBox's top).
  double x_pt(double x) const { return x / scale - tx; }
  double y_pt(double y) const { return y / scale - ty; }
};

// The first transform element of `svg_text` whose scale is above 0;
// nullopt when the first one has a scale of 0 or less, or there is none.
std::optional<SvgUnitTransform> find_unit_transform(std::string_view svg_text);

}  // namespace quorvane::svg
