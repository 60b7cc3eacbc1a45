#pragma once
// Inner-fit polygon: the positions of the part's first point at which the
// part, moved without turning, lies inside the bin's outline and clear of the
// bin's holes. Built from the integer no-fit polygon of a frame around the bin
// with the bin's outline as the frame's hole.
#include "types.hpp"

namespace nfp {

// Outlines are the inner-fit regions; children are the parts of a region that
// the bin's holes block. Empty when the part fits nowhere or either outline is
// empty.
PolygonSetResult computeInnerFitPolygon(const PolygonInput& bin, const PolygonInput& part);

}  // namespace nfp
