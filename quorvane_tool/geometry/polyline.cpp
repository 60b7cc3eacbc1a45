/*
 * Thins point lists within a tolerance and measures distance, area and containment. The repeated
 * split of Ramer-Douglas-Peucker runs in rdp_kept on indices; rdp turns those indices back into
 * points, and rdp_by_segments cuts a tagged list into runs and passes each through rdp with its
 * own tolerance. remove_colinear is a single pass, tied to the others only by the shared line
 * distance. The ring and segment measures at the end stand alone.
 */
#include "quorvane_tool/geometry/polyline.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace quorvane::geometry {

namespace {

// The distance of dist_point_to_line with the line's length worked out once,
// for the loops that measure many points against one line.
class LineDistance {
 public:
  LineDistance(const Point& a, const Point& b)
      : a_(a), b_(b), dx_(b.x - a.x), dy_(b.y - a.y), degenerate_(dx_ == 0.0 && dy_ == 0.0),
        length_(degenerate_ ? 0.0 : std::hypot(dx_, dy_)) {}

  // The sum is, up to sign, the cross product of the line's direction with the offset from a, so
  // dividing by the length leaves the perpendicular distance. For a = (0,0), b = (4,0), p = (1,3)
  // it is -12, and 12 / 4 gives 3.
  double operator()(const Point& p) const {
    if (degenerate_) return std::hypot(p.x - a_.x, p.y - a_.y);
    // Term order is fixed so results match bit for bit across builds.
    double num = dy_ * p.x;
    num -= dx_ * p.y;
    num += b_.x * a_.y;
    num -= b_.y * a_.x;
    return std::fabs(num) / length_;
  }

 private:
  // Members initialise in declaration order, and degenerate_ reads dx_ and dy_ while length_ reads
  // all three, so this order must stay.
  Point a_, b_;
  double dx_, dy_;
  bool degenerate_;
  double length_;
};

}  // namespace

double dist_point_to_line(const Point& p, const Point& a, const Point& b) {
  return LineDistance(a, b)(p);
}

std::vector<std::size_t> rdp_kept(const std::vector<Point>& points, double eps,
                                  const std::function<void(std::size_t)>& on_work) {
  const std::size_t n = points.size();
  std::vector<std::size_t> out;
  // Also keeps n - 1 below from wrapping around on an empty list.
  if (n < 3) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  std::vector<char> keep(n, 0);
  keep[0] = keep[n - 1] = 1;
  std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, n - 1}};
  while (!ranges.empty()) {
    auto [first, last] = ranges.back();
    ranges.pop_back();
    if (last - first < 2) continue;
    if (on_work) on_work(last - first - 1);
    std::size_t idx = first;
    double dmax = -1.0;
    const LineDistance line(points[first], points[last]);
    for (std::size_t i = first + 1; i < last; ++i) {
      const double d = line(points[i]);
      if (d > dmax) {
        idx = i;
        dmax = d;
      }
    }
    // idx stays at `first` when no distance compares (all NaN); splitting there
    // would only push the same range again, so that range is done.
    if (dmax > eps && idx > first) {
      keep[idx] = 1;
      // Both halves keep idx as an end. The left half is pushed last and so measured first; that
      // order shows only in the on_work calls, as the kept set does not depend on it.
      ranges.emplace_back(idx, last);
      ranges.emplace_back(first, idx);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) out.push_back(i);
  }
  return out;
}

std::vector<Point> rdp(const std::vector<Point>& points, double eps,
                       const std::function<void(std::size_t)>& on_work) {
  if (points.size() < 3) return points;
  std::vector<Point> out;
  for (std::size_t i : rdp_kept(points, eps, on_work)) out.push_back(points[i]);
  return out;
}

std::vector<Point> remove_colinear(const std::vector<Point>& points, double eps) {
  const std::size_t n = points.size();
  if (n <= 2) return points;
  std::vector<Point> out{points[0]};
  for (std::size_t i = 1; i + 1 < n; ++i) {
    // With (0,0), (1,0), (2,0), (2,1) the second point is dropped, then (2,0) is measured against
    // the line (0,0)-(2,1), lies about 0.89 away and stays.
    if (dist_point_to_line(points[i], out.back(), points[i + 1]) > eps) out.push_back(points[i]);
  }
  out.push_back(points[n - 1]);
  return out;
}

std::vector<TaggedPoint> rdp_by_segments(const std::vector<TaggedPoint>& tagged_pts,
                                          double rdp_eps_line, double rdp_eps_curve) {
  const std::size_t n = tagged_pts.size();
  if (n < 3) return tagged_pts;

  struct Segment {
    std::size_t s, e;
    char tag;
  };
  std::vector<Segment> segments;
  std::size_t seg_start = 0;
  char seg_tag = tagged_pts[0].tag;
  for (std::size_t j = 1; j < n; ++j) {
    if (tagged_pts[j].tag != seg_tag) {
      // Point j ends this run and starts the next, so no gap opens. If only the last point changes
      // tag, its run is that one point, skipped below as already written.
      segments.push_back({seg_start, j, seg_tag});
      seg_start = j;
      seg_tag = tagged_pts[j].tag;
    }
  }
  segments.push_back({seg_start, n - 1, seg_tag});

  std::vector<TaggedPoint> result;
  for (std::size_t si = 0; si < segments.size(); ++si) {
    const Segment& seg = segments[si];
    std::vector<Point> seg_pts;
    seg_pts.reserve(seg.e - seg.s + 1);
    for (std::size_t k = seg.s; k <= seg.e; ++k) seg_pts.push_back({tagged_pts[k].x, tagged_pts[k].y});
    const double eps = seg.tag == 'C' ? rdp_eps_curve : rdp_eps_line;
    std::vector<Point> simplified = seg_pts.size() >= 3 ? rdp(seg_pts, eps) : std::move(seg_pts);
    std::size_t from = 0;
    if (si > 0 && !result.empty() && !simplified.empty()) from = 1;  // shared boundary point
    for (std::size_t k = from; k < simplified.size(); ++k) {
      result.push_back({simplified[k].x, simplified[k].y, seg.tag});
    }
  }
  return result;
}

double area_signed(const std::vector<Point>& poly) {
  double s = 0.0;
  for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
    s += poly[i].x * poly[i + 1].y - poly[i + 1].x * poly[i].y;
  }
  return 0.5 * s;
}

double distance_to_segment(const Point& p, const Point& a, const Point& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // The projection of p as a fraction of the segment; clamping it makes points beyond an end
  // measure to that end.
  double t = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool inside_even_odd(const Point& p, const Ring& ring) {
  bool in = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Point& a = ring[i];
    const Point& b = ring[j];
    // Using the same strict comparison for both ends counts a vertex level with p once where the
    // ring passes through it. It also rules out horizontal edges, so b.y - a.y is not zero in the
    // division.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

}  // namespace quorvane::geometry
