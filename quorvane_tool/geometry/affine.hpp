#pragma once
// The PDF affine matrix in its six-number form [a b c d e f].
//
// A point (x, y) maps to (a·x + c·y + e, b·x + d·y + f), as for the operands
// of `cm`, a form's /Matrix or a pattern's /Matrix. Products follow PDF's
// row-vector convention: `multiply(first, then)` maps a point through
// `first`, then through `then`. So `cm` with M on a current matrix CTM gives
// multiply(M, CTM), and a form drawn under CTM with /Matrix F maps its points
// by multiply(F, CTM).

#include <array>
#include <optional>

#include "quorvane_tool/geometry/point.hpp"

namespace quorvane::geometry {

struct Affine {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;
  friend bool operator==(const Affine&, const Affine&) = default;

  // The six numbers in operand order.
  std::array<double, 6> numbers() const { return {a, b, c, d, e, f}; }
  static Affine from_numbers(const std::array<double, 6>& n) {
    return Affine{n[0], n[1], n[2], n[3], n[4], n[5]};
  }
};

inline constexpr Affine kIdentity{};

Affine translate(double tx, double ty);
Affine scale(double sx, double sy);
// Counter-clockwise by `degrees` in a y-up space (PDF user space); right
// angles are exact.
Affine rotate(double degrees);

// The matrix that applies `first`, then `then`.
Affine multiply(const Affine& first, const Affine& then);

Point apply(const Affine& m, const Point& p);
// The box of the four transformed corners of `box`.
Box apply(const Affine& m, const Box& box);

// The inverse, or none when `m` is singular (determinant zero or not finite),
// as for a degenerate `cm`.
std::optional<Affine> invert(const Affine& m);

}  // namespace quorvane::geometry
