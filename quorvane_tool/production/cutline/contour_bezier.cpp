// Cubic Bézier evaluation, closed-contour fitting and path output.

#include "quorvane_tool/production/cutline/contour_bezier.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/production/cutline/contour_bezier_detail.hpp"

namespace quorvane::production::cutline {

namespace {

// Below this a vector length or a determinant counts as zero and is not divided by.
constexpr double kNormEpsilon = 1e-12;
constexpr double kDuplicateDistance = 1e-9;
constexpr int kMaxReparameterizations = 20;

double dot(const cv::Point2d& a, const cv::Point2d& b) { return a.x * b.x + a.y * b.y; }
double length_of(const cv::Point2d& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Fixed-point with four decimals, as "%.4f" writes it in the C locale.
void append_fixed4(std::string& out, double v) {
  // Handled apart so that the text is the same whatever the NaN's sign bit.
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  char buf[400];  // room for the 309 integer digits of the largest double
  // The longest output is a sign, 309 digits, the point and four decimals, 315 characters in all,
  // so the conversion cannot run out of room and its error code is not consulted.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  out.append(buf, res.ptr);
}

void append_xy(std::string& out, const cv::Point2d& p) {
  append_fixed4(out, p.x);
  out += ',';
  append_fixed4(out, p.y);
}

}  // namespace

// ---- Primitives ----

cv::Point2d bezier_q(const Bezier& bez, double t) {
  // The parameter is not clamped: a Newton step may leave the range 0 to 1, and the curve is then
  // extrapolated.
  const auto& [p0, p1, p2, p3] = bez;
  const double mt = 1.0 - t;
  return std::pow(mt, 3.0) * p0 + 3 * (mt * mt) * t * p1 + 3 * mt * (t * t) * p2 + std::pow(t, 3.0) * p3;
}

cv::Point2d bezier_qprime(const Bezier& bez, double t) {
  const auto& [p0, p1, p2, p3] = bez;
  const double mt = 1.0 - t;
  return 3 * (mt * mt) * (p1 - p0) + 6 * mt * t * (p2 - p1) + 3 * (t * t) * (p3 - p2);
}

cv::Point2d bezier_qprimeprime(const Bezier& bez, double t) {
  const auto& [p0, p1, p2, p3] = bez;
  const double mt = 1.0 - t;
  return 6 * mt * ((p2 - 2 * p1) + p0) + 6 * t * ((p3 - 2 * p2) + p1);
}

// Running distance along the points divided by the total: chords of 3 and 1 give 0, 0.75 and 1.
// When all points coincide the total is zero and every parameter stays 0.
std::vector<double> chord_length_parameterize(std::span<const cv::Point2d> pts) {
  if (pts.empty()) throw ValueError("_chord_length_parameterize: the run has no points");
  std::vector<double> u(pts.size(), 0.0);
  for (std::size_t i = 1; i < pts.size(); ++i) u[i] = u[i - 1] + length_of(pts[i] - pts[i - 1]);
  const double total = u.back();
  if (total > 0) {
    for (double& v : u) v /= total;
  }
  return u;
}

// A vector too short to have a direction comes back as it is, so callers must not rely on unit
// length.
cv::Point2d vec_normalize(const cv::Point2d& v) {
  const double n = length_of(v);
  if (n > kNormEpsilon) return cv::Point2d(v.x / n, v.y / n);
  return v;
}

// ---- Fitting ----

Bezier generate_bezier(std::span<const cv::Point2d> pts, std::span<const double> u, const cv::Point2d& t1,
                        const cv::Point2d& t2) {
  const cv::Point2d p0 = pts.front();
  const cv::Point2d p3 = pts.back();
  // Both end points are fixed and the handles may only slide along t1 and t2, which leaves two
  // unknown lengths. These sums are the symmetric 2 × 2 normal equations of the least-squares fit;
  // `u` needs one parameter for each point.
  double c00 = 0.0, c01 = 0.0, c11 = 0.0, x0 = 0.0, x1 = 0.0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double ui = u[i];
    const double mu = 1 - ui;
    const double b0 = std::pow(mu, 3.0);
    const double b1 = 3 * ui * (mu * mu);
    const double b2 = 3 * (ui * ui) * mu;
    const double b3 = std::pow(ui, 3.0);
    const cv::Point2d a0 = t1 * b1;
    const cv::Point2d a1 = t2 * b2;
    c00 += dot(a0, a0);
    c01 += dot(a0, a1);
    c11 += dot(a1, a1);
    // What remains of the point after the part that does not depend on the handle lengths: p0
    // takes the weight of the first control too, and p3 that of the second.
    const cv::Point2d tmp = pts[i] - (p0 * (b0 + b1) + p3 * (b2 + b3));
    x0 += dot(a0, tmp);
    x1 += dot(a1, tmp);
  }
  const double c10 = c01;
  const double det_c = c00 * c11 - c01 * c10;
  const double seg_len = length_of(p3 - p0);
  double alpha_l, alpha_r;
  // The equations do not settle the two lengths, for instance when a tangent is zero, so each
  // handle gets a third of the chord.
  if (std::abs(det_c) < kNormEpsilon) {
    alpha_l = alpha_r = seg_len / 3.0;
  } else {
    // Cramer's rule on the two equations.
    alpha_l = (x0 * c11 - x1 * c01) / det_c;
    alpha_r = (c00 * x1 - c01 * x0) / det_c;
  }
  // A negative or vanishing length would turn a handle backwards or flatten it, so both are
  // replaced. The floor follows the chord: 1e-4 for a chord of 100. On a span that starts and ends
  // at the same point the replacement has length zero, and the caller's error test decides whether
  // to split.
  const double eps = seg_len > 0 ? 1e-6 * seg_len : kNormEpsilon;
  if (alpha_l < eps || alpha_r < eps) {
    const double d = seg_len / 3.0;
    return {p0, p0 + t1 * d, p3 + t2 * d, p3};
  }
  return {p0, p0 + t1 * alpha_l, p3 + t2 * alpha_r, p3};
}

// Errors are squared distances, so callers compare them with a squared tolerance. The end points
// are skipped because the curve passes through them. The split index is the first of equally bad
// points, or n / 2 when no error is above zero.
std::pair<double, std::size_t> compute_max_error(std::span<const cv::Point2d> pts, const Bezier& bez,
                                                  std::span<const double> u) {
  const std::size_t n = pts.size();
  double max_err = 0.0;
  std::size_t split = n / 2;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const cv::Point2d d = bezier_q(bez, u[i]) - pts[i];
    const double err = dot(d, d);
    if (err > max_err) {
      max_err = err;
      split = i;
    }
  }
  return {max_err, split};
}

