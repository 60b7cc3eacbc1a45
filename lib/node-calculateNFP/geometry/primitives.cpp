/*
 * Supplies the plane geometry under the placement tests: boxes, rotation and shifting, distances,
 * and whether polygons overlap or contain one another. Rings are closed implicitly, with the last
 * vertex joined to the first. Two families of tests stand side by side: polygonsOverlap and
 * polygonInsidePolygon work straight from edge crossings and vertex tests, while polygonsCollide
 * and polygonWithin classify boundary pieces through boundarySides, with a tolerance scaled to the
 * coordinates, so that mere contact is allowed. Both rest on pointInPolygon and
 * pointSegmentDistance. The functions keep no state, but the boxes handed to the overlap and
 * collision tests must belong to the points passed with them.
 */
#include "primitives.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace nfp {

Bounds computeBounds(std::span<const Point> points) {
    Bounds b;
    if (points.empty()) return b;
    // Starting from the first point rather than zero keeps the origin out of the box of an outline
    // that lies away from it.
    b.minX = b.maxX = points[0].x;
    b.minY = b.maxY = points[0].y;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Point& p = points[i];
        if (p.x < b.minX) b.minX = p.x;
        if (p.x > b.maxX) b.maxX = p.x;
        if (p.y < b.minY) b.minY = p.y;
        if (p.y > b.maxY) b.maxY = p.y;
    }
    return b;
}

// Turns about the origin, x towards y: 90 degrees takes (1, 0) to (0, 1), up to rounding. `out`
// must hold at least as many points as the input.
void rotatePoints(std::span<const Point> points, int angleDegrees, std::span<Point> out) {
    const double radians = static_cast<double>(angleDegrees) * 3.141592653589793 / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Both coordinates are read before either is written, so `out` may be the input itself.
        const double x = points[i].x;
        const double y = points[i].y;
        out[i].x = c * x - s * y;
        out[i].y = s * x + c * y;
    }
}

void translatePoints(std::span<const Point> points, double dx, double dy, std::span<Point> out) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        out[i].x = points[i].x + dx;
        out[i].y = points[i].y + dy;
    }
}

bool pointInPolygon(double x, double y, std::span<const Point> polygon) {
    bool inside = false;
    const std::size_t n = polygon.size();
    if (n == 0) return false;
    std::size_t j = n - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& pi = polygon[i];
        const Point& pj = polygon[j];
        // Counts the edges crossed by a ray towards greater x; an odd count means inside. The
        // half-open y comparison counts a vertex at the ray's height for only one side, and drops
        // horizontal edges before the division by pj.y - pi.y. Boundary points therefore depend on
        // the side: in a square from 0 to 10, (0, 5) is inside and (10, 5) is outside.
        if ((pi.y > y) != (pj.y > y) && x < (pj.x - pi.x) * (y - pi.y) / (pj.y - pi.y) + pi.x) {
            inside = !inside;
        }
        j = i;
    }
    return inside;
}

double pointSegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    // A segment of almost no length is treated as its first end, which avoids dividing by nearly
    // zero.
    if (lengthSquared < 1e-12) return std::sqrt((px - ax) * (px - ax) + (py - ay) * (py - ay));
    // Projects the point on the segment's line and clamps to its ends. For the segment (0, 0) to
    // (10, 0), the point (13, 4) gives t = 1.3, clamped to 1, and a distance of 5.
    double t = ((px - ax) * dx + (py - ay) * dy) / lengthSquared;
    if (t > 1.0) t = 1.0;
    // Written as a negation so that a NaN t also becomes 0.
    if (!(t > 0.0)) t = 0.0;
    const double nx = ax + t * dx;
    const double ny = ay + t * dy;
    return std::sqrt((px - nx) * (px - nx) + (py - ny) * (py - ny));
}

namespace {

struct Window {
    double minX, minY, maxX, maxY;
};

// Indices of the edges whose box meets the window, boundaries included.
std::vector<std::size_t> edgesNear(std::span<const Point> polygon, const Window& w) {
    std::vector<std::size_t> edges;
    edges.reserve(64);
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point& p = polygon[i];
        const Point& q = polygon[(i + 1) % n];
        const double loX = std::fmin(p.x, q.x), hiX = std::fmax(p.x, q.x);
        const double loY = std::fmin(p.y, q.y), hiY = std::fmax(p.y, q.y);
        // Compares boxes only, so a long diagonal may be listed without meeting the window; that
        // costs time but not correctness, since exact tests follow.
        if (hiX >= w.minX && loX <= w.maxX && hiY >= w.minY && loY <= w.maxY) edges.push_back(i);
    }
    return edges;
}

