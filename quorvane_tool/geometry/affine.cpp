/*
 * Builds, combines, applies and inverts six-number affine matrices as pure functions without
 * shared state. Points are mapped directly, and boxes are mapped through their corners by the
 * point version. The two products differ in how they sum their terms, so swapping one for the
 * other, or reordering a sum, can change the last bits of a result.
 */
#include "quorvane_tool/geometry/affine.hpp"

#include <cmath>

namespace quorvane::geometry {

Affine translate(double tx, double ty) { return Affine{1, 0, 0, 1, tx, ty}; }

Affine scale(double sx, double sy) { return Affine{sx, 0, 0, sy, 0, 0}; }

Affine rotate(double degrees) {
  // Whole quarter turns give exact zeros and ones, so a page turned by /Rotate
  // lands on whole coordinates rather than 6e-17 off them.
  double turns = degrees / 90.0;
  // Infinity equals its own rounding, so without the finite test it would reach the cast below as
  // NaN.
  if (std::isfinite(turns) && turns == std::round(turns)) {
    // The remainder is taken before the cast, which keeps huge angles within long's range. fmod
    // keeps the sign: -90 degrees gives -1, then 3, so cosine 0 and sine -1.
    long q = static_cast<long>(std::fmod(std::round(turns), 4.0));
    if (q < 0) q += 4;
    static constexpr double kCos[4] = {1, 0, -1, 0};
    static constexpr double kSin[4] = {0, 1, 0, -1};
    return Affine{kCos[q], kSin[q], -kSin[q], kCos[q], 0, 0};
  }
  double r = degrees * (M_PI / 180.0);
  double cs = std::cos(r);
  double sn = std::sin(r);
  return Affine{cs, sn, -sn, cs, 0, 0};
}

Affine Affine::then(const Affine& m2) const {
  return Affine{a * m2.a + b * m2.c,
                a * m2.b + b * m2.d,
                c * m2.a + d * m2.c,
                c * m2.b + d * m2.d,
                e * m2.a + f * m2.c + m2.e,
                e * m2.b + f * m2.d + m2.f};
}

Affine Affine::pre(const Affine& m) const {
  // Row r, column j of this·m: this[r][0]·m[0][j] + this[r][1]·m[1][j] +
  // this[r][2]·m[2][j], with m's third row (0, 0, 1).
  return Affine{a * m.a + c * m.b + e * 0.0,
                b * m.a + d * m.b + f * 0.0,
                a * m.c + c * m.d + e * 0.0,
                b * m.c + d * m.d + f * 0.0,
                a * m.e + c * m.f + e * 1.0,
                b * m.e + d * m.f + f * 1.0};
}

Point apply(const Affine& m, const Point& p) {
  return Point{m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

Box apply(const Affine& m, const Box& box) {
  Point p0 = apply(m, Point{box.min_x, box.min_y});
  // Starts as a box of one point; all four corners are needed because a rotation or skew can make
  // any of them the extreme one.
  Box out{p0.x, p0.y, p0.x, p0.y};
  out = out.grown(apply(m, Point{box.max_x, box.min_y}));
  out = out.grown(apply(m, Point{box.min_x, box.max_y}));
  return out.grown(apply(m, Point{box.max_x, box.max_y}));
}

std::optional<Affine> invert(const Affine& m) {
  double det = m.a * m.d - m.b * m.c;
  if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
  Affine r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  // Chosen so that the inverse takes (e, f) back to the origin: scale 2 with e = 6 gives r.a = 0.5
  // and r.e = -3.
  r.e = -(m.e * r.a + m.f * r.c);
  r.f = -(m.e * r.b + m.f * r.d);
  return r;
}

}  // namespace quorvane::geometry
