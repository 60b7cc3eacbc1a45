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

#include "quorvane_tool/production/cutline/contour_bezier.hpp"
#include "quorvane_tool/production/cutline/contour_mask.hpp"
#include "quorvane_tool/production/cutline/contour_points.hpp"

namespace quorvane::production::cutline {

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

}  // namespace quorvane::production::cutline
