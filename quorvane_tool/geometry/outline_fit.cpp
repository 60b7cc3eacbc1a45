/*
 * Measures how far cut polylines and an outline stray from each other, in both directions. The
 * cuts become segments in one SegmentGrid, which the outline's vertices and edge midpoints query.
 * The outline's edges then fill a second grid for the cut vertices, while RingBands tells which of
 * those lie inside and do not count. Both kinds of index are filled on construction and only read
 * afterwards.
 */
#include "quorvane_tool/geometry/outline_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::geometry {

namespace {

struct Segment {
  Point a, b;
};

double segment_distance(const Point& p, const Segment& s) {
  const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
  const double len2 = dx * dx + dy * dy;
  double t = 0.0;
  // Clamping t keeps the nearest point on the segment: for (0,0)-(10,0) and p at (13,4), t is 1.3,
  // becomes 1, and the distance is 5. A zero-length segment keeps t at 0.
  if (len2 > 0.0) t = std::clamp(((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / len2, 0.0, 1.0);
  return std::hypot(p.x - (s.a.x + t * dx), p.y - (s.a.y + t * dy));
}

// Segments bucketed in a square grid; the nearest one is found by searching
// rings of cells outwards until no closer cell can remain. A sheet part
// holds a few thousand segments and is asked as many times.
class SegmentGrid {
 public:
  explicit SegmentGrid(std::vector<Segment> segments) : segs_(std::move(segments)) {
    box_ = {segs_[0].a.x, segs_[0].a.y, segs_[0].a.x, segs_[0].a.y};
    for (const Segment& s : segs_) box_ = box_.grown(s.a).grown(s.b);
    // The floor of 1e-9 keeps cell_ above zero when all points coincide. For example, 100 segments
    // in a 50 by 20 box give n = 10, cell_ = 5 and an 11 by 5 grid.
    const double extent = std::max({box_.width(), box_.height(), 1e-9});
    const double n = std::max(1.0, std::sqrt(static_cast<double>(segs_.size())));
    cell_ = extent / n;
    nx_ = std::max<long>(1, static_cast<long>(std::ceil(box_.width() / cell_)) + 1);
    ny_ = std::max<long>(1, static_cast<long>(std::ceil(box_.height() / cell_)) + 1);
    cells_.resize(static_cast<std::size_t>(nx_ * ny_));
    for (std::size_t i = 0; i < segs_.size(); ++i) {
      const Segment& s = segs_[i];
      // A segment is listed in every cell of its bounding box; measuring it twice leaves the
      // minimum unchanged.
      const long x0 = col(std::min(s.a.x, s.b.x)), x1 = col(std::max(s.a.x, s.b.x));
      const long y0 = row(std::min(s.a.y, s.b.y)), y1 = row(std::max(s.a.y, s.b.y));
      for (long y = y0; y <= y1; ++y)
        for (long x = x0; x <= x1; ++x) cells_[static_cast<std::size_t>(y * nx_ + x)].push_back(i);
    }
  }

  double nearest(const Point& p) const {
    const long cx = col(p.x), cy = row(p.y);
    double best = std::numeric_limits<double>::infinity();
    const long max_ring = std::max(nx_, ny_) + 1;
    for (long r = 0; r <= max_ring; ++r) {
      // Cells of ring r are at least (r - 1) * cell_ away, even from a point outside the box whose
      // cell was clamped to the border.
      if (static_cast<double>(r - 1) * cell_ >= best) break;
      for (long y = cy - r; y <= cy + r; ++y) {
        if (y < 0 || y >= ny_) continue;
        const bool edge_row = y == cy - r || y == cy + r;
        // Middle rows visit only the ring's left and right columns. At r = 0 the single row is an
        // edge row, so the step is 1 and not 0.
        for (long x = cx - r; x <= cx + r; x += (edge_row ? 1 : 2 * r)) {
          if (x >= 0 && x < nx_) {
            for (std::size_t i : cells_[static_cast<std::size_t>(y * nx_ + x)])
              best = std::min(best, segment_distance(p, segs_[i]));
          }
        }
      }
    }
    return best;
  }

 private:
  long col(double x) const {
    return std::clamp(static_cast<long>(std::floor((x - box_.min_x) / cell_)), 0L, nx_ - 1);
  }
  long row(double y) const {
    return std::clamp(static_cast<long>(std::floor((y - box_.min_y) / cell_)), 0L, ny_ - 1);
  }

  std::vector<Segment> segs_;
  Box box_;
  double cell_ = 1.0;
  long nx_ = 1, ny_ = 1;
  std::vector<std::vector<std::size_t>> cells_;
};

// The ring's edges by horizontal band, for the inside test of many points.
class RingBands {
 public:
  // Keeps a reference, so the ring must outlive this object; it must not be empty.
  explicit RingBands(const std::vector<Point>& ring) : ring_(ring) {
    min_y_ = max_y_ = ring[0].y;
    for (const Point& p : ring) {
      min_y_ = std::min(min_y_, p.y);
      max_y_ = std::max(max_y_, p.y);
    }
    bands_.resize(std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(ring.size()))));
    step_ = std::max((max_y_ - min_y_) / static_cast<double>(bands_.size()), 1e-12);
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const Point& a = ring[i];
      const Point& b = ring[(i + 1) % ring.size()];
      const std::size_t b0 = band(std::min(a.y, b.y)), b1 = band(std::max(a.y, b.y));
      for (std::size_t k = b0; k <= b1; ++k) bands_[k].push_back(i);
    }
  }