bool inWindow(const Point& p, const Window& w) {
    return p.x >= w.minX && p.x <= w.maxX && p.y >= w.minY && p.y <= w.maxY;
}

// True when a point of `from` inside the window lies closer than `padding` to
// one of the listed edges of `to`.
bool anyPointCloser(std::span<const Point> from, std::span<const Point> to,
                    const std::vector<std::size_t>& edgesOfTo, const Window& w, double padding) {
    const std::size_t n = to.size();
    for (const Point& p : from) {
        // The window is the overlap of both boxes grown by at least the padding, so a point of one
        // polygon outside it is already too far from the other's box.
        if (!inWindow(p, w)) continue;
        for (std::size_t e : edgesOfTo) {
            const Point& s = to[e];
            const Point& t = to[(e + 1) % n];
            if (pointSegmentDistance(p.x, p.y, s.x, s.y, t.x, t.y) < padding) return true;
        }
    }
    return false;
}

}  // namespace

// Looks for a crossing, then for one polygon inside the other, then for a gap below the padding.
// Contact counts as overlap when an edge's end meets a non-parallel edge, unlike in
// polygonsCollide.
bool polygonsOverlap(std::span<const Point> a, const Bounds& boundsA, std::span<const Point> b,
                     const Bounds& boundsB, double padding) {
    if (boundsB.minX > boundsA.maxX + padding || boundsA.minX > boundsB.maxX + padding ||
        boundsB.minY > boundsA.maxY + padding || boundsA.minY > boundsB.maxY + padding) {
        return false;
    }
    // A box computed apart from the points it bounds (a rotated outline's
    // box moved by the placement) can miss its own extreme vertex by a few
    // ulps; the windows are widened by far more than that so no edge that
    // meets the other polygon is ever skipped.
    const double magnitude = std::fmax(std::fmax(std::fabs(boundsA.minX), std::fabs(boundsA.maxX)),
                                       std::fmax(std::fabs(boundsA.minY), std::fabs(boundsA.maxY)));
    // Scales with the coordinates: around 1000 it is about 1e-6.
    const double slack = 1e-9 * (1.0 + magnitude);
    const double e = (padding > 0.001 ? padding : 0.0) + slack;
    const Window overlap{std::fmax(boundsA.minX, boundsB.minX) - e,
                         std::fmax(boundsA.minY, boundsB.minY) - e,
                         std::fmin(boundsA.maxX, boundsB.maxX) + e,
                         std::fmin(boundsA.maxY, boundsB.maxY) + e};
    // Grown a second time because a point at the rim of `overlap` can be close to an edge lying
    // beyond it.
    const Window edgeWindow{overlap.minX - e, overlap.minY - e, overlap.maxX + e, overlap.maxY + e};
    const std::vector<std::size_t> edgesA = edgesNear(a, edgeWindow);
    const std::vector<std::size_t> edgesB = edgesNear(b, edgeWindow);

    const std::size_t na = a.size();
    const std::size_t nb = b.size();
    for (std::size_t ia : edgesA) {
        const Point& p = a[ia];
        const Point r{a[(ia + 1) % na].x - p.x, a[(ia + 1) % na].y - p.y};
        for (std::size_t ib : edgesB) {
            const Point& q = b[ib];
            const Point s{b[(ib + 1) % nb].x - q.x, b[(ib + 1) % nb].y - q.y};
            const double denominator = r.x * s.y - r.y * s.x;
            // Nearly parallel edges have no single crossing point, and dividing would blow up.
            if (std::fabs(denominator) < 1e-12) continue;
            // Solves p + t*r = q + u*s; t and u both within 0 to 1 put the crossing on both edges,
            // ends included.
            const double t = ((q.x - p.x) * s.y - (q.y - p.y) * s.x) / denominator;
            const double u = ((q.x - p.x) * r.y - (q.y - p.y) * r.x) / denominator;
            if (t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0) return true;
        }
    }
    // With no crossing found, one polygon may still lie wholly inside the other, and then a single
    // vertex is enough to show it. Without these two lines a small part within a large one would
    // pass as free.
    if (na > 0 && pointInPolygon(a[0].x, a[0].y, b)) return true;
    if (nb > 0 && pointInPolygon(b[0].x, b[0].y, a)) return true;
    if (padding > 0.001) {
        // The shortest gap between edges that do not cross is reached at an end of one of them,
        // but it may belong to either polygon, so both directions are needed. A corner pointing at
        // the middle of a long edge is found only from the corner's side. A gap equal to the
        // padding passes.
        if (anyPointCloser(a, b, edgesB, overlap, padding)) return true;
        if (anyPointCloser(b, a, edgesA, overlap, padding)) return true;
    }
    return false;
}