// One Newton step towards the parameter where the line from the curve to `pt` is perpendicular to
// the curve, that is where d · B'(u) = 0. `den` is the derivative of that product; when it is
// nearly zero the old parameter is kept.
double newton_root(const Bezier& bez, const cv::Point2d& pt, double u) {
  const cv::Point2d d = bezier_q(bez, u) - pt;
  const cv::Point2d qp = bezier_qprime(bez, u);
  const cv::Point2d qpp = bezier_qprimeprime(bez, u);
  const double num = dot(d, qp);
  const double den = dot(qp, qp) + dot(d, qpp);
  if (std::abs(den) < kNormEpsilon) return u;
  return u - num / den;
}

std::vector<double> reparameterize(std::span<const cv::Point2d> pts, std::span<const double> u,
                                    const Bezier& bez) {
  std::vector<double> out(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) out[i] = newton_root(bez, pts[i], u[i]);
  return out;
}

// t1 points from the first point into the curve and t2 from the last point back into it;
// `error_sq` is the tolerance squared. Each span is fitted whole, then with adjusted parameters if
// it is close, and otherwise split in two.
BezierChain fit_cubic(std::span<const cv::Point2d> pts, const cv::Point2d& t1, const cv::Point2d& t2,
                       double error_sq) {
  if (pts.size() < 2) throw ValueError("_fit_cubic: a span needs at least 2 points");
  // Pending spans, the next one to fit on top: a split pushes its right half
  // first so that segments come out in contour order. Each half is shorter
  // than its span, so the stack never holds more entries than the span has points.
  struct Pending {
    std::size_t first, last;  // inclusive indices into pts
    cv::Point2d t1, t2;
  };
  std::vector<Pending> pending{{0, pts.size() - 1, t1, t2}};
  BezierChain out;
  while (!pending.empty()) {
    const Pending span = pending.back();
    pending.pop_back();
    const auto sp = pts.subspan(span.first, span.last - span.first + 1);
    const std::size_t n = sp.size();

    // A single edge is accepted without an error test, which guarantees that splitting comes to an
    // end.
    if (n == 2) {
      const double d = length_of(sp[1] - sp[0]) / 3.0;
      out.push_back({sp[0], sp[0] + span.t1 * d, sp[1] + span.t2 * d, sp[1]});
      continue;
    }

    std::vector<double> u = chord_length_parameterize(sp);
    Bezier bez = generate_bezier(sp, u, span.t1, span.t2);
    auto [max_err, split] = compute_max_error(sp, bez, u);
    // The comparison is strict, so a tolerance of 0 never accepts a longer span, even one fitted
    // exactly.
    if (max_err < error_sq) {
      out.push_back(bez);
      continue;
    }
    bool accepted = false;
    // Four times the squared error is twice the distance: with a tolerance of 2 pixels, adjusting
    // is tried only when the worst point is less than 4 pixels off. Worse spans are split straight
    // away.
    if (max_err < 4.0 * error_sq) {
      for (int it = 0; it < kMaxReparameterizations; ++it) {
        std::vector<double> u_new = reparameterize(sp, u, bez);
        bez = generate_bezier(sp, u_new, span.t1, span.t2);
        // Overwrites the split index as well, so if every attempt fails the span is divided at the
        // worst point of the latest curve.
        std::tie(max_err, split) = compute_max_error(sp, bez, u_new);
        if (max_err < error_sq) {
          accepted = true;
          break;
        }
        u = std::move(u_new);
      }
    }
    if (accepted) {
      out.push_back(bez);
      continue;
    }

    // The tangent below reads both neighbours of the split point, and each half must be shorter
    // than the span. As n is at least 3 here, n / 2 is an inner index: 1 for n = 3.
    if (split == 0 || split >= n - 1) split = n / 2;
    // Points backwards along the contour, as the end tangent of the left half; the right half
    // starts with its negative, so the two segments meet without a corner.
    const cv::Point2d center_tangent = vec_normalize(sp[split - 1] - sp[split + 1]);
    // Both halves include the split point: a span 0 to 10 split at 4 leaves 4 to 10 below 0 to 4.
    pending.push_back({span.first + split, span.last, -center_tangent, span.t2});
    pending.push_back({span.first, span.first + split, span.t1, center_tangent});
  }
  return out;
}

