// Outline resampling, smoothing and closed-path simplification.

#include "quorvane_tool/production/cutline/contour.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/geometry/geos_raii.hpp"

namespace quorvane::production::cutline {

namespace {

bool same_point(const cv::Point2d& a, const cv::Point2d& b) { return a.x == b.x && a.y == b.y; }

bool is_closed(const ContourPoints& coords) { return !coords.empty() && same_point(coords.front(), coords.back()); }

// The ring without its closing duplicate.
ContourPoints working_list(const ContourPoints& coords, bool closed) {
  return closed ? ContourPoints(coords.begin(), coords.end() - 1) : coords;
}

ContourPoints simplify_with_geos(const ContourPoints& coords, double tolerance_px) {
  geos::Context& ctx = geos::thread_context();
  std::vector<geometry::Point> shell = geos::to_xy(coords);
  // A polygon shell must end where it starts, so an open outline gets its first point again.
  if (!is_closed(coords)) shell.push_back(shell.front());

  geos::Geometry poly = geos::make_polygon(ctx, shell);
  // The zero-width buffer can break a self-crossing outline into several polygons, which is why
  // the result type is examined below.
  if (!geos::is_valid(ctx, poly.get())) poly = geos::buffer(ctx, poly.get(), 0.0);

  geos::Geometry simplified = geos::simplify_preserve_topology(ctx, poly.get(), tolerance_px);
  if (geos::is_empty(ctx, simplified.get())) return coords;

  // A non-owning pointer into `simplified`, which has to stay alive until the coordinates have
  // been read out.
  const GEOSGeometry* part = simplified.get();
  const int type = geos::type_id(ctx, part);
  if (type != GEOS_POLYGON) {
    // Only collections have parts to choose from; anything else cannot give a ring.
    if (type != GEOS_MULTIPOLYGON && type != GEOS_GEOMETRYCOLLECTION) return coords;
    part = geos::largest_part(ctx, part);
    if (!part) return coords;
  }
  return geos::from_xy<cv::Point2d>(geos::coords_of(ctx, geos::exterior_ring(ctx, part)));
}

}  // namespace

// Walks the ring once with a cursor over its edges, since the targets only grow, and interpolates
// on the edge each target falls on. For a closed square of side 1 and num_points 8 the step is 4 /
// 8 = 0.5: target 0.5 is the middle of the first edge, and target 1.0 is that edge's end at t = 1.
ContourPoints resample_polygon_uniform(const ContourPoints& coords, int num_points) {
  if (coords.empty()) throw ValueError("resample_polygon_uniform: the point list is empty");
  // The test for values below 1 comes first, so a negative number never reaches the unsigned cast.
  if (num_points < 1 || static_cast<std::size_t>(num_points) > kMaxContourPoints) {
    throw ValueError("resample_polygon_uniform: num_points must be from 1 to " + std::to_string(kMaxContourPoints) +
                     ", got " + std::to_string(num_points));
  }
  const bool closed = is_closed(coords);
  const ContourPoints work = working_list(coords, closed);
  const std::size_t n = work.size();

  std::vector<double> segments(n);
  double total_length = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const cv::Point2d& a = work[i];
    const cv::Point2d& b = work[(i + 1) % n];
    const double dx = b.x - a.x, dy = b.y - a.y;
    segments[i] = std::sqrt(dx * dx + dy * dy);
    total_length += segments[i];
  }
  // Also catches a one-point list: it counts as closed, so `work` is empty and segments[0] below
  // would not exist.
  if (total_length == 0.0) return coords;

  const double step = total_length / num_points;
  ContourPoints out;
  out.reserve(static_cast<std::size_t>(num_points) + 1);
  double accumulated = 0.0;
  std::size_t seg_idx = 0;
  for (int i = 0; i < num_points; ++i) {
    const double target = i * step;
    // Stays on the last edge even if rounding put a target past the total.
    while (seg_idx + 1 < n && accumulated + segments[seg_idx] < target) {
      accumulated += segments[seg_idx];
      ++seg_idx;
    }
    // Distance still to go along the current edge; `accumulated` holds the length of the edges
    // before it.
    const double remaining = target - accumulated;
    // An edge without length would divide by zero, so a target that lands on one yields no point.
    if (segments[seg_idx] > 0) {
      // The clamp keeps a rounding excess from placing the point beyond the edge's end.
      const double t = std::min(1.0, std::max(0.0, remaining / segments[seg_idx]));
      const cv::Point2d& p0 = work[seg_idx];
      const cv::Point2d& p1 = work[(seg_idx + 1) % n];
      out.emplace_back(p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y));
    }
  }
  if (closed && !out.empty()) out.push_back(out.front());
  return out;
}

