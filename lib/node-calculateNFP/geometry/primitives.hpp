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

namespace nfp {

// Where the boundary of `ring` runs against the polygon `other`: some stretch
// of it strictly inside (farther than `tol` from other's boundary), some
// strictly outside. Each edge is cut where it meets other's boundary and the
// pieces are judged by their midpoints, so edges that run along other's edges
// or only touch them count as neither.
struct BoundarySides {
    bool inside = false;
    bool outside = false;
};
BoundarySides boundarySides(std::span<const Point> ring, std::span<const Point> other, double tol);

// The rounding tolerance of the touch-aware tests: 1e-9 of the largest
// coordinate magnitude of the two rings (at least 1e-9).
double touchTolerance(std::span<const Point> a, std::span<const Point> b);

// True when the interiors of the placed polygons overlap, or, with a padding
// above the tolerance, their boundaries come closer than the padding (less the
// tolerance). Polygons that only touch do not collide. The boxes are trusted.
bool polygonsCollide(std::span<const Point> a, const Bounds& boundsA, std::span<const Point> b,
                     const Bounds& boundsB, double padding);

// True when `inner` lies inside `outer`, touching its boundary allowed: no
// stretch of inner's boundary strictly outside, none of outer's strictly inside.
bool polygonWithin(std::span<const Point> inner, std::span<const Point> outer);

}  // namespace nfp
