/*
 * Turns path data text into closed, rounded polygon rings in two stages. The shared reader first
 * drives a collector that gathers each subpath as points tagged 'L' or 'C', flattening cubics as
 * they arrive. The gathered subpaths are then thinned, closed, simplified, cleared of colinear
 * points and rounded. The tags must survive until the simplification, which takes one tolerance
 * for straight runs and one for curve runs. A collector holds the state of one path and gives it
 * up in finish().
 */
#include "quorvane_tool/mods/convert_pdf_svg_flatten/path_data.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::convert_pdf_svg_flatten {

namespace {

void require_finite(const Point& p) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
    throw ValueError("path coordinate is not finite");
  }
}

// Halves the curve at its middle (de Casteljau) until a piece is flat. Only end points are pushed,
// so neighbouring pieces share no duplicate, and the left half must go first to keep the points in
// curve order. With (0,0), (0,1), (1,1), (1,0) and tol 0.1 both distances are 1, so the curve
// splits at (0.5, 0.75).
void flatten_piece(const Point& p0, const Point& p1, const Point& p2, const Point& p3, double tol,
                   int depth, std::vector<Point>& out) {
  const double d1 = geometry::dist_point_to_line(p1, p0, p3);
  const double d2 = geometry::dist_point_to_line(p2, p0, p3);
  if (std::max(d1, d2) <= tol || depth >= kMaxFlattenDepth) {
    out.push_back(p3);
    return;
  }
  const Point p01 = mid(p0, p1);
  const Point p12 = mid(p1, p2);
  const Point p23 = mid(p2, p3);
  const Point p012 = mid(p01, p12);
  const Point p123 = mid(p12, p23);
  const Point p0123 = mid(p012, p123);
  flatten_piece(p0, p01, p012, p0123, tol, depth + 1, out);
  flatten_piece(p0123, p123, p23, p3, tol, depth + 1, out);
}

// The rings of the parsed subpaths.
std::vector<Ring> clean_subpaths(const std::vector<std::vector<geometry::TaggedPoint>>& subs, double rdp_eps,
                                 double min_seg, std::int64_t decimals, double rdp_eps_curve) {
  std::vector<Ring> out;
  // The floor makes exact repeats drop out even when min_seg is zero or negative.
  const double min_dist = std::max(1e-12, min_seg);
  for (const auto& sp : subs) {
    if (sp.size() < 2) continue;
    std::vector<geometry::TaggedPoint> cleaned{sp.front()};
    for (std::size_t k = 1; k < sp.size(); ++k) {
      // Distance is measured from the last kept point, so short steps add up: with min_seg 0.03,
      // points at 0, 0.02 and 0.04 keep 0 and 0.04.
      const geometry::TaggedPoint& last = cleaned.back();
      if (std::hypot(sp[k].x - last.x, sp[k].y - last.y) > min_dist) cleaned.push_back(sp[k]);
    }
    if (cleaned.size() < 2) continue;
    // Thinning may have dropped the closing point, so the ring is closed again here.
    if (cleaned.front().x != cleaned.back().x || cleaned.front().y != cleaned.back().y) {
      cleaned.push_back(cleaned.front());
    }
    std::vector<geometry::TaggedPoint> simp = geometry::rdp_by_segments(cleaned, rdp_eps, rdp_eps_curve);
    if (simp.front().x != simp.back().x || simp.front().y != simp.back().y) {
      simp.push_back(simp.front());
    }
    Ring simp_xy;
    simp_xy.reserve(simp.size());
    for (const geometry::TaggedPoint& p : simp) simp_xy.push_back({p.x, p.y});
    Ring ring = geometry::remove_colinear(simp_xy);
    for (Point& p : ring) {
      p.x = round_half_even(p.x, decimals);
      p.y = round_half_even(p.y, decimals);
    }
    // The count includes the closing point.
    if (ring.size() >= 3) out.push_back(std::move(ring));
  }
  return out;
}

// The subpaths of the reader's commands: points tagged by the command that
// made them, cubics flattened within the point budget.
class SubpathCollector : public geometry::PathSink {
 public:
  explicit SubpathCollector(double tol_flat) : tol_flat_(tol_flat) {}

  void move_to(Point p) override {
    // A subpath that was never closed with Z is still kept.
    if (!pts_.empty()) subs_.push_back(std::move(pts_));
    curr_ = p;
    start_ = curr_;
    pts_ = {{p.x, p.y, 'L'}};
  }
  void line_to(Point p) override {
    curr_ = p;
    pts_.push_back({p.x, p.y, 'L'});
  }
  void quad_to(Point, Point) override {}  // not in the lenient syntax
  void arc_to(double, double, double, bool, bool, Point) override {}
  void cubic_to(Point c1, Point c2, Point p) override {
    const std::vector<Point> seg = flatten_cubic(curr_, c1, c2, p, tol_flat_);
    flattened_ += seg.size();
    // The count runs over all subpaths of the path. Cubics at full depth give 65536 points each,
    // so 64 of them just fit and the next one fails.
    if (flattened_ > kMaxFlattenedPoints) {
      throw ValueError("path flattens to more than " + std::to_string(kMaxFlattenedPoints) + " points");
    }
    for (const Point& q : seg) pts_.push_back({q.x, q.y, 'C'});
    curr_ = p;
  }
  void close_path() override {
    if (!pts_.empty()) {
      if (pts_.front().x != pts_.back().x || pts_.front().y != pts_.back().y) pts_.push_back(pts_.front());
      subs_.push_back(std::move(pts_));
      pts_.clear();
    }
    // After a close the current point is the subpath's start, from which a following relative
    // command or cubic continues.
    curr_ = start_.value_or(Point{0.0, 0.0});
  }

  std::vector<std::vector<geometry::TaggedPoint>> finish() {
    if (!pts_.empty()) subs_.push_back(std::move(pts_));
    return std::move(subs_);
  }

 private:
  double tol_flat_;
  Point curr_{0.0, 0.0};
  std::optional<Point> start_;
  std::vector<geometry::TaggedPoint> pts_;
  std::vector<std::vector<geometry::TaggedPoint>> subs_;
  std::size_t flattened_ = 0;  // points made by cubics so far
};

}  // namespace

Point mid(const Point& a, const Point& b) { return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }

std::vector<Point> flatten_cubic(const Point& p0, const Point& p1, const Point& p2, const Point& p3,
                                 double tol) {
  // Written as a negation so that NaN is refused too. A path without cubics never gets here,
  // whatever its tolerance.
  if (!(tol > 0.0)) throw ValueError("flattening tolerance must be a positive number");
  for (const Point* p : {&p0, &p1, &p2, &p3}) require_finite(*p);
  std::vector<Point> out;
  flatten_piece(p0, p1, p2, p3, tol, 0, out);
  // Finite input can still overflow in mid(), where the two coordinates are added before halving.
  for (const Point& p : out) require_finite(p);
  return out;
}

std::vector<Ring> parse_path_to_polys(std::string_view d, double tol_flat, double rdp_eps,
                                      double min_seg, std::int64_t decimals,
                                      std::optional<double> rdp_eps_curve) {
  SubpathCollector sink(tol_flat);
  geometry::read_path_data(d, geometry::PathSyntax::lenient_mlcz, sink);
  return clean_subpaths(sink.finish(), rdp_eps, min_seg, decimals, rdp_eps_curve.value_or(rdp_eps));
}

}  // namespace quorvane::convert_pdf_svg_flatten
