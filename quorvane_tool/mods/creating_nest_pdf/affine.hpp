/*
 * Minimal 2D affine matrices, with points mapped as x' = a*x + c*y + e and y' = b*x + d*y + f.
 */
#pragma once
// Stand-in until the shared affine matrix lands in geometry/.

namespace quorvane::creating_nest_pdf {

struct Affine {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;
  friend bool operator==(const Affine&, const Affine&) = default;
};

inline Affine m_id() { return {}; }

// The product applies B first, then A, so swapping the arguments generally changes the result.
inline Affine m_mul(const Affine& A, const Affine& B) {
  return {A.a * B.a + A.c * B.b,       A.b * B.a + A.d * B.b,       A.a * B.c + A.c * B.d,
          A.b * B.c + A.d * B.d,       A.a * B.e + A.c * B.f + A.e, A.b * B.e + A.d * B.f + A.f};
}

struct XY {
  double x = 0.0;
  double y = 0.0;
};
inline XY m_apply(const Affine& M, double x, double y) { return {M.a * x + M.c * y + M.e, M.b * x + M.d * y + M.f}; }

}  // namespace quorvane::creating_nest_pdf