bool polygonInsidePolygon(std::span<const Point> inner, std::span<const Point> outer) {
    if (inner.size() < 1 || outer.size() < 3) return false;
    // Necessary but not sufficient: a notch of `outer` can reach in between two vertices of
    // `inner`, which the loop over outer's edges looks for.
    for (const Point& p : inner) {
        if (!pointInPolygon(p.x, p.y, outer)) return false;
    }
    const Bounds box = computeBounds(inner);
    constexpr double kEps = 1e-9;
    const std::size_t ni = inner.size();
    const std::size_t no = outer.size();
    for (std::size_t k = 0; k < no; ++k) {
        const Point& P = outer[k];
        const Point& Q = outer[(k + 1) % no];
        const double eLoX = std::fmin(P.x, Q.x), eHiX = std::fmax(P.x, Q.x);
        const double eLoY = std::fmin(P.y, Q.y), eHiY = std::fmax(P.y, Q.y);
        if (!(eHiX >= box.minX - kEps && eLoX <= box.maxX + kEps && eHiY >= box.minY - kEps &&
              eLoY <= box.maxY + kEps)) {
            continue;
        }
        // A vertex of `outer` in the interior of `inner` means that outer's boundary enters it.
        // The box comparison is a cheap filter before the point test.
        if (P.x > box.minX && P.x < box.maxX && P.y > box.minY && P.y < box.maxY &&
            pointInPolygon(P.x, P.y, inner)) {
            bool onEdge = false;
            for (std::size_t j = 0; j < ni && !onEdge; ++j) {
                const Point& A = inner[j];
                const Point& C = inner[(j + 1) % ni];
                // A vertex resting on inner's edge is contact, not entry, and pointInPolygon may
                // report it either way.
                onEdge = pointSegmentDistance(P.x, P.y, A.x, A.y, C.x, C.y) < 1e-7;
            }
            if (!onEdge) return false;
        }
        for (std::size_t j = 0; j < ni; ++j) {
            const Point& A = inner[j];
            const Point& C = inner[(j + 1) % ni];
            if (!(std::fmax(A.x, C.x) >= eLoX - kEps && std::fmin(A.x, C.x) <= eHiX + kEps &&
                  std::fmax(A.y, C.y) >= eLoY - kEps && std::fmin(A.y, C.y) <= eHiY + kEps)) {
                continue;
            }
            const double denominator = (Q.y - P.y) * (C.x - A.x) - (Q.x - P.x) * (C.y - A.y);
            if (std::fabs(denominator) < 1e-12) continue;
            const double alongInner =
                ((P.x - A.x) * (Q.y - P.y) - (P.y - A.y) * (Q.x - P.x)) / denominator;
            const double alongOuter =
                ((P.x - A.x) * (C.y - A.y) - (P.y - A.y) * (C.x - A.x)) / denominator;
            // Only crossings away from the ends of both edges refuse the position, so outlines
            // that meet at a vertex are not rejected here.
            if (alongInner > 1e-9 && alongInner < 0.999999999 && alongOuter > 1e-9 &&
                alongOuter < 0.999999999) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace nfp

namespace nfp {

namespace {

double ringDistance(double x, double y, std::span<const Point> ring) {
    // An empty ring stays at infinity, which no clearance can exceed. The distance is unsigned, so
    // a point inside the ring also gets a positive value.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        const Point& a = ring[i];
        const Point& b = ring[(i + 1) % n];
        best = std::min(best, pointSegmentDistance(x, y, a.x, a.y, b.x, b.y));
    }
    return best;
}

// True when (x, y) lies within tol of the ring's boundary.
bool nearRing(double x, double y, std::span<const Point> ring, double tol) {
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        const Point& a = ring[i];
        const Point& b = ring[(i + 1) % n];
        // The edge's box widened by tol rejects distant edges without computing a distance.
        if (x < std::min(a.x, b.x) - tol || x > std::max(a.x, b.x) + tol || y < std::min(a.y, b.y) - tol ||
            y > std::max(a.y, b.y) + tol) {
            continue;
        }
        if (pointSegmentDistance(x, y, a.x, a.y, b.x, b.y) <= tol) return true;
    }
    return false;
}

// The side of other that (x, y) lies on: 1 strictly inside, -1 strictly
// outside, 0 on its boundary (within tol).
int sideOf(double x, double y, std::span<const Point> other, double tol) {
    // Nearness must be tested first: on the boundary pointInPolygon answers one way or the other
    // by rounding, and contact would then read as inside or outside.
    if (nearRing(x, y, other, tol)) return 0;
    return pointInPolygon(x, y, other) ? 1 : -1;
}

// True when no edge of the ring comes within tol of the box.
bool clearOfBox(std::span<const Point> ring, const Bounds& b, double tol) {
    for (std::size_t i = 0, n = ring.size(); i < n; ++i) {
        const Point& p = ring[i];
        const Point& q = ring[(i + 1) % n];
        // Works on edge boxes, so false can also be given for a diagonal that passes by; the
        // caller then just takes the longer route. True is reliable.
        if (std::max(p.x, q.x) >= b.minX - tol && std::min(p.x, q.x) <= b.maxX + tol &&
            std::max(p.y, q.y) >= b.minY - tol && std::min(p.y, q.y) <= b.maxY + tol) {
            return false;
        }
    }
    return true;
}

}  // namespace

double touchTolerance(std::span<const Point> a, std::span<const Point> b) {
    // Starting at 1 keeps the tolerance from dropping below 1e-9 for small shapes; coordinates up
    // to 2500 give 2.5e-6.
    double m = 1.0;
    for (const Point& p : a) m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
    for (const Point& p : b) m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
    return 1e-9 * m;
}

// Tells whether parts of the ring's boundary run strictly inside `other`, strictly outside it, or
// both; stretches along other's boundary set neither flag. Each edge is cut wherever it could
// change side, and the cuts and the midpoints between them are classified by sideOf.
BoundarySides boundarySides(std::span<const Point> ring, std::span<const Point> other, double tol) {
    BoundarySides sides;
    const std::size_t n = ring.size(), m = other.size();
    if (n == 0 || m < 3) {
        // Fewer than three points enclose nothing, so a non-empty ring counts as wholly outside.
        sides.outside = n > 0;
        return sides;
    }
    const Bounds box = computeBounds(other);
    std::vector<double> cuts;
    // Stops as soon as both flags are set, since further edges cannot change the result.
    for (std::size_t i = 0; i < n && !(sides.inside && sides.outside); ++i) {
        const Point& p = ring[i];
        const Point& q = ring[(i + 1) % n];
        // An edge clear of other's box lies wholly outside it.
        if (std::min(p.x, q.x) > box.maxX + tol || std::max(p.x, q.x) < box.minX - tol ||
            std::min(p.y, q.y) > box.maxY + tol || std::max(p.y, q.y) < box.minY - tol) {
            sides.outside = true;
            continue;
        }
        const double rx = q.x - p.x, ry = q.y - p.y;
        const double length2 = rx * rx + ry * ry;
        cuts.assign({0.0, 1.0});
        // An edge of zero length keeps only the cuts 0 and 1, which are the same point, and avoids
        // dividing by length2.
        if (length2 > 0.0) {
            const double ex0 = std::min(p.x, q.x) - tol, ex1 = std::max(p.x, q.x) + tol;
            const double ey0 = std::min(p.y, q.y) - tol, ey1 = std::max(p.y, q.y) + tol;
            for (std::size_t k = 0; k < m; ++k) {
                const Point& a = other[k];
                const Point& b = other[(k + 1) % m];
                if (std::max(a.x, b.x) < ex0 || std::min(a.x, b.x) > ex1 || std::max(a.y, b.y) < ey0 ||
                    std::min(a.y, b.y) > ey1) {
                    continue;
                }
                // Other's vertices near the edge, and the crossing of the two lines.
                for (const Point& v : {a, b}) {
                    // These cuts mark where edges running along each other begin and end, which
                    // the crossing formula below cannot give for parallel lines. On an edge from
                    // (0, 0) to (10, 0), a vertex at (4, 0) adds t = 0.4.
                    const double t = ((v.x - p.x) * rx + (v.y - p.y) * ry) / length2;
                    if (t > 0.0 && t < 1.0 && pointSegmentDistance(v.x, v.y, p.x, p.y, q.x, q.y) <= tol) cuts.push_back(t);
                }
                const double sx = b.x - a.x, sy = b.y - a.y;
                const double den = rx * sy - ry * sx;
                if (std::fabs(den) < 1e-300) continue;
                const double t = ((a.x - p.x) * sy - (a.y - p.y) * sx) / den;
                const double u = ((a.x - p.x) * ry - (a.y - p.y) * rx) / den;
                if (t > 0.0 && t < 1.0 && u >= 0.0 && u <= 1.0) cuts.push_back(t);
            }
        }
        // Order matters: only between neighbouring cuts does the edge keep to one side, so that
        // its midpoint speaks for the whole piece.
        std::sort(cuts.begin(), cuts.end());
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            // The last cut has no successor, and -1 marks its missing midpoint to be skipped. Cuts
            // 0, 0.4 and 1 are sampled at 0, 0.2, 0.4, 0.7 and 1.
            const double t = k + 1 < cuts.size() ? (cuts[k] + cuts[k + 1]) / 2 : -1.0;
            for (const double at : {cuts[k], t}) {
                if (at < 0.0) continue;
                const int side = sideOf(p.x + at * rx, p.y + at * ry, other, tol);
                if (side > 0) sides.inside = true;
                if (side < 0) sides.outside = true;
            }
        }
    }
    return sides;
}

// True when the interiors meet or the gap is smaller than the padding; contact alone is no
// collision at zero padding. Outlines of fewer than three points collide with nothing.
bool polygonsCollide(std::span<const Point> a, const Bounds& boundsA, std::span<const Point> b,
                     const Bounds& boundsB, double padding) {
    if (a.size() < 3 || b.size() < 3) return false;
    const double tol = touchTolerance(a, b);
    // Taking tol off lets a gap equal to the padding pass despite rounding. At zero padding
    // `reach` is negative, so boxes overlapping by no more than tol are already apart.
    const double reach = std::max(padding, 0.0) - tol;
    if (boundsB.minX >= boundsA.maxX + reach || boundsA.minX >= boundsB.maxX + reach ||
        boundsB.minY >= boundsA.maxY + reach || boundsA.minY >= boundsB.maxY + reach) {
        return false;
    }
    // A proper crossing settles it at once (most colliding scan positions).
    for (std::size_t i = 0, n = a.size(); i < n; ++i) {
        const Point& p = a[i];
        const Point& q = a[(i + 1) % n];
        const double rx = q.x - p.x, ry = q.y - p.y;
        for (std::size_t k = 0, m = b.size(); k < m; ++k) {
            const Point& c = b[k];
            const Point& d = b[(k + 1) % m];
            const double sx = d.x - c.x, sy = d.y - c.y;
            const double den = rx * sy - ry * sx;
            // Relative to both lengths, so it bounds the sine of the angle between the edges
            // whatever their size.
            if (std::fabs(den) <= 1e-9 * std::hypot(rx, ry) * std::hypot(sx, sy)) continue;
            const double t = ((c.x - p.x) * sy - (c.y - p.y) * sx) / den;
            const double u = ((c.x - p.x) * ry - (c.y - p.y) * rx) / den;
            // Crossings at or next to an end are left to boundarySides, because they may be mere
            // contact.
            if (t > 1e-9 && t < 1 - 1e-9 && u > 1e-9 && u < 1 - 1e-9) return true;
        }
    }
    const BoundarySides ab = boundarySides(a, b, tol);
    if (ab.inside) return true;
    const BoundarySides ba = boundarySides(b, a, tol);
    // Needed for `b` wholly inside `a`, where a's boundary stays outside `b` and the first check
    // finds nothing.
    if (ba.inside) return true;
    // Neither boundary enters the other: the interiors are apart, unless the
    // two outlines coincide.
    if (!ab.outside) return true;
    if (reach <= 0.0) return false;
    // Only reached with the interiors apart, so the unsigned ringDistance is the true gap. Both
    // directions are measured because the nearest vertex may belong to either outline.
    for (const Point& p : a) {
        if (ringDistance(p.x, p.y, b) < reach) return true;
    }
    for (const Point& p : b) {
        if (ringDistance(p.x, p.y, a) < reach) return true;
    }
    return false;
}

// Containment that lets `inner` touch outer's boundary from within, to the tolerance of
// touchTolerance.
bool polygonWithin(std::span<const Point> inner, std::span<const Point> outer) {
    if (inner.empty() || outer.size() < 3) return false;
    const double tol = touchTolerance(inner, outer);
    // Far from outer's boundary the inner polygon lies wholly on one side.
    if (clearOfBox(outer, computeBounds(inner), tol)) return pointInPolygon(inner[0].x, inner[0].y, outer);
    if (boundarySides(inner, outer, tol).outside) return false;
    // Outer's boundary must not run through the interior of `inner` either, as a slit can when it
    // is too narrow for inner's own boundary to register as outside.
    return !boundarySides(outer, inner, tol).inside;
}

}  // namespace nfp
