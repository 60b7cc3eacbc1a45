#pragma once
// The outlines among a path's rings.

#include <vector>

#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"

namespace quorvane::convert_svg_polygon {

// The rings that are outlines: those inside an even number of the others
// (even-odd fill), in their order. Holes, and islands inside holes, are told
// apart by a vertex of the ring that lies off the other ring's edges.
std::vector<Ring> outer_rings(std::vector<Ring> rings);

}  // namespace quorvane::convert_svg_polygon
