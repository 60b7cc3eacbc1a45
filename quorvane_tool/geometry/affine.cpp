#include "quorvane_tool/geometry/affine.hpp"

#include <cmath>

namespace quorvane::geometry {

Affine translate(double tx, double ty) { return Affine{1, 0, 0, 1, tx, ty}; }

Affine scale(double sx, double sy) { return Affine{sx, 0, 0, sy, 0, 0}; }

Affine rotate(double degrees) {
  // Whole quarter turns give exact zeros and ones, so a page turned by /Rotate
  // lands on whole coordinates rather than 6e-17 off them.
  double turns = degrees / 90.0;
  if (std::isfinite(turns) && turns == std::round(turns)) {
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

Affine multiply(const Affine& m1, const Affine& m2) {
  return Affine{m1.a * m2.a + m1.b * m2.c,
                m1.a * m2.b + m1.b * m2.d,
                m1.c * m2.a + m1.d * m2.c,
                m1.c * m2.b + m1.d * m2.d,
                m1.e * m2.a + m1.f * m2.c + m2.e,
                m1.e * m2.b + m1.f * m2.d + m2.f};
}

Point apply(const Affine& m, const Point& p) {
  return Point{m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f};
}

Box apply(const Affine& m, const Box& box) {
  Point p0 = apply(m, Point{box.min_x, box.min_y});
  Box out{p0.x, p0.y, p0.x, p0.y};
  out = out.grown(apply(m, Point{box.max_x, box.min_y}));
  out = out.grown(apply(m, Point{box.min_x, box.max_y}));
  return out.grown(apply(m, Point{box.max_x, box.max_y}));
}

std::optional<Affine> invert(const Affine& m) {
  double det = m.a * m.d - m.b * m.c;
  if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
  Affine r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  r.e = -(m.e * r.a + m.f * r.c);
  r.f = -(m.e * r.b + m.f * r.d);
  return r;
}

}  // namespace quorvane::geometry
