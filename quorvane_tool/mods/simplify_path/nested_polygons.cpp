/*
 * Finds which polygons lie inside another, with two filters that keep the edge tests few. A tree
 * of bounding boxes yields the candidates for an outer polygon, and the outer's edges, sorted into
 * bands by height, leave just the nearby ones to test. A candidate passes when all its vertices
 * are inside and, for each of its edges that meets the outer boundary, the middle of every piece
 * between the meetings is inside too. The edges visited draw on a work budget, which a removal
 * pass shares among all its pairs.
 */
#include "quorvane_tool/mods/simplify_path/nested_polygons.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>

#include <boost/geometry/algorithms/covered_by.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/interruptible.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::simplify_path {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

double coordinate_of(std::string_view text) {
  std::optional<double> v = parse_decimal(text);
  if (!v) throw ValueError("could not convert string to float: " + quote_text(text));
  return *v;
}

// The tests of one removal pass count against its budget (a pass may take
// seconds: an interrupt must not wait for it).
WorkBudget removal_budget() {
  return WorkBudget(kMaxNestedTestWork, "nested-polygon test too costly: polygons too large or too many");
}

// The crossing-parity step of one edge for the point (x, y): the right and
// top edges count as inside.
inline bool flips(double x, double y, const Point& p1, const Point& p2) {
  // The y-range is open below and closed above, so a ray through a shared vertex is not counted
  // for both the edge below and the edge above. A horizontal edge never passes, which keeps the
  // divisor below from being zero. On the unit square, (1, 1) flips once, at the right edge, and
  // is inside; (0, 0.5) flips at both sides and is outside.
  if (!(y > std::min(p1.y, p2.y) && y <= std::max(p1.y, p2.y) && x <= std::max(p1.x, p2.x))) return false;
  const double xinters = ((y - p1.y) * (p2.x - p1.x)) / (p2.y - p1.y) + p1.x;
  return p1.x == p2.x || x <= xinters;
}

// The edges of one polygon sorted into horizontal bands, so that a point or a
// short edge meets only the edges near its height. An edge is listed in every
// band its y-range touches.
class EdgeBands {
 public:
  explicit EdgeBands(const Polygon& poly) : poly_(poly) {
    const std::size_t m = poly.size();
    min_y_ = std::numeric_limits<double>::infinity();
    double max_y = -min_y_;
    for (const Point& p : poly) {
      min_y_ = std::min(min_y_, p.y);
      max_y = std::max(max_y, p.y);
    }
    const double height = max_y - min_y_;
    // Starts at about four edges a band: 400 edges give 100 bands, and 65536 is the ceiling.
    std::size_t bands = std::clamp<std::size_t>(m / 4, 1, 1u << 16);
    // A flat, empty or non-finite outline has no height to divide, so everything goes into one
    // band.
    if (!(height > 0.0) || !std::isfinite(height)) bands = 1;
    // Long edges are listed many times: fewer bands until the lists stay small.
    for (;;) {
      // Both members must be set before span_of is called, since band_of reads them. The zero
      // height of a single band is never divided by.
      band_height_ = bands > 1 ? height / static_cast<double>(bands) : 0.0;
      bands_ = bands;
      std::size_t total = 0;
      for (std::size_t e = 0; e < m; ++e) {
        auto [lo, hi] = span_of(e);
        total += hi - lo + 1;
      }
      // Accepts an average of up to 16 listings per edge; otherwise the halving goes on and ends
      // at one band at the latest.
      if (bands == 1 || total <= 16 * m) break;
      bands /= 2;
    }
    // Counts are stored one place ahead and then summed, so band b owns edges_ from offsets_[b] up
    // to offsets_[b + 1]. Counts of 2, 0 and 3 become offsets 0, 2, 2, 5.
    offsets_.assign(bands_ + 1, 0);
    for (std::size_t e = 0; e < m; ++e) {
      auto [lo, hi] = span_of(e);
      for (std::size_t b = lo; b <= hi; ++b) ++offsets_[b + 1];
    }
    for (std::size_t b = 0; b < bands_; ++b) offsets_[b + 1] += offsets_[b];
    edges_.resize(offsets_.back());
    // A moving copy of the band starts, because offsets_ itself must stay intact for the lookups.
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t e = 0; e < m; ++e) {
      auto [lo, hi] = span_of(e);
      for (std::size_t b = lo; b <= hi; ++b) edges_[fill[b]++] = e;
    }
  }

  // Edges and query points must both be placed by this function: it never decreases as y grows, so
  // a height between an edge's ends falls into a band that lists the edge. Heights beyond the
  // outline are clamped to the first or last band. With min_y_ 0 and bands 2.5 high, y = 6 gives
  // 2.4, band 2.
  std::size_t band_of(double y) const {
    if (bands_ == 1 || !(y > min_y_)) return 0;
    const double k = (y - min_y_) / band_height_;
    if (!(k < static_cast<double>(bands_))) return bands_ - 1;
    return static_cast<std::size_t>(k);
  }

  const Point& start(std::size_t e) const { return poly_[e]; }
  // The last point connects back to the first, so the closing edge needs no repeated point.
  const Point& end(std::size_t e) const { return poly_[(e + 1) % poly_.size()]; }

  // Edge indices listed in bands lo..hi (an edge may come more than once).
  template <class F>
  void for_bands(std::size_t lo, std::size_t hi, WorkBudget& budget, F&& f) const {
    for (std::size_t b = lo; b <= hi; ++b) {
      // Charged before the visit, so a band too costly for the budget is not walked.
      budget.spend(offsets_[b + 1] - offsets_[b]);
      for (std::size_t k = offsets_[b]; k < offsets_[b + 1]; ++k) f(edges_[k]);
    }
  }

  // One band is enough, as it lists every edge whose y-range holds p.y. It lists each of them
  // once, which the parity depends on: a second visit would undo the flip.
  bool contains_point(const Point& p, WorkBudget& budget) const {
    bool inside = false;
    const std::size_t b = band_of(p.y);
    for_bands(b, b, budget, [&](std::size_t e) {
      if (flips(p.x, p.y, start(e), end(e))) inside = !inside;
    });
    return inside;
  }

 private:
  std::pair<std::size_t, std::size_t> span_of(std::size_t e) const {
    const double y0 = start(e).y, y1 = end(e).y;
    return {band_of(std::min(y0, y1)), band_of(std::max(y0, y1))};
  }

  // Held by reference: the polygon must outlive the bands and stay unchanged.
  const Polygon& poly_;
  double min_y_ = 0.0;
  double band_height_ = 0.0;
  std::size_t bands_ = 1;
  std::vector<std::size_t> offsets_;
  std::vector<std::size_t> edges_;
};

