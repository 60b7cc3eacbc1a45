#pragma once
// Island geometry of the image-area cut line: sealing a visibility mask,
// its outer contours, the island filter, and the bridges that join several
// islands into one outline.
//
// Masks are CV_8UC1 holding 0 and 1 (not 255). A contour is the sequence of
// integer pixel points (x = column, y = row) OpenCV's contour finder gives
// for one outer boundary, every boundary pixel included. Everything here is a
// pure function of its arguments.
//
// Bridging follows a fixed order that the result depends on: island pairs
// are ranked by the distance of their nearest samples (squared distances in
// 32-bit floats, the first minimum in row-major order of the sample matrix),
// ties by island index (i, then j); Kruskal's algorithm bridges the pairs
// that join two groups. `island_bridges` gets exactly the bridges of that
// all-pairs ranking without ranking every pair: bounding-box lower bounds
// order the pairs lazily, and a k-d tree finds the nearest samples of a pair
// only when its turn may have come. `island_bridges_all_pairs` is the literal
// all-pairs form, kept for tests and the benchmark baseline.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace quorvane::convert_pdf_svg {

using Contour = std::vector<cv::Point>;

// `v` rounded to the nearest integer, halves to even; ValueError when it is
// not finite or outside the int range (`what` names the value).
int round_to_int(double v, const char* what);

// Morphological closing of the 0/1 mask `m` with OpenCV's elliptic kernel of
// side 2r + 1, r = max(1, round(r_px)) (halves to even), computed on a copy
// padded with r zero rows and columns on every side and cut back to `m`'s
// size. The padding makes shapes that touch the edge close as if the page
// went on empty, which OpenCV's own border handling does not.
cv::Mat closing(const cv::Mat& m, double r_px);

// The outer contours of the 0/1 mask `m` (outer boundaries only; holes and
// what lies inside them ignored; no approximation) that have at least three
// points and a positive contour area, in the finder's order.
std::vector<Contour> external_contours(const cv::Mat& m);

// The islands kept from `contours`: in order, those whose contour area is at
// least `min_island_ratio` × `covered`; when none is, the one of largest area
// (the first of equals). Empty only for empty `contours`.
std::vector<Contour> filter_islands(const std::vector<Contour>& contours, double min_island_ratio,
                                    std::int64_t covered);

// Every step-th point of `c` from the first, step = max(1, size / 400).
std::vector<cv::Point> sample_contour(const Contour& c);

// The nearest samples of two islands.
struct SamplePair {
  float d2 = 0.0f;   // squared distance in 32-bit floats: fl(fl(dx²) + fl(dy²))
  double dist = 0.0; // sqrt of d2 in double precision
  int a = -1;        // sample index on the first island
  int b = -1;        // sample index on the second island
  bool operator==(const SamplePair&) const = default;
};

// The smallest squared distance between a sample of `first` (rows) and one
// of `second` (columns), the first minimum in row-major order: the lowest
// index on `first`, then on `second`. Both sets non-empty.
SamplePair nearest_samples_all_pairs(const std::vector<cv::Point>& first, const std::vector<cv::Point>& second);

// Nearest-sample queries against one island's samples (a static k-d tree).
// Holds a copy of the points; answers exactly what the all-pairs matrix does.
class SampleTree {
 public:
  explicit SampleTree(const std::vector<cv::Point>& samples);
  // Same result as nearest_samples_all_pairs(first, <this tree's samples>).
  SamplePair nearest_to(const std::vector<cv::Point>& first) const;

 private:
  struct Node {
    int lo = 0, hi = 0;  // range of `points_`
    int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    int left = -1, right = -1;  // children; -1 for a leaf
  };
  int build(int lo, int hi);
  // Lowers (best_d2, best_index) to the nearest sample of `q` whose squared
  // distance is below best_d2, or equal to it with a lower index.
  void search(int node, cv::Point q, float& best_d2, int& best_index) const;

  std::vector<cv::Point> points_;  // samples, reordered by the tree
  std::vector<int> index_;         // original sample index of each point
  std::vector<Node> nodes_;
};

// One bridge between two islands, in drawing order.
struct Bridge {
  double dist = 0.0;  // sample distance in pixels
  int i = 0;          // island indices, i < j
  int j = 0;
  cv::Point2f pa;     // sample on island i
  cv::Point2f pb;     // sample on island j
  bool operator==(const Bridge&) const = default;
};

// The k - 1 bridges that join the k islands of `keep` (k >= 1), shortest
// first: Kruskal over every island pair ranked as described above.
std::vector<Bridge> island_bridges(const std::vector<Contour>& keep);
// The same by ranking all k(k - 1)/2 pairs with full sample matrices.
std::vector<Bridge> island_bridges_all_pairs(const std::vector<Contour>& keep);

// A mask of `size` holding the islands of `keep` filled (holes included) in
// one drawing, and each bridge as a straight line of `thickness` pixels.
cv::Mat bridged_mask(cv::Size size, const std::vector<Contour>& keep, const std::vector<Bridge>& bridges,
                     int thickness);

// The convex hull of all points of `keep`, stacked in island order.
Contour islands_hull(const std::vector<Contour>& keep);

}  // namespace quorvane::convert_pdf_svg
