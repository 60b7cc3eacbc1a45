#pragma once
// Contour geometry of the cut-line generator: object masks, outline
// resampling and smoothing, closed-path simplification, cubic Bézier fitting
// of a closed outline and its SVG path data.
//
// Everything here is a pure function: arguments are never modified, nothing
// is kept between calls, nothing is printed, and any number of calls may run
// at once on different threads. Coordinates are doubles in the pixel space of
// the image they came from.
//
// Point lists. An outline is a std::vector<cv::Point2d>. It is *closed* when
// its first and last points are exactly equal (a one-point list is closed);
// the last point is then a closing duplicate. Resampling and both smoothings
// work on the list without its closing duplicate as a cyclic ring (the edge
// from the last point back to the first always counts) and add the closing
// copy again when the input had one. "Returns `coords` unchanged" below means
// an equal copy of the argument.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace quorvane::production::cutline {

// Named apart from layered_pdf.hpp's PointList (PDF points), so that one file
// may include both headers.
using ContourPoints = std::vector<cv::Point2d>;

// ---- Object masks ----
// A mask is a new single-channel 8-bit image of the input's size holding only
// 0 (not the object) and 255 (the object). Images come in OpenCV's channel
// order: blue, green, red, alpha.

// The object from the alpha channel: 255 where alpha (Gaussian-blurred with
// `blur_sigma_px` first when that is > 0) is strictly greater than
// `threshold`. nullopt when the image does not have exactly 4 channels; this
// is the only mask function that answers "no mask".
std::optional<cv::Mat> extract_object_mask_alpha(const cv::Mat& img, double threshold = 10,
                                                 double blur_sigma_px = 0.0);

// The object as whatever is farther than `threshold` (Euclidean distance of
// the blue, green and red values, in doubles) from white. A fourth channel is
// ignored. An image that has neither 3 nor 4 channels throws ValueError.
cv::Mat extract_object_mask_color_diff(const cv::Mat& img, double threshold = 25.0);

// The object by GrabCut seeded with the image inset by 3 pixels on every side
// (outside it is definite background, so the mask's outer 3-pixel frame is
// always 0). Needs an 8-bit three-channel image larger than 6 × 6 pixels;
// OpenCV's own error (cv::Exception) reports anything else.
cv::Mat extract_object_mask_grabcut(const cv::Mat& img, int iterations = 7);

// ---- Resampling, smoothing, simplification ----

// Most points that resampling or one smoothing pass may produce: counts come
// from request settings, and a larger outline would only exhaust memory.
inline constexpr std::size_t kMaxContourPoints = std::size_t{1} << 24;

// `num_points` points at equal arc-length spacing around the ring, starting at
// its first point, plus the closing copy when `coords` is closed. A target
// that falls on a vertex is taken at the end of the earlier edge. When the
// first two points are equal the first target gives no point, so one point
// fewer comes out. An outline of zero length comes back unchanged. An empty
// `coords` or a `num_points` below 1 or above kMaxContourPoints throws
// ValueError.
ContourPoints resample_polygon_uniform(const ContourPoints& coords, int num_points = 300);

// `iterations` passes of Chaikin corner cutting: each pass replaces every
// edge of the ring (the closing edge included) by its points at one quarter
// and three quarters, so m points become 2m, plus the closing copy when the
// input is closed. With 0 iterations `coords` comes back unchanged (even an
// empty one). A negative count, or an empty or one-point `coords` with a
// positive count, throws ValueError, and so does a pass that would make more
// than kMaxContourPoints points.
ContourPoints chaikin_smoothing(const ContourPoints& coords, int iterations = 2);

// GEOS's topology-preserving Douglas-Peucker simplification of the polygon
// whose shell is `coords` (closed first when it is not). An invalid outline is
// repaired by a zero-width buffer first, and of a multipolygon the part of
// largest area is kept (the first of equal ones). Returns the closed exterior
// ring of the result; holes are dropped. Returns `coords` unchanged when
// `tolerance_px` <= 0, when `coords` has fewer than 4 points (the closing
// duplicate counted), when the result is empty, and on every failure: this
// function never throws for geometric reasons.
ContourPoints simplify_closed_path(const ContourPoints& coords, double tolerance_px);

// `iterations` passes that move every point `alpha` of the way towards the
// mean of its 2 × `window` cyclic neighbours (itself excluded), all points at
// once from the previous pass. Same length as `coords` (closing copy kept).
// Returns `coords` unchanged when `iterations` <= 0, `alpha` <= 0 or `coords`
// has fewer than 4 points. A `window` below 1 throws ValueError.
ContourPoints laplacian_smoothing(const ContourPoints& coords, int iterations = 5, double alpha = 0.5,
                              int window = 1);

// ---- Cubic Béziers ----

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
