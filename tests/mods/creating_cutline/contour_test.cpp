/*
 * Checks the outline functions from mask extraction through resampling, corner cutting,
 * simplification and Laplacian smoothing to closed cubic fitting and SVG path text. Many tests
 * walk a table of worked cases and compare with hand-derived values, while the larger ones check
 * properties such as closure, point counts and distance from the input. An outline counts as
 * closed when its last point repeats its first, which is why many expected sizes differ by one
 * between closed and open input. One fitting test feeds resampled and four times smoothed points
 * to the fitter, so a change in an earlier stage can surface there. The tests share no state, only
 * the small helpers in the anonymous namespace.
 */
#include "quorvane_tool/production/cutline/contour.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <type_traits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/geometry/geos_raii.hpp"
#include "quorvane_tool/production/cutline/contour_bezier_detail.hpp"
// Included beside contour.hpp on purpose: the two headers must not clash.
#include "quorvane_tool/production/cutline/layered_pdf.hpp"

namespace quorvane::production::cutline {
namespace {

using P = cv::Point2d;

// The size assertion returns from this helper only: it keeps the loop from reading past the end of
// got, but the calling test carries on. With the default tolerance of 0 the coordinates must be
// exactly equal.
void expect_points(const ContourPoints& got, const ContourPoints& want, double tol = 0.0) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    EXPECT_NEAR(got[i].x, want[i].x, tol);
    EXPECT_NEAR(got[i].y, want[i].y, tol);
  }
}

// The default tolerance suits expected control points written to four decimals, such as 12.9296 in
// the circle cases.
void expect_bezier(const Bezier& got, const Bezier& want, double tol = 1e-4) {
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("control " + std::to_string(k));
    EXPECT_NEAR(got[k].x, want[k].x, tol);
    EXPECT_NEAR(got[k].y, want[k].y, tol);
  }
}

bool only_0_and_255(const cv::Mat& m) {
  // The two counts add up to the pixel total only if no pixel holds a third value. The mask must
  // have one channel, because countNonZero accepts nothing else.
  return cv::countNonZero(m == 0) + cv::countNonZero(m == 255) == static_cast<int>(m.total());
}

// Eight points on a circle of radius 10, 45 degrees apart, starting exactly at (10, 0). The list
// is open: no closing copy is added, so callers get 8 points and 8 edges counting the one back to
// the start.
ContourPoints circle8() {
  ContourPoints pts;
  for (int k = 0; k < 8; ++k) {
    const double a = k * std::numbers::pi / 4;
    pts.emplace_back(10 * std::cos(a), 10 * std::sin(a));
  }
  return pts;
}

// ---- Masks ----