// Parameters t in (0, 1) along a-b where it meets segment c-d (crossing,
// touching or overlapping).
void meetings(const Point& a, const Point& b, const Point& c, const Point& d, std::vector<double>& ts) {
  if (std::max(c.x, d.x) < std::min(a.x, b.x) || std::min(c.x, d.x) > std::max(a.x, b.x) ||
      std::max(c.y, d.y) < std::min(a.y, b.y) || std::min(c.y, d.y) > std::max(a.y, b.y)) {
    return;
  }
  const double rx = b.x - a.x, ry = b.y - a.y;
  const double sx = d.x - c.x, sy = d.y - c.y;
  const double qx = c.x - a.x, qy = c.y - a.y;
  const double denom = rx * sy - ry * sx;
  // Solves a + t*r = c + u*s by cross products. For a-b from (0, 0) to (4, 0) and c-d from (1, -1)
  // to (1, 1), denom is 8, t is 0.25 and u is 0.5. The ends of a-b are left out, since the caller
  // adds 0 and 1 itself.
  if (denom != 0.0) {
    const double t = (qx * sy - qy * sx) / denom;
    const double u = (qx * ry - qy * rx) / denom;
    if (t > 0.0 && t < 1.0 && u >= 0.0 && u <= 1.0) ts.push_back(t);
    return;
  }
  if (qx * ry - qy * rx != 0.0) return;  // parallel, apart
  const double rr = rx * rx + ry * ry;
  if (rr == 0.0) return;
  // On a shared line, an overlap starts or stops at c or d, so their projections onto a-b are the
  // split points.
  for (const Point& p : {c, d}) {
    const double t = ((p.x - a.x) * rx + (p.y - a.y) * ry) / rr;
    if (t > 0.0 && t < 1.0) ts.push_back(t);
  }
}

bool contains_with(const EdgeBands& outer, const Polygon& inner, WorkBudget& budget) {
  for (const Point& p : inner) {
    if (!outer.contains_point(p, budget)) return false;
  }
  // Every vertex is inside; an edge can still leave between two of them
  // where the outline is concave. Split each edge where it meets the outer
  // boundary and test the middle of every piece.
  std::vector<double> ts;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const Point& a = inner[i];
    const Point& b = inner[(i + 1) % inner.size()];
    ts.clear();
    outer.for_bands(outer.band_of(std::min(a.y, b.y)), outer.band_of(std::max(a.y, b.y)), budget,
                    [&](std::size_t e) { meetings(a, b, outer.start(e), outer.end(e), ts); });
    // Without a meeting the edge stays on one side of the boundary, and its ends are known to be
    // inside.
    if (ts.empty()) continue;
    ts.push_back(0.0);
    ts.push_back(1.0);
    std::sort(ts.begin(), ts.end());
    for (std::size_t k = 0; k + 1 < ts.size(); ++k) {
      // An edge listed in several bands reports the same meeting repeatedly; the equal neighbours
      // after sorting form no piece.
      if (!(ts[k + 1] > ts[k])) continue;
      // Meetings at 0.25 and 0.75 put the tests at 0.125, 0.5 and 0.875; over the notch of a
      // U-shaped outline, the one at 0.5 falls outside.
      const double t = (ts[k] + ts[k + 1]) / 2.0;
      const Point mid{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
      if (!outer.contains_point(mid, budget)) return false;
    }
  }
  return true;
}

