#pragma once
// Pure polygon primitives of the placement routines. Every function reads a
// point buffer as a closed polygon (edge i joins point i and point i + 1 mod
// count); none allocates except polygonsOverlap's two small index lists.
#include <span>

#include "types.hpp"

namespace nfp {

struct Bounds {
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
};

// The box of the points; all zero for an empty buffer.
Bounds computeBounds(std::span<const Point> points);

// Rotates about the origin by whole degrees into `out` (at least as long as
// `points`, and not the same buffer: each x is written before y is computed).
void rotatePoints(std::span<const Point> points, int angleDegrees, std::span<Point> out);

// Moves by (dx, dy) into `out`; `out` may be `points` itself.
void translatePoints(std::span<const Point> points, double dx, double dy, std::span<Point> out);

// Even-odd crossing test without tolerance: points on the left and bottom
// edges of an axis-aligned box count as inside, those on the right and top
// edges as outside.
bool pointInPolygon(double x, double y, std::span<const Point> polygon);

// Distance from p to the segment a-b; a segment shorter than 1e-6 counts as
// the point a.
double pointSegmentDistance(double px, double py, double ax, double ay, double bx, double by);

// True when the placed polygons overlap, touch, or come closer than `padding`
// (padding above 0.001 only). The boxes are trusted as given.
bool polygonsOverlap(std::span<const Point> a, const Bounds& boundsA, std::span<const Point> b,
                     const Bounds& boundsB, double padding);

// True when `inner` lies inside `outer`; touching the boundary is allowed.
bool polygonInsidePolygon(std::span<const Point> inner, std::span<const Point> outer);

}  // namespace nfp
