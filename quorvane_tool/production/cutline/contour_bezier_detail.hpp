#pragma once
// Building blocks of the Bézier fitting in contour.hpp, exposed for tests and
// benchmarks. Callers outside the contour code use contour.hpp.
//
// A span is a contiguous run of points; a parameter array holds one double per
// point of a span. Errors are squared distances throughout.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "quorvane_tool/production/cutline/contour.hpp"

namespace quorvane::production::cutline {

// Point, first and second derivative of a segment at `t`; t outside [0, 1]
// extrapolates. q(0) is exactly p0 and q(1) exactly p3.
cv::Point2d bezier_q(const Bezier& bez, double t);
cv::Point2d bezier_qprime(const Bezier& bez, double t);
cv::Point2d bezier_qprimeprime(const Bezier& bez, double t);

// Cumulative chord length divided by the total: 0 at the first point, 1 at
// the last; all zeros when the run has no length. An empty run throws ValueError.
std::vector<double> chord_length_parameterize(std::span<const cv::Point2d> pts);

// `v` divided by its length when that is > 1e-12, else `v` itself.
cv::Point2d vec_normalize(const cv::Point2d& v);

// Fits a span of n >= 2 points with tangent `t1` at its start (pointing into
// the span) and `t2` at its end (pointing backwards into it), splitting at the
// worst point until every piece is within `error_sq`. Segments come in span
// order. Iterative: the splits are kept on a heap-allocated stack.
BezierChain fit_cubic(std::span<const cv::Point2d> pts, const cv::Point2d& t1, const cv::Point2d& t2,
                       double error_sq);

// The least-squares segment over a span with parameters `u` (same length)
// along the tangents; handles that come out tiny or backwards become a third
// of the chord.
Bezier generate_bezier(std::span<const cv::Point2d> pts, std::span<const double> u, const cv::Point2d& t1,
                        const cv::Point2d& t2);

// The largest squared distance between an inner point and the curve at its
// parameter, and that point's index (n / 2 when no error is above 0).
std::pair<double, std::size_t> compute_max_error(std::span<const cv::Point2d> pts, const Bezier& bez,
                                                  std::span<const double> u);

// One Newton-Raphson step per point towards the curve parameter nearest to
// it; not clamped, not sorted.
std::vector<double> reparameterize(std::span<const cv::Point2d> pts, std::span<const double> u,
                                    const Bezier& bez);
double newton_root(const Bezier& bez, const cv::Point2d& pt, double u);

}  // namespace quorvane::production::cutline
