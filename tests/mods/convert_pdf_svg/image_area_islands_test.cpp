#include "quorvane_tool/mods/convert_pdf_svg/image_area_islands.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::convert_pdf_svg {
namespace {

cv::Mat blank(int w, int h) { return cv::Mat::zeros(h, w, CV_8UC1); }

void fill(cv::Mat& m, int x, int y, int w, int h) { m(cv::Rect(x, y, w, h)).setTo(1); }

// A closed contour with `n` points (a straight run is enough for sampling).
Contour run_of(int n) {
  Contour c;
  for (int i = 0; i < n; ++i) c.emplace_back(i, 0);
  return c;
}

// A filled square island's contour.
Contour square(int x, int y, int side) {
  cv::Mat m = blank(x + side + 2, y + side + 2);
  fill(m, x, y, side, side);
  return external_contours(m).at(0);
}

TEST(RoundToInt, HalvesToEvenAndRefusesNonFinite) {
  EXPECT_EQ(round_to_int(2.5, "r"), 2);
  EXPECT_EQ(round_to_int(3.5, "r"), 4);
  EXPECT_EQ(round_to_int(-0.5, "r"), 0);
  EXPECT_EQ(round_to_int(23.62204724409449, "r"), 24);
  EXPECT_THROW(round_to_int(std::nan(""), "r"), ValueError);
  EXPECT_THROW(round_to_int(1e300, "r"), ValueError);
}

TEST(Closing, SealsNarrowGapsOnly) {
  // Two blocks one pixel apart join under the 5 by 5 ellipse (radius 2);
  // six pixels apart they stay two.
  struct Case {
    int gap;
    double r_px;
    std::size_t islands;
  };
  const std::vector<Case> cases = {{1, 1.7716535433070866, 1}, {3, 1.7716535433070866, 1},
                                   {6, 1.7716535433070866, 2}, {1, 0.2, 1}, {3, 0.2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap << " r " << c.r_px);
    cv::Mat m = blank(60, 40);
    fill(m, 10, 10, 15, 20);
    fill(m, 25 + c.gap, 10, 15, 20);
    const cv::Mat closed = closing(m, c.r_px);
    EXPECT_EQ(closed.size(), m.size());
    EXPECT_EQ(external_contours(closed).size(), c.islands);
    // A closing only adds.
    EXPECT_EQ(cv::countNonZero(m & ~closed), 0);
  }
}

TEST(Closing, EdgesCloseAsOnAnEmptyCanvas) {
  // Shapes cut by the page edge: the result is what the closing gives on a
  // canvas that goes on empty beyond the edge, which OpenCV's own border
  // rule does not give.
  cv::Mat m = blank(40, 30);
  fill(m, 0, 0, 12, 3);   // thin bar along the top edge, notched
  m.at<uchar>(0, 5) = 0;
  fill(m, 20, 0, 3, 30);  // column from top to bottom with a gap at the bottom edge
  m.at<uchar>(29, 21) = 0;
  fill(m, 37, 10, 3, 5);  // block on the right edge
  m.at<uchar>(12, 39) = 0;
  const int r = 2;
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
  cv::Mat wide;
  cv::copyMakeBorder(m, wide, 10, 10, 10, 10, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat wide_closed;  // out of place, while closing works in place
  cv::morphologyEx(wide, wide_closed, cv::MORPH_CLOSE, k);
  const cv::Mat expected = wide_closed(cv::Rect(10, 10, m.cols, m.rows));
  const cv::Mat closed = closing(m, r);
  EXPECT_EQ(cv::countNonZero(closed != expected), 0);
  cv::Mat unpadded;
  cv::morphologyEx(m, unpadded, cv::MORPH_CLOSE, k);
  EXPECT_GT(cv::countNonZero(unpadded != expected), 0) << "the fixture should tell the two rules apart";
}

TEST(ExternalContours, OuterOutlinesWithAreaOnly) {
  cv::Mat m = blank(80, 40);
  fill(m, 2, 2, 20, 20);  // ring: outer outline only, the hole and its dot ignored
  m(cv::Rect(6, 6, 12, 12)).setTo(0);
  fill(m, 11, 11, 2, 2);
  m.at<uchar>(30, 30) = 1;  // a single pixel: fewer than three points
  fill(m, 40, 5, 20, 1);    // a line one pixel wide: no area
  fill(m, 40, 20, 10, 10);  // a 10 by 10 block: area 81
  const std::vector<Contour> found = external_contours(m);
  ASSERT_EQ(found.size(), 2u);
  std::vector<double> areas;
  for (const Contour& c : found) areas.push_back(cv::contourArea(c));
  std::sort(areas.begin(), areas.end());
  EXPECT_DOUBLE_EQ(areas[0], 81.0);
  EXPECT_DOUBLE_EQ(areas[1], 361.0);
}

TEST(FilterIslands, RatioOrLargest) {
  const std::vector<Contour> contours = {square(0, 0, 5), square(0, 0, 11), square(0, 0, 11), square(0, 0, 3)};
  // Areas 16, 100, 100, 4.
  struct Case {
    double ratio;
    std::int64_t covered;
    std::vector<double> areas;
  };
  const std::vector<Case> cases = {
      {0.005, 3200, {16, 100, 100}},  // 16 reaches 16.0
      {0.005, 3201, {100, 100}},
      {0.0, 1, {16, 100, 100, 4}},
      {0.5, 1000, {100}},  // nobody reaches 500: the first of the largest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " x " << c.covered);
    const std::vector<Contour> keep = filter_islands(contours, c.ratio, c.covered);
    std::vector<double> areas;
    for (const Contour& k : keep) areas.push_back(cv::contourArea(k));
    EXPECT_EQ(areas, c.areas);
  }
  EXPECT_EQ(filter_islands(contours, 0.5, 1000).at(0), contours[1]);
  EXPECT_TRUE(filter_islands({}, 0.0, 1).empty());
}

TEST(SampleContour, StepFromPointCount) {
  struct Case {
    int n;
    std::size_t samples;
    int second_x;
  };
  const std::vector<Case> cases = {{5, 5, 1}, {799, 799, 1}, {800, 400, 2}, {1199, 600, 2}, {1200, 400, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::vector<cv::Point> s = sample_contour(run_of(c.n));
    EXPECT_EQ(s.size(), c.samples);
    EXPECT_EQ(s[0], cv::Point(0, 0));
    EXPECT_EQ(s[1].x, c.second_x);
  }
}

TEST(NearestSamples, FirstMinimumInSinglePrecision) {
  // 4097² + 1 and 4097² both round to the same float: the first row wins
  // although its exact distance is larger.
  const std::vector<cv::Point> first = {{4097, 1}, {4097, 0}, {4093, 181}};
  const std::vector<cv::Point> second = {{0, 0}};
  const SamplePair want{16785408.0f, std::sqrt(16785408.0), 0, 0};
  EXPECT_EQ(nearest_samples_all_pairs(first, second), want);
  EXPECT_EQ(SampleTree(second).nearest_to(first), want);
  // Equal minima in one row: the lowest column index.
  const std::vector<cv::Point> row = {{5, 5}};
  const std::vector<cv::Point> cols = {{9, 5}, {5, 9}, {1, 5}, {5, 1}};
  EXPECT_EQ(SampleTree(cols).nearest_to(row), (SamplePair{16.0f, 4.0, 0, 0}));
}

TEST(NearestSamples, TreeMatchesTheFullMatrix) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Small grids give many equal distances; wide ranges give rounding ties.
    const int span = round % 3 == 0 ? 12 : (round % 3 == 1 ? 600 : 30000);
    std::uniform_int_distribution<int> coord(0, span);
    std::uniform_int_distribution<int> count(1, 120);
    std::vector<cv::Point> a(count(rng)), b(count(rng));
    for (auto& p : a) p = {coord(rng), coord(rng)};
    for (auto& p : b) p = {coord(rng), coord(rng)};
    ASSERT_EQ(SampleTree(b).nearest_to(a), nearest_samples_all_pairs(a, b));
  }
}

TEST(IslandBridges, SpanningTreeInRankOrder) {
  struct Case {
    const char* name;
    std::vector<Contour> keep;
    std::vector<std::pair<int, int>> bridged;
  };
  const std::vector<Case> cases = {
      {"one island", {square(0, 0, 10)}, {}},
      {"three in a row: the outer pair is skipped",
       {square(0, 0, 10), square(30, 0, 10), square(70, 0, 10)},
       {{0, 1}, {1, 2}}},
      {"equal distances: lower i, then lower j first",
       {square(40, 40, 10), square(40, 0, 10), square(0, 40, 10), square(80, 40, 10)},
       {{0, 1}, {0, 2}, {0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bridge> bridges = island_bridges(c.keep);
    std::vector<std::pair<int, int>> got;
    for (const Bridge& b : bridges) got.emplace_back(b.i, b.j);
    EXPECT_EQ(got, c.bridged);
    EXPECT_EQ(bridges, island_bridges_all_pairs(c.keep));
  }
  // A 100-pixel gap between the nearest boundary pixels.
  const std::vector<Bridge> two = island_bridges({square(0, 0, 20), square(119, 0, 20)});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_DOUBLE_EQ(two[0].dist, 100.0);
}

TEST(IslandBridges, LazyRankingMatchesAllPairs) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Islands of text-like blobs on a grid (equal gaps) or scattered.
    cv::Mat m = blank(1200, 900);
    std::uniform_int_distribution<int> pos(0, 1100), size(8, 60), grid(0, 1);
    const int n = 2 + round % 30;
    const bool on_grid = grid(rng) == 1;
    for (int k = 0; k < n; ++k) {
      const int x = on_grid ? 20 + (k % 10) * 100 : pos(rng);
      const int y = on_grid ? 20 + (k / 10) * 120 : pos(rng) * 3 / 4;
      cv::ellipse(m, cv::Point(x + 30, y + 30), cv::Size(size(rng) / 2 + 4, size(rng) / 2 + 4), 0, 0, 360,
                  cv::Scalar(1), cv::FILLED);
    }
    const std::vector<Contour> keep = external_contours(m);
    ASSERT_EQ(island_bridges(keep), island_bridges_all_pairs(keep));
  }
}

TEST(BridgedMask, FilledIslandsAndBridgesMakeOneRegion) {
  const std::vector<Contour> keep = {square(0, 0, 20), square(60, 0, 20), square(30, 60, 20)};
  const std::vector<Bridge> bridges = island_bridges(keep);
  const cv::Mat base = bridged_mask(cv::Size(100, 100), keep, bridges, 3);
  EXPECT_EQ(base.type(), CV_8UC1);
  double max = 0;
  cv::minMaxLoc(base, nullptr, &max);
  EXPECT_EQ(max, 1.0);
  EXPECT_EQ(external_contours(base).size(), 1u);
  // Hull of all islands: the outer corners.
  const Contour hull = islands_hull(keep);
  EXPECT_EQ(hull.size(), 6u);
}

}  // namespace
}  // namespace quorvane::convert_pdf_svg