// Needs at least one point; the caller leaves empty polygons out.
BBox box_of(const Polygon& poly) {
  geometry::Box b{poly[0].x, poly[0].y, poly[0].x, poly[0].y};
  for (const Point& p : poly) b = b.grown(p);
  return BBox(BPoint(b.min_x, b.min_y), BPoint(b.max_x, b.max_y));
}

}  // namespace

// Whitespace always ends a piece, so "10,20 30,40" gives two points while "10, 20" is an error.
Polygon parse_polygon_points(std::string_view points_str) {
  Polygon out;
  std::size_t pos = 0;
  while (pos < points_str.size()) {
    while (pos < points_str.size() && is_space(points_str[pos])) ++pos;
    if (pos == points_str.size()) break;
    std::size_t end = pos;
    while (end < points_str.size() && !is_space(points_str[end])) ++end;
    const std::string_view piece = points_str.substr(pos, end - pos);
    pos = end;
    const std::size_t comma = piece.find(',');
    if (comma == std::string_view::npos) throw ValueError("not enough values to unpack (expected 2, got 1)");
    if (piece.find(',', comma + 1) != std::string_view::npos) {
      throw ValueError("too many values to unpack (expected 2)");
    }
    out.push_back({coordinate_of(piece.substr(0, comma)), coordinate_of(piece.substr(comma + 1))});
  }
  return out;
}

bool point_in_polygon_right_top_inside(const Point& point, const Polygon& polygon_points) {
  if (polygon_points.empty()) throw Error("IndexError", "list index out of range");
  const std::size_t n = polygon_points.size();
  bool inside = false;
  for (std::size_t i = 1; i <= n; ++i) {
    if (flips(point.x, point.y, polygon_points[i - 1], polygon_points[i % n])) inside = !inside;
  }
  return inside;
}

bool polygon_contains_polygon(const Polygon& outer, const Polygon& inner) {
  // Tested before the outer, so two empty polygons count as contained instead of raising the
  // error.
  if (inner.empty()) return true;
  if (outer.empty()) throw Error("IndexError", "list index out of range");
  WorkBudget budget = removal_budget();
  return contains_with(EdgeBands(outer), inner, budget);
}

std::vector<std::pair<std::size_t, std::size_t>> find_nested_polygons(const std::vector<Polygon>& polygons) {
  const std::size_t n = polygons.size();
  std::vector<std::pair<std::size_t, std::size_t>> removals;
  if (n < 2) return removals;

  std::vector<std::optional<BBox>> boxes(n);
  std::vector<std::pair<BBox, std::size_t>> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Empty polygons get no box and stay out of the index; they join the candidates through
    // `empties`.
    if (polygons[i].empty()) continue;
    boxes[i] = box_of(polygons[i]);
    entries.emplace_back(*boxes[i], i);
  }
  const bgi::rtree<std::pair<BBox, std::size_t>, bgi::rstar<16>> index(entries.begin(), entries.end());

  std::vector<std::size_t> empties;
  for (std::size_t j = 0; j < n; ++j) {
    if (polygons[j].empty()) empties.push_back(j);
  }
  std::vector<char> removed(n, 0);
  WorkBudget budget = removal_budget();
  std::vector<std::pair<BBox, std::size_t>> found;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    if (removed[i]) continue;
    // Empty polygons count as contained in any polygon; an empty outer
    // contains only them.
    candidates = empties;
    if (!polygons[i].empty()) {
      found.clear();
      // The query also returns polygon i itself, which the loop below skips. An exact copy is
      // returned too but is not removed, because its lowest vertex counts as outside.
      index.query(bgi::covered_by(*boxes[i]), std::back_inserter(found));
      for (const auto& entry : found) candidates.push_back(entry.second);
      // The index returns entries in its own order; sorting makes the removals follow the polygon
      // order.
      std::sort(candidates.begin(), candidates.end());
    }
    // Built at the first candidate that needs it and reused for the rest, so an outer without
    // candidates costs nothing here.
    std::optional<EdgeBands> bands;
    for (std::size_t j : candidates) {
      if (j == i || removed[j]) continue;
      bool inside = true;
      if (!polygons[j].empty()) {
        if (!bands) bands.emplace(polygons[i]);
        inside = contains_with(*bands, polygons[j], budget);
      }
      if (inside) {
        // Takes effect at once, yet an outer can be removed later itself. If polygon 1 holds 0 and
        // 0 holds 2, the result is (2, 0), then (0, 1).
        removed[j] = 1;
        removals.emplace_back(j, i);
      }
    }
  }
  return removals;
}

}  // namespace quorvane::simplify_path
