/*
 * Splits a visibility mask into islands and finds the short links that make them one region again.
 * Contours come from external_contours, filter_islands thins them, the bridge functions pick links
 * between sampled contour points, and bridged_mask paints islands and links into a new mask that
 * can be traced again. island_bridges and island_bridges_all_pairs must agree exactly, so they
 * share the sampling, the float distance and the group lookup; a change to a distance or tie rule
 * has to hold for both. Island numbers are positions in `keep` throughout.
 */
#include "quorvane_tool/mods/convert_pdf_svg/image_area_islands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kLeafSize = 8;

// fl(fl(dx²) + fl(dy²)) in 32-bit floats. The squares are exact integers
// converted once, so no fused multiply-add can change the rounding.
inline float square_sum(std::int64_t dx, std::int64_t dy) {
  // Large squares are rounded: dx = 4097, dy = 0 gives 16785408 instead of 16785409. Distances
  // that differ as integers can therefore tie here, and then the index rules decide.
  return static_cast<float>(dx * dx) + static_cast<float>(dy * dy);
}

inline float sq_dist(cv::Point a, cv::Point b) {
  return square_sum(static_cast<std::int64_t>(a.x) - b.x, static_cast<std::int64_t>(a.y) - b.y);
}

// Gap of `v` to [lo, hi] along one axis, 0 inside.
inline std::int64_t gap(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  if (v < lo) return lo - v;
  if (v > hi) return v - hi;
  return 0;
}

struct Box {
  int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// Reads the first point, so the list must not be empty; samples_of sees to that.
Box box_of(const std::vector<cv::Point>& pts) {
  Box b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const cv::Point& p : pts) {
    b.min_x = std::min(b.min_x, p.x);
    b.min_y = std::min(b.min_y, p.y);
    b.max_x = std::max(b.max_x, p.x);
    b.max_y = std::max(b.max_y, p.y);
  }
  return b;
}

// A lower bound of every sample distance between two boxes, in the same
// float arithmetic (both squares and the sum are monotone).
float box_gap_d2(const Box& a, const Box& b) {
  // At most one of the two differences is positive, and overlapping ranges give 0. For x ranges
  // 0..10 and 14..20 the gap is 4; with a y gap of 3 the result is 25.
  const std::int64_t gx = std::max<std::int64_t>({0, std::int64_t{b.min_x} - a.max_x, std::int64_t{a.min_x} - b.max_x});
  const std::int64_t gy = std::max<std::int64_t>({0, std::int64_t{b.min_y} - a.max_y, std::int64_t{a.min_y} - b.max_y});
  return square_sum(gx, gy);
}

// Shortens the chain while walking it by pointing each visited entry at its grandparent. With 0 →
// 1 → 2 → 3, a lookup of 0 links 0 to 2 and returns 3.
int find_root(std::vector<int>& parent, int x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

std::vector<std::vector<cv::Point>> samples_of(const std::vector<Contour>& keep) {
  std::vector<std::vector<cv::Point>> out;
  out.reserve(keep.size());
  for (const Contour& c : keep) {
    // An empty contour has no samples, and both the box and the tree read a first point.
    if (c.empty()) throw ValueError("empty island contour");
    out.push_back(sample_contour(c));
  }
  return out;
}

}  // namespace

int round_to_int(double v, const char* what) {
  if (!std::isfinite(v)) throw ValueError(std::string("cannot convert ") + what + " to integer");
  const double r = std::nearbyint(v);  // the default rounding mode: halves to even
  // The range is checked on the rounded double because casting a value outside int is undefined
  // behaviour.
  if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) {
    throw ValueError(std::string(what) + " is out of range");
  }
  return static_cast<int>(r);
}

cv::Mat closing(const cv::Mat& m, double r_px) {
  const int r = std::max(1, round_to_int(r_px, "closing radius"));
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1));
  cv::Mat padded;
  cv::copyMakeBorder(m, padded, r, r, r, r, cv::BORDER_CONSTANT, cv::Scalar(0));
  // In place, as OpenCV's own closing runs its erosion.
  cv::morphologyEx(padded, padded, cv::MORPH_CLOSE, kernel);
  // The result is a view into `padded`, which it keeps alive by reference count. The offset (r, r)
  // makes its pixel coordinates equal those of `m`.
  return padded(cv::Rect(r, r, m.cols, m.rows));
}