TEST(ObjectMaskAlpha, ThresholdIsStrict) {
  struct Case {
    int alpha;
    double threshold;
    int want;
  };
  // Alpha must be greater than the threshold, so 10 at threshold 10 is background and 11 is
  // object. A threshold of -1 therefore accepts even alpha 0.
  const std::vector<Case> cases = {
      {0, 10, 0}, {10, 10, 0}, {11, 10, 255}, {255, 10, 255}, {200, 200, 0}, {201, 200, 255}, {0, -1, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("alpha " + std::to_string(c.alpha) + " threshold " + std::to_string(c.threshold));
    const cv::Mat img(4, 5, CV_8UC4, cv::Scalar(30, 60, 90, c.alpha));
    const auto mask = extract_object_mask_alpha(img, c.threshold);
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ(mask->type(), CV_8UC1);
    EXPECT_EQ(mask->size(), img.size());
    // The comparison yields a nonzero pixel wherever the mask differs from the wanted value, so a
    // count of zero means the whole mask is uniform and right.
    EXPECT_EQ(cv::countNonZero(*mask != c.want), 0);
  }
}

TEST(ObjectMaskAlpha, NoMaskWithoutExactlyFourChannels) {
  for (int type : {CV_8UC1, CV_8UC2, CV_8UC3}) {
    SCOPED_TRACE(type);
    // The lack of an alpha channel is reported as an empty optional, not as an exception, so
    // callers can test for it and choose another mask method.
    EXPECT_FALSE(extract_object_mask_alpha(cv::Mat(5, 5, type, cv::Scalar::all(255))).has_value());
  }
}

TEST(ObjectMaskAlpha, DeeperAlphaStillGivesAnEightBitMask) {
  const cv::Mat img(3, 3, CV_16UC4, cv::Scalar(0, 0, 0, 11));
  const auto mask = extract_object_mask_alpha(img);
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(mask->type(), CV_8UC1);
  // Alpha 11 exceeds the default threshold in all 3 x 3 = 9 pixels, and the result is 255 rather
  // than a maximum of the 16-bit depth.
  EXPECT_EQ(cv::countNonZero(*mask == 255), 9);
}

TEST(ObjectMaskAlpha, PositiveBlurWidensAThinLine) {
  cv::Mat img(21, 21, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  img.col(10).setTo(cv::Scalar(0, 0, 0, 255));
  // Copying a cv::Mat shares its pixels, so only a clone can reveal a function that writes into
  // its input.
  const cv::Mat before = img.clone();
  for (double sigma : {0.0, -2.0}) {
    SCOPED_TRACE(sigma);
    // A sigma of zero or below means no blur: the one-pixel column over 21 rows gives exactly 21
    // mask pixels.
    EXPECT_EQ(cv::countNonZero(*extract_object_mask_alpha(img, 1, sigma)), 21);
  }
  const cv::Mat blurred = *extract_object_mask_alpha(img, 1, 2.0);
  // More than 63 pixels means the line has grown beyond three columns. The blur must come before
  // the threshold for this to happen, and the result must still be binary afterwards.
  EXPECT_GT(cv::countNonZero(blurred), 3 * 21);
  EXPECT_TRUE(only_0_and_255(blurred));
  EXPECT_EQ(cv::countNonZero(blurred.col(10) != 255), 0);
  EXPECT_EQ(cv::norm(img, before, cv::NORM_INF), 0.0);  // input untouched
}

TEST(ObjectMaskColorDiff, DistanceFromWhite) {
  struct Case {
    cv::Scalar color;
    int channels;
    double threshold;
    int want;
  };
  // The distance is Euclidean over the first three channels and must exceed the threshold. Black
  // lies sqrt(3) x 255 = 441.67 from white, so it is object at threshold 441 and background at
  // 442.
  const std::vector<Case> cases = {
      {{255, 255, 255}, 3, 25.0, 0},
      {{255, 255, 230}, 3, 25.0, 0},    // distance exactly 25
      {{255, 255, 229}, 3, 25.0, 255},  // just beyond
      {{230, 255, 255}, 3, 25.0, 0},    // channel order does not matter
      {{0, 0, 0}, 3, 25.0, 255},
      {{0, 0, 0}, 3, 441.0, 255},
      {{0, 0, 0}, 3, 442.0, 0},
      {{255, 255, 255, 0}, 4, 25.0, 0},  // the fourth channel is ignored
      {{255, 255, 229, 0}, 4, 25.0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.color[2]) + " channels " + std::to_string(c.channels));
    const cv::Mat img(3, 4, CV_8UC(c.channels), c.color);
    const cv::Mat mask = extract_object_mask_color_diff(img, c.threshold);
    EXPECT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(mask.size(), img.size());
    EXPECT_EQ(cv::countNonZero(mask != c.want), 0);
  }
}

TEST(ObjectMaskColorDiff, FloatImagesUseTheSameDistance) {
  // Here the distance is 25.5 and below it is 24.5, so the default threshold must lie between
  // them. Rounding the pixels to 8 bits first would turn 229.5 into 230, at distance 25, and lose
  // the fraction that decides the case.
  const cv::Mat img(2, 2, CV_32FC3, cv::Scalar(255, 255, 229.5));
  EXPECT_EQ(cv::countNonZero(extract_object_mask_color_diff(img)), 4);
  const cv::Mat near_white(2, 2, CV_32FC3, cv::Scalar(255, 255, 230.5));
  EXPECT_EQ(cv::countNonZero(extract_object_mask_color_diff(near_white)), 0);
}

TEST(ObjectMaskColorDiff, ImageWithoutColourChannelsIsRefused) {
  EXPECT_THROW(extract_object_mask_color_diff(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0))), ValueError);
  EXPECT_THROW(extract_object_mask_color_diff(cv::Mat(4, 4, CV_8UC2, cv::Scalar(0))), ValueError);
}