  bool inside(const Point& p) const {
    if (p.y < min_y_ || p.y > max_y_) return false;
    bool in = false;
    for (std::size_t i : bands_[band(p.y)]) {
      const Point& a = ring_[i];
      const Point& b = ring_[(i + 1) % ring_.size()];
      // The half-open comparison counts a vertex where the ring passes through once, and skips
      // horizontal edges, so the divisor is never zero.
      if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
  }

 private:
  std::size_t band(double y) const {
    const double k = std::floor((y - min_y_) / step_);
    return static_cast<std::size_t>(std::clamp(k, 0.0, static_cast<double>(bands_.size() - 1)));
  }

  const std::vector<Point>& ring_;
  double min_y_ = 0, max_y_ = 0, step_ = 1;
  std::vector<std::vector<std::size_t>> bands_;
};

}  // namespace

bool inside_ring(const std::vector<Point>& ring, const Point& p) {
  if (ring.size() < 3) return false;
  return RingBands(ring).inside(p);
}

OutlineFit outline_fit(const std::vector<Point>& outline, const std::vector<std::vector<Point>>& cuts) {
  OutlineFit fit;
  std::vector<Segment> cut_segments;
  for (const std::vector<Point>& line : cuts) {
    for (std::size_t i = 0; i + 1 < line.size(); ++i) cut_segments.push_back({line[i], line[i + 1]});
    if (line.size() == 1) cut_segments.push_back({line[0], line[0]});
  }
  // Infinity marks a fit that cannot be measured. Returning here also keeps an empty list from
  // SegmentGrid, which reads its first segment unconditionally.
  if (outline.size() < 3 || cut_segments.empty()) {
    fit.distance = fit.outline_to_cut = std::numeric_limits<double>::infinity();
    return fit;
  }
  const SegmentGrid to_cut(std::move(cut_segments));
  std::vector<Segment> ring_segments;
  ring_segments.reserve(outline.size());
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const Point& a = outline[i];
    const Point& b = outline[(i + 1) % outline.size()];
    ring_segments.push_back({a, b});
    fit.outline_to_cut = std::max(fit.outline_to_cut, to_cut.nearest(a));
    // The midpoint catches a cut that meets both ends of a long edge but bends away between them.
    fit.outline_to_cut = std::max(fit.outline_to_cut, to_cut.nearest({(a.x + b.x) / 2, (a.y + b.y) / 2}));
  }
  const SegmentGrid to_outline(std::move(ring_segments));
  const RingBands bands(outline);
  for (const std::vector<Point>& line : cuts) {
    for (const Point& p : line) {
      const double d = to_outline.nearest(p);
      // For a square from 0 to 10, a cut point at (12,5) counts as 2, while (5,5) is 5 from the
      // edge but inside, so it is skipped.
      if (d <= fit.cut_outside || bands.inside(p)) continue;
      fit.cut_outside = d;
    }
  }
  fit.distance = std::max(fit.outline_to_cut, fit.cut_outside);
  return fit;
}

}  // namespace quorvane::geometry