std::vector<Contour> external_contours(const cv::Mat& m) {
  std::vector<Contour> found;
  // Keeping every boundary pixel matters to sample_contour, which steps by point count; compressed
  // straight runs would leave long edges with samples only at their ends.
  cv::findContours(m, found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  std::vector<Contour> out;
  out.reserve(found.size());
  for (Contour& c : found) {
    // The area is that of the polygon through the pixel centres, so a 3 × 3 square counts 4 and a
    // line one pixel wide counts 0 and is dropped.
    if (c.size() >= 3 && cv::contourArea(c) > 0.0) out.push_back(std::move(c));
  }
  return out;
}

std::vector<Contour> filter_islands(const std::vector<Contour>& contours, double min_island_ratio,
                                    std::int64_t covered) {
  std::vector<Contour> keep;
  if (contours.empty()) return keep;
  // With 100000 visible pixels and a ratio of 0.005, an island needs an area of 500. The area is
  // that inside the outer contour, so a ring is credited with its hole as well.
  const double min_area = min_island_ratio * static_cast<double>(covered);
  std::size_t largest = 0;
  double largest_area = -1.0;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    const double area = cv::contourArea(contours[i]);
    if (area >= min_area) keep.push_back(contours[i]);
    if (area > largest_area) {
      largest_area = area;
      largest = i;
    }
  }
  if (keep.empty()) keep.push_back(contours[largest]);
  return keep;
}

std::vector<cv::Point> sample_contour(const Contour& c) {
  // Contours of up to 799 points are used whole; 1000 points give step 2 and 500 samples. The
  // integer division keeps the count below 800 for every size.
  const std::size_t step = std::max<std::size_t>(1, c.size() / 400);
  std::vector<cv::Point> out;
  out.reserve(c.size() / step + 1);
  for (std::size_t i = 0; i < c.size(); i += step) out.push_back(c[i]);
  return out;
}

SamplePair nearest_samples_all_pairs(const std::vector<cv::Point>& first, const std::vector<cv::Point>& second) {
  SamplePair best{kInf, 0.0, -1, -1};
  for (int a = 0; a < static_cast<int>(first.size()); ++a) {
    for (int b = 0; b < static_cast<int>(second.size()); ++b) {
      const float d2 = sq_dist(first[a], second[b]);
      // The strict comparison keeps the first of equal distances, which is the tie rule SampleTree
      // has to reproduce.
      if (d2 < best.d2) best = {d2, 0.0, a, b};
    }
  }
  best.dist = std::sqrt(static_cast<double>(best.d2));
  return best;
}

SampleTree::SampleTree(const std::vector<cv::Point>& samples) : points_(samples), index_(samples.size()) {
  if (samples.empty()) throw ValueError("no samples");
  // Starts as the identity; build permutes it together with the points so that answers can be
  // given in the caller's numbering.
  for (int i = 0; i < static_cast<int>(index_.size()); ++i) index_[i] = i;
  nodes_.reserve(2 * samples.size() / kLeafSize + 2);
  build(0, static_cast<int>(samples.size()));
}

// Needs lo < hi. A node is stored before its children, so the root is node 0, where nearest_to
// starts. Ranges of more than eight points are halved, so neither half is ever empty: nine points
// split into four and five.
int SampleTree::build(int lo, int hi) {
  Node node;
  node.lo = lo;
  node.hi = hi;
  node.min_x = node.max_x = points_[lo].x;
  node.min_y = node.max_y = points_[lo].y;
  for (int k = lo; k < hi; ++k) {
    node.min_x = std::min(node.min_x, points_[k].x);
    node.max_x = std::max(node.max_x, points_[k].x);
    node.min_y = std::min(node.min_y, points_[k].y);
    node.max_y = std::max(node.max_y, points_[k].y);
  }
  const int id = static_cast<int>(nodes_.size());
  nodes_.push_back(node);
  if (hi - lo <= kLeafSize) return id;

  // Split the wider side at its median; points and their indices move together.
  const bool by_x = node.max_x - node.min_x >= node.max_y - node.min_y;
  std::vector<int> order(hi - lo);
  for (int k = 0; k < hi - lo; ++k) order[k] = lo + k;
  const int mid = (hi - lo) / 2;
  // Points with the same coordinate may land on either side of the median. That is harmless, since
  // each child computes its box from the points it actually received.
  std::nth_element(order.begin(), order.begin() + mid, order.end(), [&](int a, int b) {
    return by_x ? points_[a].x < points_[b].x : points_[a].y < points_[b].y;
  });
  // `order` refers to the old positions, so the reordered range is built aside first; writing in
  // place would overwrite points still to be read.
  std::vector<cv::Point> pts(hi - lo);
  std::vector<int> idx(hi - lo);
  for (int k = 0; k < hi - lo; ++k) {
    pts[k] = points_[order[k]];
    idx[k] = index_[order[k]];
  }
  std::copy(pts.begin(), pts.end(), points_.begin() + lo);
  std::copy(idx.begin(), idx.end(), index_.begin() + lo);

  const int left = build(lo, lo + mid);
  const int right = build(lo + mid, hi);
  // The recursion may reallocate nodes_, so the node is reached again by its index and not through
  // a reference held across the calls.
  nodes_[id].left = left;
  nodes_[id].right = right;
  return id;
}

