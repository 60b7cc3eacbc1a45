#include "quorvane_tool/geometry/outward_thinning.hpp"

#include <algorithm>
#include <cmath>

#include "quorvane_tool/geometry/clipper_offset.hpp"

namespace quorvane::geometry {

namespace {

// Twice the signed area, closing edge included.
double twice_area(const Ring& r) {
  double s = 0.0;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) s += r[j].x * r[i].y - r[i].x * r[j].y;
  return s;
}

double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }
double cross(const Point& a, const Point& b) { return a.x * b.y - a.y * b.x; }
Point operator+(const Point& a, const Point& b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y}; }
Point scaled(const Point& a, double k) { return {a.x * k, a.y * k}; }

struct Edge {
  Point dir;      // unit
  Point outward;  // unit
  double push = 0.0;
};

// The ring grown as a whole by the largest slack: sound
// where the edge construction is not (a ring that crosses itself).
Ring grown_whole(const Ring& ring, const OutwardThinning& s, double side) {
  double grow = 0.0;
  for (double v : s.slack) grow = std::max(grow, v);
  if (!(grow > 0.0)) return ring;
  MiterOffsetResult r = offset_ring_miter(ring, grow);
  if (r.pieces.empty()) return ring;
  Ring out = std::move(r.pieces.front());
  if (out.size() >= 3 && twice_area(out) * side < 0.0) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

Ring thin_ring_outward(const Ring& input, const OutwardThinning& s) {
  const bool closed = input.size() > 1 && input.front() == input.back();
  // The ring with its start repeated at the end, as the thinning walks it.
  Ring around = input;
  if (!closed && !around.empty()) around.push_back(around.front());
  if (around.size() < 4) return input;
  const std::size_t n = around.size() - 1;
  const Ring& ring = around;  // ring[n] is ring[0]
  const double area = twice_area(around);
  if (!(std::fabs(area) > 0.0)) return input;
  const double side = area > 0.0 ? 1.0 : -1.0;
  auto finish = [&](Ring out) {
    if (closed && !out.empty()) out.push_back(out.front());
    return out;
  };

  std::vector<std::size_t> kept = rdp_kept(around, s.epsilon, s.on_work);
  kept.back() = n;  // the repeated start
  const std::size_t m = kept.size() - 1;
  if (m < 3) return finish(grown_whole(Ring(ring.begin(), ring.end() - 1), s, side));

  auto slack_of = [&](std::size_t i) { return i < s.slack.size() ? s.slack[i] : 0.0; };
  std::vector<Edge> edges(m);
  for (std::size_t j = 0; j < m; ++j) {
    const Point a = ring[kept[j]];
    const Point b = ring[kept[j + 1] % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (!(len > 0.0)) return finish(grown_whole(Ring(ring.begin(), ring.end() - 1), s, side));
    Edge& e = edges[j];
    e.dir = scaled(b - a, 1.0 / len);
    e.outward = side > 0.0 ? Point{e.dir.y, -e.dir.x} : Point{-e.dir.y, e.dir.x};
    double beyond = 0.0;
    double slack = slack_of(kept[j]);
    for (std::size_t i = kept[j] + 1; i < kept[j + 1]; ++i) {
      beyond = std::max(beyond, dot(ring[i] - a, e.outward));
      slack = std::max(slack, slack_of(i));
    }
    e.push = beyond + slack;
  }

  Ring out;
  out.reserve(m + m / 4 + 4);
  for (std::size_t j = 0; j < m; ++j) {
    const Point b = ring[kept[j]];
    const Edge& in = edges[(j + m - 1) % m];
    const Edge& next = edges[j];
    const Point end_in = b + scaled(in.outward, in.push);
    const Point start_next = b + scaled(next.outward, next.push);
    const double turn = cross(in.dir, next.dir);
    const double most = std::max(in.push, next.push);
    if (std::fabs(turn) < 1e-9) {
      out.push_back(end_in);
      if (!(end_in == start_next)) out.push_back(start_next);
      continue;
    }
    const Point meet = end_in + scaled(in.dir, cross(start_next - end_in, next.dir) / turn);
    const Point to_meet = meet - b;
    const double reach2 = dot(to_meet, to_meet);
    if (turn * side > 0.0) {
      // A convex corner: the crossing holds both edges' points only when
      // none of them lies beyond the other edge's moved line.
      bool holds = reach2 <= (2.0 * most + 1e-12) * (2.0 * most + 1e-12);
      const std::size_t before = kept[(j + m - 1) % m];
      for (std::size_t i = before; holds && i != kept[j]; i = (i + 1) % n) {
        holds = dot(ring[i] - b, next.outward) + slack_of(i) <= next.push + 1e-12;
      }
      for (std::size_t i = kept[j] + 1; holds && i <= kept[j + 1]; ++i) {
        holds = dot(ring[i % n] - b, in.outward) + slack_of(i % n) <= in.push + 1e-12;
      }
      if (holds) {
        out.push_back(meet);
      } else {
        out.push_back(end_in);
        out.push_back(start_next);
      }
    } else if (reach2 <= (4.0 * most + 1e-12) * (4.0 * most + 1e-12)) {
      out.push_back(meet);
    } else {
      // A hairpin: back to the kept vertex between the two bands.
      out.push_back(end_in);
      out.push_back(b);
      out.push_back(start_next);
    }
  }
  // A ring that holds the input has no less area and the same winding; a
  // construction that folded over itself is replaced.
  const double got = twice_area(out);
  if (!(got * side >= std::fabs(area) * (1.0 - 1e-9))) {
    return finish(grown_whole(Ring(ring.begin(), ring.end() - 1), s, side));
  }
  return finish(std::move(out));
}

}  // namespace quorvane::geometry
