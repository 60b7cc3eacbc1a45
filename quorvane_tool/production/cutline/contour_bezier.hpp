#pragma once
// Cubic Bézier chains: fitted to a closed contour, written as SVG path data,
// sampled back into a polyline.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane_tool/production/cutline/contour_points.hpp"

namespace quorvane::production::cutline {

// One cubic segment: start p0, controls p1 and p2, end p3.
using Bezier = std::array<cv::Point2d, 4>;
// Segments of one closed outline in order, each starting at the previous
// one's end, the last ending at the first one's start. Empty: nothing fitted.
using BezierChain = std::vector<Bezier>;

// Fits a closed contour (first point repeated at the end or not) with a
// Bezier chain that starts and ends at its first point and passes within
// `max_error` pixels of every contour point, measured from the curve point at
// that point's own chord-length parameter (Schneider's method: least-squares
// handles along fixed tangents, Newton reparameterisation, split at the worst
// point). The seam gets one shared tangent. An exact closing duplicate is
// dropped once, consecutive points within 1e-9 of their predecessor are
// merged, and fewer than 4 given points or fewer than 3 distinct ones give an
// empty chain. max_error 0 gives one segment per edge. Splits are worked off
// an explicit stack, so no contour can exhaust the call stack.
BezierChain fit_cubic_beziers_closed(const ContourPoints& coords, double max_error);

// Maps a pixel point to output units (e.g. shift and scale into an SVG frame).
using PointTransform = std::function<cv::Point2d(double x, double y)>;

// SVG path data of a chain: "M x,y" at the first segment's start, then one
// "C x1,y1 x2,y2 x3,y3" per segment (its p0 is not written), then "Z", parts
// joined by single spaces. Every number is fixed-point with exactly four
// decimals, correctly rounded (ties to even), sign kept for a negative zero,
// never an exponent. `transform` (identity when empty) is applied to every
// point written. An empty chain gives "".
std::string beziers_to_svg_d(const BezierChain& beziers, const PointTransform& transform = {});

// Samples a chain into a polyline: each segment at t = i / samples_per_curve
// for i below samples_per_curve (its end is the next start), the last segment
// also at t = 1; the first point is appended again when the result would not
// be closed. A closed chain of k segments gives k × samples_per_curve + 1
// points. `samples_per_curve` below 1 throws ValueError.
ContourPoints sample_beziers_to_polyline(const BezierChain& beziers, int samples_per_curve = 8);

}  // namespace quorvane::production::cutline