void SampleTree::search(int node_id, cv::Point q, float& best_d2, int& best_index) const {
  const Node& n = nodes_[node_id];
  // The distance to the box uses the same rounding as sq_dist, so it cannot exceed the distance to
  // a sample inside and pruning loses no candidate.
  const float lb = square_sum(gap(q.x, n.min_x, n.max_x), gap(q.y, n.min_y, n.max_y));
  // Strict: a sample at the same distance still wins with a lower index.
  if (lb > best_d2) return;
  if (n.left < 0) {
    for (int k = n.lo; k < n.hi; ++k) {
      const float d2 = sq_dist(q, points_[k]);
      // An index of -1 means the limit comes from an earlier row, and an equal distance must not
      // beat it. Once this row has a sample of its own, ties go to the lower original index,
      // because the tree visits samples out of order.
      if (d2 < best_d2 || (d2 == best_d2 && best_index >= 0 && index_[k] < best_index)) {
        best_d2 = d2;
        best_index = index_[k];
      }
    }
    return;
  }
  const Node& l = nodes_[n.left];
  const Node& r = nodes_[n.right];
  const float lb_l = square_sum(gap(q.x, l.min_x, l.max_x), gap(q.y, l.min_y, l.max_y));
  const float lb_r = square_sum(gap(q.x, r.min_x, r.max_x), gap(q.y, r.min_y, r.max_y));
  // Visiting the nearer child first lowers the limit early, so the other child is often pruned at
  // once. The order affects only the speed.
  if (lb_l <= lb_r) {
    search(n.left, q, best_d2, best_index);
    search(n.right, q, best_d2, best_index);
  } else {
    search(n.right, q, best_d2, best_index);
    search(n.left, q, best_d2, best_index);
  }
}

SamplePair SampleTree::nearest_to(const std::vector<cv::Point>& first) const {
  // Rows in order: a later row replaces the best only when strictly nearer,
  // so the first minimum in row-major order stands.
  SamplePair best{kInf, 0.0, -1, -1};
  for (int a = 0; a < static_cast<int>(first.size()); ++a) {
    // The best so far is the limit for the next row. If row 0 found 25, a sample at 25 in row 1
    // leaves row_b at -1 and row 0 stands, while one at 16 replaces it.
    float row_d2 = best.d2;
    int row_b = -1;
    search(0, first[a], row_d2, row_b);
    if (row_b >= 0) best = {row_d2, 0.0, a, row_b};
  }
  best.dist = std::sqrt(static_cast<double>(best.d2));
  return best;
}

