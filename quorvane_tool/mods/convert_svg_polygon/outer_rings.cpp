// The outer rings of a path: its subpaths that lie inside an even number of
// the others (an R-tree of their boxes finds the candidates).

#include "quorvane_tool/mods/convert_svg_polygon/outer_rings.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include <boost/geometry/algorithms/covered_by.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/interruptible.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "quorvane_tool/geometry/polyline.hpp"

namespace quorvane::convert_svg_polygon {

namespace {

using geometry::Box;
using geometry::distance_to_segment;
using geometry::inside_even_odd;

bool covers(const Box& outer, const Box& inner) {
  return inner.min_x >= outer.min_x && inner.max_x <= outer.max_x && inner.min_y >= outer.min_y &&
         inner.max_y <= outer.max_y;
}

// The box of a ring with at least one point.
Box box_of(const Ring& r) {
  Box b{r.front().x, r.front().y, r.front().x, r.front().y};
  for (const Point& p : r) b = b.grown(p);
  return b;
}

// Point-edge tests the nesting of one path's subpaths may spend: a path of
// many nested subpaths must not hold the daemon for minutes.
constexpr std::size_t kMaxRingTestWork = 1'000'000'000;

// `p` on an edge of the (implicitly closed) ring, within `eps`.
bool on_edge(const Point& p, const Ring& ring, double eps) {
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    if (distance_to_segment(p, ring[j], ring[i]) <= eps) return true;
  }
  return false;
}

// `inner` lies inside `outer`: judged at the first vertex of `inner` that is
// off the edges of `outer`, so rings that touch are still told apart. Rings
// that share every vertex count as not nested.
bool ring_inside(const Ring& inner, const Box& inner_box, const Ring& outer, const Box& outer_box, WorkBudget& work) {
  if (!covers(outer_box, inner_box)) return false;
  const double extent = std::max({std::fabs(outer_box.min_x), std::fabs(outer_box.max_x),
                                  std::fabs(outer_box.min_y), std::fabs(outer_box.max_y), 1.0});
  const double eps = extent * 1e-12;
  for (const Point& p : inner) {
    work.spend(outer.size());
    if (!on_edge(p, outer, eps)) {
      work.spend(outer.size());
      return inside_even_odd(p, outer);
    }
  }
  return false;
}

}  // namespace

std::vector<Ring> outer_rings(std::vector<Ring> rings) {
  if (rings.size() < 2) return rings;
  namespace bg = boost::geometry;
  namespace bgi = boost::geometry::index;
  using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
  using BBox = bg::model::box<BPoint>;
  std::vector<Box> boxes;
  boxes.reserve(rings.size());
  std::vector<std::pair<BBox, std::size_t>> entries;
  entries.reserve(rings.size());
  for (std::size_t i = 0; i < rings.size(); ++i) {
    boxes.push_back(box_of(rings[i]));
    entries.emplace_back(BBox(BPoint(boxes[i].min_x, boxes[i].min_y), BPoint(boxes[i].max_x, boxes[i].max_y)), i);
  }
  // Only rings whose box covers a ring's box can hold it.
  const bgi::rtree<std::pair<BBox, std::size_t>, bgi::rstar<16>> index(entries.begin(), entries.end());
  WorkBudget work(kMaxRingTestWork, "path has too many nested subpaths to sort out");
  std::vector<bool> outer(rings.size());
  std::vector<std::pair<BBox, std::size_t>> found;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    check_interrupt();
    found.clear();
    index.query(bgi::covers(entries[i].first), std::back_inserter(found));
    work.spend(found.size());
    std::size_t depth = 0;
    for (const auto& [box, j] : found) {
      if (i != j && ring_inside(rings[i], boxes[i], rings[j], boxes[j], work)) ++depth;
    }
    outer[i] = depth % 2 == 0;
  }
  std::vector<Ring> out;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    if (outer[i]) out.push_back(std::move(rings[i]));
  }
  return out;
}

}  // namespace quorvane::convert_svg_polygon