TEST(ObjectMaskGrabCut, FindsTheObjectAndKeepsTheFrameClear) {
  // A dark disc on white, and a dark image that touches every edge.
  cv::Mat disc(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::circle(disc, {32, 32}, 16, cv::Scalar(20, 40, 200), cv::FILLED);
  cv::Mat full(64, 64, CV_8UC3, cv::Scalar(20, 40, 200));
  // After this call each pixel has random blue below 40, green below 60 and red from 150 to 254,
  // so no white background is left at the edges.
  cv::randu(full, cv::Scalar(0, 0, 150), cv::Scalar(40, 60, 255));
  for (const cv::Mat* img : {&disc, &full}) {
    const cv::Mat before = img->clone();
    const cv::Mat mask = extract_object_mask_grabcut(*img, 3);
    EXPECT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(mask.size(), img->size());
    EXPECT_TRUE(only_0_and_255(mask));
    cv::Mat frame = mask.clone();
    // Clearing columns and rows 3 to 60 of the copy leaves just the three-pixel border of the 64 x
    // 64 mask. That border must be empty even for the image whose content reaches every edge.
    frame(cv::Rect(3, 3, 58, 58)).setTo(0);
    EXPECT_EQ(cv::countNonZero(frame), 0);
    EXPECT_EQ(cv::norm(*img, before, cv::NORM_INF), 0.0);
  }
  const cv::Mat mask = extract_object_mask_grabcut(disc, 3);
  EXPECT_EQ(mask.at<unsigned char>(32, 32), 255);
  EXPECT_EQ(mask.at<unsigned char>(8, 8), 0);
  const int area = cv::countNonZero(mask);
  // The disc covers about 804 pixels, and the allowance of 80 is roughly a tenth of that, since
  // the segmentation may move the boundary slightly.
  EXPECT_NEAR(area, std::numbers::pi * 16 * 16, 80);
}

// These failures surface as cv::Exception, unlike the ValueError of the colour-difference mask, so
// a caller has to handle both kinds. With 6 rows, a three-pixel border on each side leaves no
// interior.
TEST(ObjectMaskGrabCut, TooSmallOrWrongImagesFailInOpenCV) {
  EXPECT_THROW(extract_object_mask_grabcut(cv::Mat(6, 40, CV_8UC3, cv::Scalar(0, 0, 0))), cv::Exception);
  EXPECT_THROW(extract_object_mask_grabcut(cv::Mat(40, 40, CV_8UC4, cv::Scalar(0, 0, 0, 0))), cv::Exception);
}

// ---- Resampling ----

TEST(ResamplePolygonUniform, WorkedExamples) {
  struct Case {
    const char* name;
    ContourPoints coords;
    int num_points;
    ContourPoints want;
  };
  // The step is the closed perimeter divided by the count, with targets starting at 0. The
  // square's perimeter of 40 over 8 gives a step of 5 and a ninth point that closes the ring. The
  // open two-point list is 10 out and 10 back, so 4 targets fall at 0, 5, 10 and 15, and the last
  // lands on the way back at (5, 0). Input without any length comes back unchanged, whatever the
  // count.
  const std::vector<Case> cases = {
      {"closed square",
       {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
       8,
       {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}, {0, 0}}},
      {"open list walks the closing edge", {{0, 0}, {10, 0}}, 4, {{0, 0}, {5, 0}, {10, 0}, {5, 0}}},
      // The zero-length first edge gives no point for target 0; the copy repeats the second target's point.
      {"first two points equal",
       {{0, 0}, {0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
       4,
       {{10, 0}, {10, 10}, {0, 10}, {10, 0}}},
      {"single point", {{3, 4}}, 5, {{3, 4}}},
      {"two equal points", {{3, 4}, {3, 4}}, 5, {{3, 4}, {3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_points(resample_polygon_uniform(c.coords, c.num_points), c.want, 1e-12);
  }
}

TEST(ResamplePolygonUniform, CountsAndSpacing) {
  ContourPoints ring;  // a dense, unevenly spaced closed ring
  for (int i = 0; i < 97; ++i) {
    // Squaring the fraction crowds the points near the start: the first angular step is about
    // 0.0007 radians and the last about 0.13.
    const double a = 2 * std::numbers::pi * std::pow(i / 97.0, 2);
    ring.emplace_back(50 + 40 * std::cos(a), 50 + 30 * std::sin(a));
  }
  // This copy must be taken before the closing point is appended, or both lists would be closed
  // and the open count would go untested.
  ContourPoints open = ring;
  ring.push_back(ring.front());
  for (int n : {1, 3, 300, 800, 5000}) {
    SCOPED_TRACE(n);
    const ContourPoints closed_out = resample_polygon_uniform(ring, n);
    EXPECT_EQ(closed_out.size(), static_cast<std::size_t>(n) + 1);
    // The comparison is exact, so the last point has to be a copy of the first and not a
    // separately interpolated position.
    EXPECT_EQ(closed_out.front(), closed_out.back());
    EXPECT_EQ(resample_polygon_uniform(open, n).size(), static_cast<std::size_t>(n));
  }
  // Neighbours on the same edge are one step apart.
  const ContourPoints sq = resample_polygon_uniform({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}}, 400);
  for (std::size_t i = 0; i + 1 < sq.size(); ++i) {
    const double d = cv::norm(sq[i + 1] - sq[i]);
    // A pair that straddles a corner is joined by a chord shorter than the step, so only pairs
    // sharing a coordinate are measured. The step is 400 / 400 = 1.
    if (sq[i].x == sq[i + 1].x || sq[i].y == sq[i + 1].y) {
      EXPECT_NEAR(d, 1.0, 1e-9);
    }
  }
}

TEST(ResamplePolygonUniform, RefusesNoPointsAndNoCount) {
  const ContourPoints sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  EXPECT_THROW(resample_polygon_uniform({}, 10), ValueError);
  EXPECT_THROW(resample_polygon_uniform(sq, 0), ValueError);
  EXPECT_THROW(resample_polygon_uniform(sq, -5), ValueError);
  // A count from a request cannot make the outline exhaust memory.
  EXPECT_THROW(resample_polygon_uniform(sq, static_cast<int>(kMaxContourPoints) + 1), ValueError);
  // The same square is accepted with a valid count, giving four points and the closing copy, so
  // the refusals above are due to the count alone.
  EXPECT_EQ(resample_polygon_uniform(sq, 4).size(), 5u);
}

TEST(ContourHeaders, OutlinesAndPdfPointListsAreDistinctTypes) {
  // This is checked at compile time: making one type an alias of the other would stop the build,
  // not fail a test.
  static_assert(!std::is_same_v<ContourPoints, PointList>);
  const ContourPoints outline = {{1, 2}};
  EXPECT_EQ(outline.front(), P(1, 2));
}

// ---- Chaikin ----

TEST(ChaikinSmoothing, CornerCutting) {
  // Each edge is replaced by its points at one quarter and three quarters, so the edge from (0, 0)
  // to (4, 0) becomes (1, 0) and (3, 0). The original corners disappear.
  const ContourPoints sq = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  expect_points(chaikin_smoothing(sq, 1), {{1, 0}, {3, 0}, {4, 1}, {4, 3}, {3, 4}, {1, 4}, {0, 3}, {0, 1}, {1, 0}});
  const ContourPoints two = chaikin_smoothing(sq, 2);
  // Four working points become 8 and then 16, plus the closing copy. The first one is a quarter of
  // the way from (1, 0) to (3, 0), which is x = 1.5.
  EXPECT_EQ(two.size(), 17u);
  EXPECT_EQ(two.front(), two.back());
  EXPECT_EQ(two.front(), P(1.5, 0));
  // Open input: the closing edge is cut too, and no closing copy is added.
  expect_points(chaikin_smoothing({{0, 0}, {4, 0}}, 1), {{1, 0}, {3, 0}, {3, 0}, {1, 0}});
}

TEST(ChaikinSmoothing, PointCounts) {
  struct Case {
    std::size_t working_points;
    bool closed;
    int iterations;
    std::size_t want;
  };
  // The size is the working points times 2 to the power of the iterations, plus one if the input
  // was closed. So 800 points after 4 passes give 12800 or 12801, and 0 passes leave the input
  // size as it was.
  const std::vector<Case> cases = {
      {800, true, 4, 12801}, {800, false, 4, 12800}, {5, true, 2, 21}, {3, true, 0, 4}, {3, false, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.working_points) + (c.closed ? " closed" : " open"));
    ContourPoints pts;
    for (std::size_t i = 0; i < c.working_points; ++i) {
      const double a = 2 * std::numbers::pi * i / c.working_points;
      pts.emplace_back(std::cos(a), std::sin(a));
    }
    if (c.closed) pts.push_back(pts.front());
    const ContourPoints out = chaikin_smoothing(pts, c.iterations);
    EXPECT_EQ(out.size(), c.want);
    // The output is closed exactly when the input was; later stages rely on the repeated end point
    // to tell the two apart.
    EXPECT_EQ(out.front() == out.back(), c.closed);
  }
}

TEST(ChaikinSmoothing, ZeroIterationsAndBadInput) {
  // Zero iterations returns before the point count is checked, so an empty list is fine here but
  // refused below as soon as one pass is requested.
  EXPECT_TRUE(chaikin_smoothing({}, 0).empty());
  const ContourPoints tri = {{0, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(chaikin_smoothing(tri, 0), tri);
  EXPECT_THROW(chaikin_smoothing(tri, -1), ValueError);  // must not loop forever
  EXPECT_THROW(chaikin_smoothing({}, 1), ValueError);
  EXPECT_THROW(chaikin_smoothing({{2, 2}}, 1), ValueError);
  // Each pass doubles the points: a large count stops at the size limit
  // instead of exhausting memory.
  EXPECT_THROW(chaikin_smoothing(tri, 40), ValueError);
}

// ---- Simplification ----

double ring_area(const ContourPoints& ring) {
  double a = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) a += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
  return std::abs(a) / 2;
}

bool ring_is_valid_polygon(const ContourPoints& ring) {
  // The context has to be declared before the geometry: locals are destroyed in reverse order, and
  // a GEOS geometry must be released while its context still exists.
  geos::Context ctx;
  const auto xy = geos::to_xy(ring);
  geos::Geometry poly = geos::make_polygon(ctx, xy);
  return geos::is_valid(ctx, poly.get());
}

TEST(SimplifyClosedPath, EarlyExitsReturnTheInput) {
  const ContourPoints sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  EXPECT_EQ(simplify_closed_path(sq, 0.0), sq);
  EXPECT_EQ(simplify_closed_path(sq, -1.0), sq);
  // NaN makes every ordered comparison false, so a guard written as tolerance <= 0 would let it
  // through to the simplifier.
  EXPECT_EQ(simplify_closed_path(sq, std::nan("")), sq);
  const ContourPoints three = {{0, 0}, {10, 0}, {0, 10}};
  EXPECT_EQ(simplify_closed_path(three, 1.0), three);
  // Zero area: the repair is empty.
  const ContourPoints line = {{0, 0}, {5, 0}, {10, 0}, {5, 0}, {0, 0}};
  EXPECT_EQ(simplify_closed_path(line, 1.0), line);
  // Non-finite input must not escape as an error.
  const ContourPoints bad = {{0, 0}, {10, 0}, {std::nan(""), 10}, {0, 10}, {0, 0}};
  // Only the absence of an exception is required here; the returned points are left open.
  EXPECT_NO_THROW(simplify_closed_path(bad, 1.0));
}

TEST(SimplifyClosedPath, DropsSmallVerticesAndReturnsAClosedRing) {
  // A square with near-colinear residual vertices on its sides.
  const ContourPoints wobbly = {{0, 0}, {5, 0.1}, {10, 0}, {10.1, 5}, {10, 10}, {5, 9.9}, {0, 10}, {0.05, 5}, {0, 0}};
  const ContourPoints out = simplify_closed_path(wobbly, 0.5);
  // The side vertices deviate by at most 0.1, well under the tolerance of 0.5, so just the four
  // corners and the closing copy remain. The exact area of 100 shows that the corners were not
  // moved.
  EXPECT_EQ(out.size(), 5u);
  EXPECT_EQ(out.front(), out.back());
  EXPECT_DOUBLE_EQ(ring_area(out), 100.0);
  // An open outline with nothing to remove comes back closed.
  const ContourPoints open_sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const ContourPoints closed = simplify_closed_path(open_sq, 0.1);
  ASSERT_EQ(closed.size(), 5u);
  EXPECT_EQ(closed.front(), closed.back());
}

TEST(SimplifyClosedPath, BowTieIsMadeValid) {
  // The two lobes cross at (7.5, 7.5): a small one (area 37.5) and a large one (337.5).
  const ContourPoints bow = {{0, 0}, {30, 30}, {30, 0}, {0, 10}, {0, 0}};
  // Guards the fixture: if this outline were valid, the test would pass without any repair taking
  // place.
  ASSERT_FALSE(ring_is_valid_polygon(bow));
  const ContourPoints out = simplify_closed_path(bow, 0.5);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.front(), out.back());
  EXPECT_TRUE(ring_is_valid_polygon(out));
  const double a = ring_area(out);
  // The area must be that of one whole lobe. The unrepaired ring would measure 337.5 - 37.5 = 300,
  // because its lobes wind in opposite directions, so that value fails.
  EXPECT_TRUE(std::abs(a - 337.5) < 1e-6 || std::abs(a - 37.5) < 1e-6) << a;
}

TEST(SimplifyClosedPath, KeepsTheLargestPartOfARepairedOutline) {
  // Two squares joined through one shared corner point, traced as one shell.
  const ContourPoints figure8 = {{0, 0}, {10, 0}, {10, 10}, {14, 10}, {14, 14}, {10, 14}, {10, 10}, {0, 10}, {0, 0}};
  const ContourPoints out = simplify_closed_path(figure8, 0.1);
  EXPECT_EQ(out.front(), out.back());
  // The larger square alone has area 100. Keeping the small 4 x 4 square would give 16, and
  // keeping both would give 116.
  EXPECT_DOUBLE_EQ(ring_area(out), 100.0);
}

// ---- Laplacian ----

TEST(LaplacianSmoothing, MovesHalfwayToTheNeighbourMean) {
  const ContourPoints sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  // Each corner's neighbours average to the centre (5, 5).
  expect_points(laplacian_smoothing(sq, 1), {{2.5, 2.5}, {7.5, 2.5}, {7.5, 7.5}, {2.5, 7.5}, {2.5, 2.5}}, 1e-12);
  // The defaults amount to five passes at factor 0.5. Each pass halves the offset from the centre,
  // so 5 / 32 = 0.15625 remains and the first corner ends at 4.84375.
  const ContourPoints five = laplacian_smoothing(sq);
  expect_points(five, {{4.84375, 4.84375}, {5.15625, 4.84375}, {5.15625, 5.15625}, {4.84375, 5.15625}, {4.84375, 4.84375}},
                1e-12);
  // Open input keeps its length; neighbours are cyclic anyway.
  const ContourPoints open = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_EQ(laplacian_smoothing(open, 3, 0.5, 2).size(), 4u);
}

TEST(LaplacianSmoothing, EarlyExitsAndWindow) {
  const ContourPoints sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  EXPECT_EQ(laplacian_smoothing(sq, 0), sq);
  EXPECT_EQ(laplacian_smoothing(sq, 5, 0.0), sq);
  // Too few distinct points to have two different neighbours, so the input comes back. The
  // parentheses around the expected list stop the macro from splitting it at the commas inside the
  // braces.
  EXPECT_EQ(laplacian_smoothing({{0, 0}, {1, 0}, {0, 0}}, 5), (ContourPoints{{0, 0}, {1, 0}, {0, 0}}));
  EXPECT_THROW(laplacian_smoothing(sq, 1, 0.5, 0), ValueError);
}

// ---- Bézier primitives ----

TEST(BezierPrimitives, EndValuesOfTheDerivatives) {
  const Bezier b = {P(1, 2), P(4, 7), P(9, -3), P(12, 5)};
  // The end values are compared exactly, because adjoining segments meet without a gap only if
  // evaluation at 0 and 1 returns the control points themselves.
  EXPECT_EQ(bezier_q(b, 0.0), b[0]);
  EXPECT_EQ(bezier_q(b, 1.0), b[3]);
  EXPECT_EQ(bezier_qprime(b, 0.0), 3 * (b[1] - b[0]));
  EXPECT_EQ(bezier_qprime(b, 1.0), 3 * (b[3] - b[2]));
  EXPECT_EQ(bezier_qprimeprime(b, 0.0), 6 * (b[2] - 2 * b[1] + b[0]));
  EXPECT_EQ(bezier_qprimeprime(b, 1.0), 6 * (b[3] - 2 * b[2] + b[1]));
  const P mid = bezier_q(b, 0.5);
  // At the midpoint the control points weigh 1, 3, 3 and 1 eighths: (1 + 12 + 27 + 12) / 8 = 6.5.
  EXPECT_DOUBLE_EQ(mid.x, (1 + 3 * 4 + 3 * 9 + 12) / 8.0);
  // Outside [0, 1] the same formula extrapolates: -p0 + 6 p1 - 12 p2 + 8 p3.
  EXPECT_DOUBLE_EQ(bezier_q(b, 2.0).x, -1 + 6 * 4 - 12 * 9 + 8 * 12);
}

TEST(BezierPrimitives, ChordLengthParameters) {
  struct Case {
    ContourPoints pts;
    std::vector<double> want;
  };
  // Parameters are the running length over the total: steps of 5, 0 and 5 give 0, 0.5, 0.5 and 1.
  // Coincident points have a total of 0 and must give zeros, not the NaN of a division 0 / 0.
  const std::vector<Case> cases = {
      {{{0, 0}, {3, 4}, {3, 4}, {6, 8}}, {0.0, 0.5, 0.5, 1.0}},
      {{{7, 7}}, {0.0}},
      {{{1, 1}, {1, 1}, {1, 1}, {1, 1}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pts.size());
    EXPECT_EQ(chord_length_parameterize(c.pts), c.want);
  }
  EXPECT_THROW(chord_length_parameterize(ContourPoints{}), ValueError);
}

TEST(BezierPrimitives, GuardedNormalisation) {
  EXPECT_EQ(vec_normalize(P(3, 4)), P(0.6, 0.8));
  EXPECT_EQ(vec_normalize(P(0, 0)), P(0, 0));
  // A length this close to zero is returned as it is, since scaling it up would turn rounding
  // noise into a direction. The NaN case below also comes back unchanged: dividing by its NaN
  // length would have spoiled y too.
  EXPECT_EQ(vec_normalize(P(1e-12, 0)), P(1e-12, 0));
  const P n = vec_normalize(P(std::nan(""), 1));
  EXPECT_TRUE(std::isnan(n.x));
  EXPECT_EQ(n.y, 1.0);
}

TEST(BeziersToSvgD, ExactText) {
  struct Case {
    const char* name;
    BezierChain chain;
    PointTransform transform;
    std::string want;
  };
  // Numbers have four fixed decimals. 0.03125 and 0.09375 are exact in binary and so are true
  // ties, which go to the even digit: 0.0312 and 0.0938. A tiny negative value keeps its sign as
  // -0.0000. An empty transform leaves coordinates alone, and an empty chain gives no text, not
  // even a closing Z.
  const std::vector<Case> cases = {
      {"empty", {}, {}, ""},
      {"one segment", {{P(0, 0), P(1, 2), P(3, 2), P(4, 0)}}, {},
       "M 0.0000,0.0000 C 1.0000,2.0000 3.0000,2.0000 4.0000,0.0000 Z"},
      {"ties to even, negative zero, no exponent",
       {{P(0.03125, 0.09375), P(-0.00004, 1e20), P(2.5e-5, -1.23456), P(0.03125, 0.09375)}}, {},
       "M 0.0312,0.0938 C -0.0000,100000000000000000000.0000 0.0000,-1.2346 0.0312,0.0938 Z"},
      {"second segment's start is not written",
       {{P(0, 0), P(1, 0), P(2, 0), P(3, 0)}, {P(99, 99), P(3, 1), P(0, 1), P(0, 0)}}, {},
       "M 0.0000,0.0000 C 1.0000,0.0000 2.0000,0.0000 3.0000,0.0000 C 3.0000,1.0000 0.0000,1.0000 0.0000,0.0000 Z"},
      {"transform shifts and scales",
       {{P(10, 20), P(12, 20), P(12, 22), P(10, 20)}},
       [](double x, double y) { return P((x - 10) * 0.5, (y - 20) * 0.5); },
       "M 0.0000,0.0000 C 1.0000,0.0000 1.0000,1.0000 0.0000,0.0000 Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(beziers_to_svg_d(c.chain, c.transform), c.want);
  }
}

TEST(SampleBeziersToPolyline, Counts) {
  const Bezier closed = {P(0, 0), P(10, 0), P(10, 10), P(0, 0)};
  const Bezier open = {P(0, 0), P(10, 0), P(10, 10), P(5, 5)};
  const BezierChain three = {{P(0, 0), P(1, 0), P(2, 0), P(3, 0)},
                             {P(3, 0), P(3, 1), P(3, 2), P(3, 3)},
                             {P(3, 3), P(2, 2), P(1, 1), P(0, 0)}};
  struct Case {
    BezierChain chain;
    int samples;
    std::size_t want;
  };
  // Each segment contributes its sample count, and one end point is added: 3 x 8 + 1 = 25. A chain
  // that does not end at its start gets one more point to close it, so the open curve gives 10
  // where the closed one gives 9.
  const std::vector<Case> cases = {{{closed}, 8, 9}, {{open}, 8, 10}, {three, 8, 25}, {three, 1, 4}, {{}, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const ContourPoints out = sample_beziers_to_polyline(c.chain, c.samples);
    EXPECT_EQ(out.size(), c.want);
    if (!out.empty()) {
      EXPECT_EQ(out.front(), out.back());
    }
  }
  const ContourPoints s = sample_beziers_to_polyline({closed}, 2);
  EXPECT_EQ(s[1], bezier_q(closed, 0.5));
  EXPECT_THROW(sample_beziers_to_polyline({closed}, 0), ValueError);
}

// ---- Fitting ----

void expect_closed_chain(const BezierChain& chain, const P& start) {
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.front()[0], start);
  EXPECT_EQ(chain.back()[3], start);
  for (std::size_t i = 1; i < chain.size(); ++i) EXPECT_EQ(chain[i][0], chain[i - 1][3]) << "segment " << i;
}

TEST(FitCubicBeziersClosed, TooFewPointsGiveNothing) {
  struct Case {
    const char* name;
    ContourPoints coords;
  };
  ContourPoints creeping;  // steps of 1e-10 collapse onto the first point however long the run
  for (int i = 0; i < 5000; ++i) creeping.emplace_back(i * 1e-10, 0);
  const std::vector<Case> cases = {
      {"three points", {{0, 0}, {10, 0}, {0, 10}}},
      {"two distinct", {{0, 0}, {0, 0}, {10, 0}, {10, 0}}},
      {"creeping", creeping},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(fit_cubic_beziers_closed(c.coords, 0.5).empty());
  }
  // With the closing copy these three corners are enough for a fit, whereas the same corners
  // without it are refused in the table above.
  const BezierChain tri = fit_cubic_beziers_closed({{0, 0}, {10, 0}, {0, 10}, {0, 0}}, 0.5);
  EXPECT_EQ(tri.size(), 2u);
  expect_closed_chain(tri, P(0, 0));
}

TEST(FitCubicBeziersClosed, CircleOfEightPoints) {
  // k is the usual handle length for a quarter circle, 10 x 4/3 x (sqrt(2) - 1) = 5.5228.
  const double h = 12.9296, k = 5.5228;
  struct Case {
    double max_error;
    std::size_t segments;
    Bezier first;
  };
  // A tighter tolerance brings more splits: 1 segment at 30, 2 at 0.5, 4 at 0.1 and one per edge
  // at 0. Between 0.5 and 0.2 the count stays the same but the handles grow from 12.9296 to
  // 13.1112, so the tolerance influences the shape as well.
  const std::vector<Case> cases = {
      {0.5, 2, {P(10, 0), P(10, h), P(-10, h), P(-10, 0)}},
      {0.2, 2, {P(10, 0), P(10, 13.1112), P(-10, 13.1112), P(-10, 0)}},
      {0.1, 4, {P(10, 0), P(10, k), P(k, 10), P(0, 10)}},
      {30, 1, {P(10, 0), P(10, 33.9793), P(10, -33.9793), P(10, 0)}},
      {0, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_error);
    const BezierChain chain = fit_cubic_beziers_closed(circle8(), c.max_error);
    ASSERT_EQ(chain.size(), c.segments);
    expect_closed_chain(chain, P(10, 0));
    // The zero-tolerance row carries no expected handles; only its segment count and closure are
    // checked.
    if (c.max_error > 0) {
      expect_bezier(chain[0], c.first);
    }
  }
  const BezierChain halves = fit_cubic_beziers_closed(circle8(), 0.5);
  expect_bezier(halves[1], {P(-10, 0), P(-10, -h), P(10, -h), P(10, 0)});
}

TEST(FitCubicBeziersClosed, SquareSidesBulgeAlongDiagonalTangents) {
  // Each handle is a third of the side, 10 / 3, along a 45 degree tangent, so each component is
  // 3.3333 / sqrt(2) = 2.3570.
  const double d = 2.3570;
  const Bezier first = {P(0, 0), P(d, -d), P(10 - d, -d), P(10, 0)};
  for (const ContourPoints& sq : {ContourPoints{{0, 0}, {10, 0}, {10, 10}, {0, 10}},
                              ContourPoints{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}) {
    SCOPED_TRACE(sq.size());
    const BezierChain chain = fit_cubic_beziers_closed(sq, 0.5);
    ASSERT_EQ(chain.size(), 4u);
    expect_closed_chain(chain, P(0, 0));
    expect_bezier(chain[0], first);
    expect_bezier(chain[2], {P(10, 10), P(10 - d, 10 + d), P(d, 10 + d), P(0, 10)});
  }
}

TEST(FitCubicBeziersClosed, FitsADenseOutlineWithinTolerance) {
  // A wobbly blob as the cut-line generator hands it over: resampled, smoothed, closed.
  ContourPoints blob;
  for (int i = 0; i < 400; ++i) {
    const double a = 2 * std::numbers::pi * i / 400;
    // The radius stays between 84 and 116, so the blob never crosses itself.
    const double r = 100 + 12 * std::sin(5 * a) + 4 * std::cos(13 * a);
    blob.emplace_back(200 + r * std::cos(a), 200 + r * std::sin(a));
  }
  blob.push_back(blob.front());
  const ContourPoints smooth = chaikin_smoothing(resample_polygon_uniform(blob, 800), 4);
  const double max_error = 0.75;
  const BezierChain chain = fit_cubic_beziers_closed(smooth, max_error);
  expect_closed_chain(chain, smooth.front());
  // The smoothed outline has 800 x 16 + 1 = 12801 points, so the fit must need fewer than 640
  // segments.
  EXPECT_LT(chain.size(), smooth.size() / 20);
  // Every input point lies within max_error of the sampled chain.
  const ContourPoints poly = sample_beziers_to_polyline(chain, 64);
  // Takes the distance from each input point to its nearest sample and keeps the largest.
  double worst = 0;
  for (const P& p : smooth) {
    double best = 1e300;
    for (const P& q : poly) best = std::min(best, cv::norm(p - q));
    worst = std::max(worst, best);
  }
  // The extra 0.05 is there because distance is measured to discrete samples, which can lie
  // slightly further away than the curve itself.
  EXPECT_LT(worst, max_error + 0.05);
}

TEST(FitCubicBeziersClosed, LongContoursDoNotExhaustTheStack) {
  // A zig-zag whose amplitude grows along the contour keeps splitting close
  // to the end of every span (thousands of pending spans), the deepest case
  // for a recursive fit.
  ContourPoints zigzag;
  const int n = 6000;
  for (int i = 0; i < n; ++i) zigzag.emplace_back(i, (i % 2 ? 1 : -1) * (1.0 + i * 0.1));
  zigzag.emplace_back(n, -200);
  zigzag.emplace_back(0, -200);
  const BezierChain chain = fit_cubic_beziers_closed(zigzag, 0.0);
  // At zero tolerance each edge becomes its own segment. The 6002 points have 6002 edges once the
  // one back to the start is counted.
  EXPECT_EQ(chain.size(), zigzag.size());
  expect_closed_chain(chain, zigzag.front());
}

TEST(FitCubicBeziersClosed, NonFiniteInputEnds) {
  ContourPoints pts = circle8();
  pts[3] = P(std::nan(""), 0);
  EXPECT_FALSE(fit_cubic_beziers_closed(pts, 0.5).empty());
  // No error compares as below a NaN tolerance, so splitting runs down to single edges and must
  // stop there, with the same 8 segments as tolerance 0.
  EXPECT_EQ(fit_cubic_beziers_closed(circle8(), std::nan("")).size(), 8u);
}

TEST(FitCubic, SpanOfTwoAndTooShortSpans) {
  const ContourPoints two = {{0, 0}, {3, 0}};
  const BezierChain seg = fit_cubic(two, P(1, 0), P(-1, 0), 1.0);
  ASSERT_EQ(seg.size(), 1u);
  // Two points leave nothing to fit, so the handles are a third of the chord, 3 / 3 = 1, along
  // each tangent. The end tangent points back into the span, which puts the third control point at
  // x = 2.
  expect_bezier(seg[0], {P(0, 0), P(1, 0), P(2, 0), P(3, 0)});
  EXPECT_THROW(fit_cubic(ContourPoints{{0, 0}}, P(1, 0), P(-1, 0), 1.0), ValueError);
}

TEST(GenerateBezier, DegenerateSystemsFallBackToAThirdOfTheChord) {
  // Three points with parallel end tangents: the least-squares system is singular.
  const ContourPoints pts = {{0, 0}, {3, 0}, {6, 0}};
  const std::vector<double> u = {0, 0.5, 1};
  // The chord is 6 long, so the handles are 2 and the inner control points fall at 2 and 4.
  expect_bezier(generate_bezier(pts, u, P(1, 0), P(-1, 0)), {P(0, 0), P(2, 0), P(4, 0), P(6, 0)}, 1e-12);
  // A zero tangent gives a zero handle.
  const Bezier z = generate_bezier(pts, u, P(0, 0), P(-1, 0));
  EXPECT_EQ(z[1], P(0, 0));
}

TEST(ComputeMaxError, FirstWorstPointWinsAndZeroErrorsSplitInTheMiddle) {
  const Bezier line = {P(0, 0), P(1, 0), P(2, 0), P(3, 0)};
  const std::vector<double> u = {0, 0.25, 0.5, 0.75, 1};
  ContourPoints on_curve;
  for (double t : u) on_curve.push_back(bezier_q(line, t));
  const auto [err0, split0] = compute_max_error(on_curve, line, u);
  EXPECT_EQ(err0, 0.0);
  // With no worst point to choose, the split falls on index 5 / 2 = 2, which leaves points on both
  // sides and lets the subdivision make progress.
  EXPECT_EQ(split0, 2u);
  const ContourPoints bumps = {{0, 0}, {1, 2}, {2, -2}, {3, 0}};
  const auto [err, split] = compute_max_error(bumps, line, std::vector<double>{0, 1.0 / 3, 2.0 / 3, 1});
  // The error is a squared distance: both inner points lie 2 away from the line, giving 4. A
  // caller must therefore compare it with a squared tolerance. On the tie the earlier index is
  // kept.
  EXPECT_NEAR(err, 4.0, 1e-12);
  EXPECT_EQ(split, 1u);
}

TEST(Reparameterize, NewtonStepsTowardsTheNearestCurvePoint) {
  const Bezier line = {P(0, 0), P(1, 0), P(2, 0), P(3, 0)};  // q(u) = (3u, 0)
  const ContourPoints pts = {{0, 0}, {1.5, 1}, {3, 0}};
  const std::vector<double> u = reparameterize(pts, std::vector<double>{0, 0.3, 1}, line);
  EXPECT_EQ(u[0], 0.0);
  // At u = 0.3 the curve is at x = 0.9, short of 1.5 by 0.6. The Newton step is 0.6 x 3 / 9 = 0.2,
  // which lands on 0.5 at once because the curve is linear in u.
  EXPECT_NEAR(u[1], 0.5, 1e-12);
  EXPECT_EQ(u[2], 1.0);
  // A flat derivative leaves the parameter as it was.
  const Bezier dot = {P(1, 1), P(1, 1), P(1, 1), P(1, 1)};
  EXPECT_EQ(newton_root(dot, P(5, 5), 0.25), 0.25);
}

}  // namespace
}  // namespace quorvane::production::cutline
