#pragma once
// Plain records shared by the add-on's geometry cores. Coordinates are the
// host's sheet units as 64-bit floats; rings are closed implicitly (the last
// point joins the first) unless a function says otherwise.
#include <vector>

namespace nfp {

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// One ring of points (an outline or a hole).
using PointRing = std::vector<Point>;

// A polygon read from JavaScript: its outline and its holes, in input order.
struct PolygonInput {
    PointRing outline;
    std::vector<PointRing> holes;
};

// One region of a polygon-set result: outline and holes (children).
struct ResultPolygon {
    PointRing points;
    std::vector<PointRing> children;
};

// What the integer cores return; an empty vector is the empty result.
using PolygonSetResult = std::vector<ResultPolygon>;

}  // namespace nfp