// Each pass builds a new list from the previous one. The edge from (0,0) to (4,0) gives (1,0) and
// (3,0), so the original corners disappear and the outline shrinks slightly inwards at convex
// ones.
ContourPoints chaikin_smoothing(const ContourPoints& coords, int iterations) {
  if (iterations < 0) {
    throw ValueError("chaikin_smoothing: iterations must not be negative, got " + std::to_string(iterations));
  }
  ContourPoints current = coords;
  for (int pass = 0; pass < iterations; ++pass) {
    if (current.empty()) throw ValueError("chaikin_smoothing: the point list is empty");
    const bool closed = is_closed(current);
    const std::size_t m = closed ? current.size() - 1 : current.size();
    if (m == 0) throw ValueError("chaikin_smoothing: a single point cannot be smoothed");
    // A pass yields 2m points plus a possible closing copy. With the limit of 2^24 the largest m
    // is 8388607, which makes at most 16777215 points.
    if (m > (kMaxContourPoints - 1) / 2) {
      throw ValueError("chaikin_smoothing: a pass over " + std::to_string(m) + " points would make more than " +
                       std::to_string(kMaxContourPoints));
    }
    ContourPoints next;
    next.reserve(2 * m + 1);
    for (std::size_t i = 0; i < m; ++i) {
      const cv::Point2d& p0 = current[i];
      const cv::Point2d& p1 = current[(i + 1) % m];
      next.emplace_back(p0.x * 0.75 + p1.x * 0.25, p0.y * 0.75 + p1.y * 0.25);
      next.emplace_back(p0.x * 0.25 + p1.x * 0.75, p0.y * 0.25 + p1.y * 0.75);
    }
    // Copied from the new first point, because the old one has been cut away.
    if (closed) next.push_back(next.front());
    current = std::move(next);
  }
  return current;
}

ContourPoints simplify_closed_path(const ContourPoints& coords, double tolerance_px) {
  // Written as a negation so that a NaN tolerance also returns the outline unchanged.
  if (!(tolerance_px > 0) || coords.size() < 4) return coords;
  try {
    return simplify_with_geos(coords, tolerance_px);
  } catch (const std::exception&) {
    // Any failure of the simplification keeps the outline as it was.
    return coords;
  }
}

ContourPoints laplacian_smoothing(const ContourPoints& coords, int iterations, double alpha, int window) {
  // These returns come before the window check, so a bad window goes unreported when there is
  // nothing to smooth.
  if (iterations <= 0 || coords.size() < 4 || alpha <= 0) return coords;
  if (window < 1) throw ValueError("laplacian_smoothing: window must be at least 1, got " + std::to_string(window));
  const bool closed = is_closed(coords);
  ContourPoints pts = working_list(coords, closed);
  const std::size_t n = pts.size();
  const double count = 2.0 * window;
  ContourPoints next(n);
  for (int pass = 0; pass < iterations; ++pass) {
    for (std::size_t i = 0; i < n; ++i) {
      cv::Point2d avg(0.0, 0.0);
      for (int k = 1; k <= window; ++k) {
        // Reducing k first and adding n before subtracting keeps the unsigned index from wrapping
        // below zero: with n = 5, i = 0 and off = 2 the neighbours are 3 and 2.
        const std::size_t off = static_cast<std::size_t>(k) % n;
        avg += pts[(i + n - off) % n] + pts[(i + off) % n];
      }
      avg.x /= count;
      avg.y /= count;
      // With alpha 0.5 and window 1, a point at y = 4 between two neighbours at y = 0 moves to y =
      // 2.
      next[i] = cv::Point2d((1 - alpha) * pts[i].x + alpha * avg.x, (1 - alpha) * pts[i].y + alpha * avg.y);
    }
    // Results go to a second buffer so that a pass never reads a point it has already moved. The
    // swapped-out buffer is overwritten in full by the next pass.
    std::swap(pts, next);
  }
  if (closed) pts.push_back(pts.front());
  return pts;
}

}  // namespace quorvane::production::cutline