BezierChain fit_cubic_beziers_closed(const ContourPoints& coords, double max_error) {
  if (coords.size() < 4) return {};
  std::size_t count = coords.size();
  if (coords.front().x == coords.back().x && coords.front().y == coords.back().y) --count;

  ContourPoints pts;
  pts.reserve(count + 1);
  pts.push_back(coords[0]);
  for (std::size_t i = 1; i < count; ++i) {
    // Compared with the input predecessor, kept or not.
    if (length_of(coords[i] - coords[i - 1]) > kDuplicateDistance) pts.push_back(coords[i]);
  }
  if (pts.size() < 3) return {};
  pts.push_back(pts.front());

  // Direction across the seam, from the last distinct point to the second one. For the square
  // (0,0), (4,0), (4,4), (0,4) it is (4,-4) normalized, about (0.707,-0.707).
  const cv::Point2d left_tangent = vec_normalize(pts[1] - pts[pts.size() - 2]);
  const cv::Point2d right_tangent = -left_tangent;
  return fit_cubic(pts, left_tangent, right_tangent, max_error * max_error);
}

// ---- Output ----

std::string beziers_to_svg_d(const BezierChain& beziers, const PointTransform& transform) {
  if (beziers.empty()) return "";
  const auto map = [&](const cv::Point2d& p) { return transform ? transform(p.x, p.y) : p; };
  std::string d = "M ";
  append_xy(d, map(beziers.front()[0]));
  for (const Bezier& bez : beziers) {
    d += " C ";
    append_xy(d, map(bez[1]));
    d += ' ';
    append_xy(d, map(bez[2]));
    d += ' ';
    append_xy(d, map(bez[3]));
  }
  d += " Z";
  return d;
}

ContourPoints sample_beziers_to_polyline(const BezierChain& beziers, int samples_per_curve) {
  if (samples_per_curve < 1) {
    throw ValueError("sample_beziers_to_polyline: samples_per_curve must be at least 1, got " +
                     std::to_string(samples_per_curve));
  }
  ContourPoints out;
  if (beziers.empty()) return out;
  out.reserve(beziers.size() * static_cast<std::size_t>(samples_per_curve) + 2);
  for (std::size_t bi = 0; bi < beziers.size(); ++bi) {
    // Only the last curve also yields its end: two curves at 8 samples give 8 + 9 = 17 points.
    const int steps = bi + 1 == beziers.size() ? samples_per_curve + 1 : samples_per_curve;
    for (int i = 0; i < steps; ++i) out.push_back(bezier_q(beziers[bi], static_cast<double>(i) / samples_per_curve));
  }
  // At t = 0 and t = 1 the end points come out exactly, so a closed chain passes this exact
  // comparison and gets no extra point.
  if (out.front().x != out.back().x || out.front().y != out.back().y) out.push_back(out.front());
  return out;
}

}  // namespace quorvane::production::cutline
