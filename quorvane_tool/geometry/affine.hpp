#pragma once
// The one affine matrix of the program, in PDF's six-number form
// [a b c d e f]: for `cm` operands, a form's or a pattern's /Matrix, an SVG
// `transform` and every placement written into a sheet.
//
// A point (x, y) maps to (a·x + c·y + e, b·x + d·y + f). Written as a 3×3
// matrix for column vectors, the six numbers are the rows (a, c, e),
// (b, d, f) and an implied (0, 0, 1).
//
// Two products, because written files depend on their exact rounding:
//   first.then(next)  `first` moves a point, then `next`; each entry sums
//                     the terms of the 2×2 part left to right, and the
//                     translation adds next's e or f last. `cm` with M on a
//                     current matrix CTM is M.then(CTM); a form drawn under
//                     CTM with /Matrix F maps its points by F.then(CTM).
//   ctm.pre(first)    the same order of application (`first` moves a point,
//                     then `ctm`), computed as the full 3×3 product ctm·first
//                     with all three terms of every entry summed left to
//                     right, the implied third row's included: a linear entry
//                     also adds e·0 or f·0, so a zero comes out +0 and a
//                     translation that is not finite reaches it. The path
//                     extraction's coordinates are defined by this one.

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

  // This matrix, then `next` (see above).
  Affine then(const Affine& next) const;
  // `first`, then this matrix, as the full 3×3 product (see above).
  Affine pre(const Affine& first) const;
};

inline constexpr Affine kIdentity{};

Affine translate(double tx, double ty);
Affine scale(double sx, double sy);
// Counter-clockwise by `degrees` in a y-up space (PDF user space); right
// angles are exact.
Affine rotate(double degrees);


Point apply(const Affine& m, const Point& p);
// The box of the four transformed corners of `box`.
Box apply(const Affine& m, const Box& box);

// The inverse, or none when `m` is singular (determinant zero or not finite),
// as for a degenerate `cm`.
std::optional<Affine> invert(const Affine& m);

}  // namespace quorvane::geometry
