#include "quorvane_tool/geometry/outward_thinning.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <optional>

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
  MiterOffsetResult r;
  try {
    r = offset_ring_miter(ring, grow);
  } catch (const std::exception&) {
    return ring;  // beyond Clipper's integers: the ring itself still holds itself
  }
  if (r.pieces.empty()) return ring;
  Ring out = std::move(r.pieces.front());
  if (out.size() >= 3 && twice_area(out) * side < 0.0) std::reverse(out.begin(), out.end());
  return out;
}

// Which points of `points` lie outside `ring` (closing edge implied) by
// more than `tol`: even-odd inside, or within `tol` of an edge. The ring's
// edges are sorted into horizontal strips so that a point meets only the
// edges of its own strip.
class Containment {
 public:
  Containment(const Ring& ring, double tol) : ring_(ring), tol_(tol) {
    const std::size_t m = ring.size();
    double lo = ring.front().y, hi = lo;
    for (const Point& p : ring) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
    y0_ = lo - tol;
    const double span = (hi + tol) - y0_;
    // Fewer strips where tall edges would fill many of them (a comb of
    // spikes): the strips hold at most a few entries per edge.
    const std::size_t most_entries = 16 * m + 65536;
    for (strips_ = std::clamp<std::size_t>(m / 2, 1, 4096);; strips_ /= 2) {
      height_ = span > 0.0 && std::isfinite(span) ? span / static_cast<double>(strips_) : 0.0;
      if (!(height_ > 0.0)) strips_ = 1;
      if (strips_ == 1 || entries(ring, tol) <= most_entries) break;
    }
    edges_.assign(strips_, {});
    for (std::size_t i = 0, j = m - 1; i < m; j = i++) {
      const double a = std::min(ring[i].y, ring[j].y) - tol, b = std::max(ring[i].y, ring[j].y) + tol;
      for (std::size_t k = strip(a), last = strip(b); k <= last; ++k) edges_[k].push_back(j);
    }
  }

  // How many edges a point at height `y` is tested against.
  std::size_t edges_near(double y) const { return edges_[strip(y)].size(); }

  bool holds(const Point& p) const {
    if (!(p.y >= y0_ && p.y <= y0_ + height_ * static_cast<double>(strips_)) && strips_ > 1) return false;
    const std::vector<std::size_t>& here = edges_[strip(p.y)];
    bool in = false;
    for (std::size_t j : here) {
      const Point& a = ring_[(j + 1) % ring_.size()];
      const Point& b = ring_[j];
      if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    if (in) return true;
    // On an edge: every edge within `tol` of the point is in its strip.
    for (std::size_t j : here) {
      if (distance_to_segment(p, ring_[(j + 1) % ring_.size()], ring_[j]) <= tol_) return true;
    }
    return false;
  }

 private:
  // How many strip entries the ring's edges would take.
  std::size_t entries(const Ring& ring, double tol) const {
    std::size_t total = 0;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
      const double a = std::min(ring[i].y, ring[j].y) - tol, b = std::max(ring[i].y, ring[j].y) + tol;
      total += strip(b) - strip(a) + 1;
    }
    return total;
  }

  std::size_t strip(double y) const {
    if (strips_ == 1 || !(y > y0_)) return 0;
    const double k = (y - y0_) / height_;
    return k >= static_cast<double>(strips_ - 1) ? strips_ - 1 : static_cast<std::size_t>(k);
  }

  const Ring& ring_;
  double tol_;
  double y0_ = 0.0;
  double height_ = 0.0;
  std::size_t strips_ = 1;
  std::vector<std::vector<std::size_t>> edges_;  // per strip, the edges (from vertex j to j + 1) it meets
};

// Edge tests one containment check may spend: a ring no strip layout makes
// cheap (spikes across its whole height) is checked no further, and kept
// as it is.
constexpr std::size_t kCheckWork = std::size_t{100'000'000};

// The indices of the ring's points (ring[0..n)) that `out` leaves outside;
// none when the check would pass kCheckWork.
std::optional<std::vector<std::size_t>> points_left_out(const Ring& out, const Ring& ring, std::size_t n, double tol) {
  std::vector<std::size_t> left;
  if (out.size() < 3) {
    for (std::size_t i = 0; i < n; ++i) left.push_back(i);
    return left;
  }
  const Containment c(out, tol);
  std::size_t work = 0;
  for (std::size_t i = 0; i < n; ++i) {
    work += c.edges_near(ring[i].y);
    if (work > kCheckWork) return std::nullopt;
    if (!c.holds(ring[i])) left.push_back(i);
  }
  return left;
}

// The thinned ring through the kept vertices (indices into `ring`, from 0
// to n, ring[n] being ring[0]); empty when the construction fails.
Ring thin_through(const Ring& ring, const std::vector<std::size_t>& kept, const OutwardThinning& s, double side,
                  double area) {
  const std::size_t n = ring.size() - 1;
  const std::size_t m = kept.size() - 1;
  if (m < 3) return {};
  auto slack_of = [&](std::size_t i) { return i < s.slack.size() ? s.slack[i] : 0.0; };
  std::vector<Edge> edges(m);
  for (std::size_t j = 0; j < m; ++j) {
    const Point a = ring[kept[j]];
    const Point b = ring[kept[j + 1] % n];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (!(len > 0.0)) return {};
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
  if (!(got * side >= std::fabs(area) * (1.0 - 1e-9))) return {};
  return out;
}

// Rounds of keeping the points a construction left out before the thinning
// gives up on the kept vertices and grows the whole ring instead.
constexpr int kRepairRounds = 8;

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
  // "On the ring" within a rounding of the coordinates' size.
  double extent = 0.0;
  for (const Point& p : ring) extent = std::max({extent, std::fabs(p.x), std::fabs(p.y)});
  const double tol = 1e-9 * std::max(1.0, extent);
  const Ring open_ring(ring.begin(), ring.end() - 1);

  // Douglas-Peucker can drop a point that lies near the line through a
  // chord but beyond the chord's end, where neither the edge's push nor the
  // corner join reaches it: every construction is checked against every
  // input point, and the points it left out are kept in the next round.
  std::vector<std::size_t> kept = rdp_kept(around, s.epsilon, s.on_work);
  kept.back() = n;  // the repeated start
  for (int round = 0; round < kRepairRounds; ++round) {
    Ring out = thin_through(ring, kept, s, side, area);
    if (out.empty()) break;
    const std::optional<std::vector<std::size_t>> check = points_left_out(out, ring, n, tol);
    if (!check) return finish(open_ring);  // too costly to check: the outline holds itself
    const std::vector<std::size_t>& left = *check;
    if (left.empty()) return finish(std::move(out));
    std::vector<std::size_t> merged;
    merged.reserve(kept.size() + left.size());
    std::set_union(kept.begin(), kept.end(), left.begin(), left.end(), std::back_inserter(merged));
    if (merged.size() == kept.size()) break;  // only kept vertices left out: no round can mend it
    kept = std::move(merged);
  }
  Ring grown = grown_whole(open_ring, s, side);
  if (grown.size() >= 3) {
    const std::optional<std::vector<std::size_t>> check = points_left_out(grown, ring, n, tol);
    if (check && check->empty()) return finish(std::move(grown));
  }
  // The outline itself always holds its own points.
  return finish(open_ring);
}

}  // namespace quorvane::geometry
