#pragma once
// The geometry of the cut lines a page draws: each painted cut path (the
// cut rule of core/cut_layer.hpp: in a cut layer or a cut spot colour, or,
// for a page with no explicit cut at all, its stroke-only paths outside
// every layer) as polylines in the page's user space, curves flattened.
// Forms are followed through their /Matrix, the graphics state through q, Q
// and cm.

#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::pdf {

struct CutOutlines {
  // One polyline per subpath; a closed subpath repeats its first point.
  std::vector<std::vector<geometry::Point>> lines;
  // The lines are the fallback's (the page has no explicit cut).
  bool fallback = false;
};

// `owner` is a page dictionary or a form stream. Curves are flattened within
// `flatness` user-space units. Throws ContentSyntaxError for content that
// does not parse.
CutOutlines cut_outlines(QPDFObjectHandle owner, const CutNames& names, double flatness = 0.02);

}  // namespace quorvane::pdf