std::vector<Bridge> island_bridges(const std::vector<Contour>& keep) {
  const int k = static_cast<int>(keep.size());
  std::vector<Bridge> bridges;
  if (k < 2) return bridges;
  const std::vector<std::vector<cv::Point>> samples = samples_of(keep);
  std::vector<Box> boxes;
  std::vector<SampleTree> trees;
  boxes.reserve(k);
  trees.reserve(k);
  for (const auto& s : samples) {
    boxes.push_back(box_of(s));
    trees.emplace_back(s);
  }

  // Every pair enters with a lower bound of its distance; the heap pops in
  // (distance, i, j) order, and a bound is replaced by the pair's exact
  // distance when it comes up. An exact pair on top is therefore the next
  // pair of the full ranking: every other pair's distance is at least its key.
  struct Entry {
    double key;
    int i;
    int j;
    int exact;  // index into `found`, -1 while `key` is only a bound
  };
  const auto after = [](const Entry& x, const Entry& y) {
    // The comparison is reversed because the standard heap keeps its largest element on top, and
    // here the smallest (key, i, j) must be there. On equal keys a bound with lower indices comes
    // up before an exact pair, so its true distance is known before the later pair is taken.
    if (x.key != y.key) return x.key > y.key;
    if (x.i != y.i) return x.i > y.i;
    return x.j > y.j;
  };
  std::vector<Entry> heap;
  // Four islands give 6 pairs. The heap never outgrows this, since an exact entry is pushed only
  // after its bound was popped.
  heap.reserve(static_cast<std::size_t>(k) * (k - 1) / 2);
  for (int i = 0; i < k; ++i) {
    for (int j = i + 1; j < k; ++j) {
      // The root puts the bound on the same scale as SamplePair::dist, with which it is compared
      // in the heap.
      heap.push_back({std::sqrt(static_cast<double>(box_gap_d2(boxes[i], boxes[j]))), i, j, -1});
    }
  }
  std::make_heap(heap.begin(), heap.end(), after);

  std::vector<SamplePair> found;
  std::vector<int> parent(k);
  for (int x = 0; x < k; ++x) parent[x] = x;
  // Suppose pair A has bound 3 and distance 10, and pair B bound 5 and distance 6. A is popped and
  // returns as 10, B is popped and returns as 6, and then B is accepted before A.
  while (static_cast<int>(bridges.size()) < k - 1 && !heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Entry e = heap.back();
    heap.pop_back();
    if (e.exact < 0) {
      if (found.size() % 256 == 255) check_interrupt();
      // Island i supplies the rows and j the tree, so `a` indexes i's samples and `b` j's.
      // Swapping them would change which of several equally near pairs wins.
      found.push_back(trees[e.j].nearest_to(samples[e.i]));
      heap.push_back({found.back().dist, e.i, e.j, static_cast<int>(found.size()) - 1});
      std::push_heap(heap.begin(), heap.end(), after);
      continue;
    }
    const int ri = find_root(parent, e.i);
    const int rj = find_root(parent, e.j);
    // Both islands already hang together through shorter bridges, so another one would only close
    // a loop.
    if (ri == rj) continue;
    parent[ri] = rj;
    const SamplePair& sp = found[e.exact];
    bridges.push_back({sp.dist, e.i, e.j, cv::Point2f(samples[e.i][sp.a]), cv::Point2f(samples[e.j][sp.b])});
  }
  return bridges;
}

std::vector<Bridge> island_bridges_all_pairs(const std::vector<Contour>& keep) {
  const int k = static_cast<int>(keep.size());
  std::vector<Bridge> bridges;
  if (k < 2) return bridges;
  const std::vector<std::vector<cv::Point>> samples = samples_of(keep);
  std::vector<Bridge> pairs;
  for (int i = 0; i < k; ++i) {
    for (int j = i + 1; j < k; ++j) {
      const SamplePair sp = nearest_samples_all_pairs(samples[i], samples[j]);
      pairs.push_back({sp.dist, i, j, cv::Point2f(samples[i][sp.a]), cv::Point2f(samples[j][sp.b])});
    }
  }
  // The pairs were generated in (i, j) order and the comparison looks at the distance alone, so
  // the sort must be stable for ties to stay in index order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Bridge& x, const Bridge& y) { return x.dist < y.dist; });
  std::vector<int> parent(k);
  for (int x = 0; x < k; ++x) parent[x] = x;
  for (const Bridge& p : pairs) {
    const int ri = find_root(parent, p.i);
    const int rj = find_root(parent, p.j);
    if (ri == rj) continue;
    parent[ri] = rj;
    bridges.push_back(p);
  }
  return bridges;
}

cv::Mat bridged_mask(cv::Size size, const std::vector<Contour>& keep, const std::vector<Bridge>& bridges,
                     int thickness) {
  cv::Mat base = cv::Mat::zeros(size, CV_8UC1);
  cv::drawContours(base, keep, -1, cv::Scalar(1), cv::FILLED);
  for (const Bridge& b : bridges) {
    // The ends were converted from integer pixels to float for the Bridge record; rounding turns
    // them back into drawable points.
    const cv::Point pa(round_to_int(b.pa.x, "bridge end"), round_to_int(b.pa.y, "bridge end"));
    const cv::Point pb(round_to_int(b.pb.x, "bridge end"), round_to_int(b.pb.y, "bridge end"));
    cv::line(base, pa, pb, cv::Scalar(1), thickness);
  }
  return base;
}

Contour islands_hull(const std::vector<Contour>& keep) {
  Contour all;
  for (const Contour& c : keep) all.insert(all.end(), c.begin(), c.end());
  Contour hull;
  // The last argument asks for hull points instead of indices into `all`, so the result can be
  // used as a Contour directly.
  cv::convexHull(all, hull, false, true);
  return hull;
}

}  // namespace quorvane::convert_pdf_svg
