/*
 * Offsets a ring vertex by vertex: the winding sets the sign of the move, and each corner's two
 * unit edge directions give its bisector and miter factor. Every new point is computed from the
 * input ring, so earlier moves do not affect later ones.
 */
#include "quorvane_tool/geometry/polygon_offset.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvane::geometry {

namespace {

constexpr double kTiny = 1e-10;
constexpr double kMiterCap = 3.0;

// Unit direction of (vx, vy), or zero for an edge of no length.
void normalise_edge(double& vx, double& vy) {
  const double len = std::hypot(vx, vy);
  if (len > kTiny) {
    vx /= len;
    vy /= len;
  } else {
    vx = 0.0;
    vy = 0.0;
  }
}

}  // namespace

Ring offset_polygon(const Ring& poly, double offset_dist) {
  if (poly.size() < 3 || std::fabs(offset_dist) < kTiny) return poly;
  const bool is_closed = poly.front() == poly.back();
  const std::size_t n = is_closed ? poly.size() - 1 : poly.size();
  if (n < 3) return poly;

  double area;
  if (is_closed) {
    area = area_signed(poly);
  } else {
    Ring closed = poly;
    closed.push_back(poly.front());
    area = area_signed(closed);
  }
  const bool is_ccw = area > 0.0;
  // The normals below point left of travel, which is inward on a counter-clockwise ring, hence the
  // sign flip. On the counter-clockwise square from 0 to 10 with distance 1, corner (10,0) has a
  // miter of about 1.414 and moves to (11,-1).
  const double actual_offset = is_ccw ? -offset_dist : offset_dist;

  Ring offset_points;
  offset_points.reserve(poly.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Point& prev = poly[(i + n - 1) % n];
    const Point& curr = poly[i];
    const Point& next_pt = poly[(i + 1) % n];

    double v1x = curr.x - prev.x, v1y = curr.y - prev.y;
    normalise_edge(v1x, v1y);
    double v2x = next_pt.x - curr.x, v2y = next_pt.y - curr.y;
    normalise_edge(v2x, v2y);

    const double n1x = -v1y, n1y = v1x;
    const double n2x = -v2y, n2y = v2x;
    double nx = (n1x + n2x) / 2.0, ny = (n1y + n2y) / 2.0;
    const double nlen = std::hypot(nx, ny);
    // When the path doubles back, the two normals cancel and leave no bisector, so the incoming
    // edge's normal is used, with the miter at its cap.
    if (nlen > kTiny) {
      nx /= nlen;
      ny /= nlen;
    } else {
      nx = n1x;
      ny = n1y;
    }

    const double dot = v1x * v2x + v1y * v2y;
    double miter_scale = 1.0;
    if (!(dot >= 0.999)) {
      const double sin_half = std::sqrt(std::max(0.0, (1.0 + dot) / 2.0));
      miter_scale = sin_half > 0.2 ? std::min(1.0 / sin_half, kMiterCap) : kMiterCap;
    }
    const double new_x = curr.x + ((nx * actual_offset) * miter_scale);
    const double new_y = curr.y + ((ny * actual_offset) * miter_scale);
    offset_points.push_back({new_x, new_y});
  }
  if (is_closed) offset_points.push_back(offset_points.front());
  return offset_points;
}

}  // namespace quorvane::geometry
