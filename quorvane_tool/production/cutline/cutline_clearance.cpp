// The cut line measured against its art: the border around the followed
// object (and its mend), and the art left outside.
#include "quorvane_tool/production/cutline/cutline_clearance.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "quorvane_tool/core/number_text.hpp"

namespace quorvane::production::cutline {

namespace {

// Checks a cut line against its art in two ways: vector geometry measures and widens the border
// around the object, and raster masks find the art left outside. border_px and push_out expect
// object and ring both in the centre frame, while left_out_art expects the die in the page frame
// and shifts it back by half a pixel to match the masks. The shift by centre_to_page_frame
// therefore belongs between these two steps. The pieces found come back as records, which the
// warning functions turn into text.
std::vector<geometry::Point> closed_xy(const std::vector<cv::Point>& pts) {
  std::vector<geometry::Point> out;
  out.reserve(pts.size() + 1);
  for (const cv::Point& p : pts) out.push_back({double(p.x), double(p.y)});
  // The first point is repeated only when the ring is still open; a single point equals itself and
  // stays single, which outline_line relies on.
  if (!out.empty() && !(out.front() == out.back())) out.push_back(out.front());
  return out;
}

std::vector<geometry::Point> closed_xy(const Outline& pts) {
  std::vector<geometry::Point> out = geos::to_xy(pts);
  if (!out.empty() && !(out.front() == out.back())) out.push_back(out.front());
  return out;
}

// A line through the points, for distances that must not depend on whether
// the outline is a valid polygon (a one-pixel spoke traces back on itself).
geos::Geometry outline_line(geos::Context& ctx, const std::vector<geometry::Point>& pts) {
  // A line string needs at least two points, and a one-pixel object has an outline of just one.
  if (pts.size() == 1) return geos::make_point(ctx, pts[0].x, pts[0].y);
  return geos::make_line_string(ctx, pts);
}

// 16 segments a quarter circle: at an offset of 50 px the arcs stay within
// 0.06 px of the true circle, at a quarter of the cost of 64.
const geos::BufferStyle& round_style() {
  static const geos::BufferStyle style{16, geos::CapStyle::round, geos::JoinStyle::round, 5.0};
  return style;
}

std::vector<cv::Point2f> as_float(const Outline& ring) {
  std::vector<cv::Point2f> out;
  out.reserve(ring.size());
  for (const cv::Point2d& p : ring) out.emplace_back(float(p.x), float(p.y));
  return out;
}

}  // namespace

void centre_to_page_frame(Outline& ring) {
  // Shifts in place, so a second call on the same ring would move it half a pixel too far.
  for (cv::Point2d& p : ring) p += cv::Point2d(kCentreToPage, kCentreToPage);
}

void centre_to_page_frame(Curves& curves) {
  for (auto& c : curves) {
    for (cv::Point2d& p : c) p += cv::Point2d(kCentreToPage, kCentreToPage);
  }
}

double border_px(geos::Context& ctx, const std::vector<cv::Point>& object, const Outline& ring) {
  // Too few points cannot enclose anything; the 0 reads the same as a ring that touches the
  // object.
  if (object.empty() || ring.size() < 3) return 0;
  // The object must lie inside the ring; one of its points tells, once no
  // point of the ring touches it.
  const std::vector<cv::Point2f> ring_f = as_float(ring);
  // The test gives 0 on the edge and a negative value outside, and both mean no border.
  if (cv::pointPolygonTest(ring_f, cv::Point2f(float(object[0].x), float(object[0].y)), false) <= 0) return 0;
  geos::Geometry a = outline_line(ctx, closed_xy(object));
  geos::Geometry b = outline_line(ctx, closed_xy(ring));
  double d = 0;
  // The distance runs between the two outlines as lines. Between filled shapes it would be 0 for
  // an object inside the ring, however wide the border.
  if (!GEOSDistanceIndexed_r(ctx.get(), a.get(), b.get(), &d)) ctx.fail("distance");
  return d;
}

Outline push_out(geos::Context& ctx, const std::vector<cv::Point>& object, const Outline& ring, double offset_px,
                 double round_px) {
  geos::Geometry die = geos::make_polygon(ctx, closed_xy(ring));
  // A buffer of width 0 rebuilds a self-crossing ring as valid geometry, which the union below
  // needs.
  if (!geos::is_valid(ctx, die.get())) die = geos::buffer(ctx, die.get(), 0, round_style());
  // The band reaches offset_px to both sides of the object's outline. Joined with the die it only
  // adds area, so stretches of the ring that are already far enough out stay where they are.
  geos::Geometry band = geos::buffer(ctx, outline_line(ctx, closed_xy(object)).get(), offset_px, round_style());
  geos::Geometry grown(ctx, GEOSUnion_r(ctx.get(), die.get(), band.get()), "union");
  if (round_px > 0) {
    // Growing and then shrinking by the same radius fills narrow notches and brings straight edges
    // back to their place. With a radius of 5, a deep notch 8 pixels wide closes during the growth
    // and stays closed.
    geos::Geometry wide = geos::buffer(ctx, grown.get(), round_px, round_style());
    grown = geos::buffer(ctx, wide.get(), -round_px, round_style());
  }
  const GEOSGeometry* poly = grown.get();
  // The result may consist of several parts, but a cut line is one ring, so the largest part is
  // kept. Taking its exterior ring also drops any holes.
  if (geos::type_name(ctx, poly) != "Polygon") poly = geos::largest_part(ctx, poly);
  Outline out = geos::from_xy<cv::Point2d>(geos::coords_of(ctx, geos::exterior_ring(ctx, poly)));
  return out;
}

std::vector<LeftOutPiece> left_out_art(const cv::Mat& art, const cv::Mat& object, bool object_kept,
                                       const Outline& die, double px_per_mm) {
  std::vector<LeftOutPiece> pieces;
  // Written as a negated comparison so that a NaN scale is refused along with zero and negative
  // ones; the scale is a divisor below.
  if (art.empty() || die.size() < 3 || !(px_per_mm > 0)) return pieces;
  const double opaque = cv::countNonZero(art);
  if (!(opaque > 0)) return pieces;

  // The cut line in the centre frame, at 1/256 pixel.
  constexpr int kShift = 8;
  std::vector<cv::Point> fixed;
  Outline centred;
  fixed.reserve(die.size());
  centred.reserve(die.size());
  for (const cv::Point2d& q : die) {
    const cv::Point2d c(q.x - kCentreToPage, q.y - kCentreToPage);
    centred.push_back(c);
    // fillPoly reads these integers with 8 fractional bits: 10.5 becomes 2688.
    fixed.emplace_back(cvRound(c.x * (1 << kShift)), cvRound(c.y * (1 << kShift)));
  }
  cv::Mat inside = cv::Mat::zeros(art.size(), CV_8U);
  cv::fillPoly(inside, std::vector<std::vector<cv::Point>>{fixed}, cv::Scalar(255), cv::LINE_8, kShift);
  cv::Mat kept = inside;
  if (object_kept && !object.empty()) cv::bitwise_or(inside, object, kept);
  cv::Mat left;
  cv::bitwise_and(art, ~kept, left);
  if (cv::countNonZero(left) == 0) return pieces;

  cv::Mat labels, stats, centroids;
  // Pixels that touch only at a corner belong to one piece. Label 0 is the background, so the
  // pieces are 1 to n - 1.
  const int n = cv::connectedComponentsWithStats(left, labels, stats, centroids, 8, CV_32S);
  cv::Mat outside = inside == 0;
  cv::Mat dist;
  cv::distanceTransform(outside, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  // Starting below 0 ensures that the first pixel of each piece is recorded, since distances are
  // never negative.
  std::vector<float> far(n, -1.0f);
  std::vector<cv::Point> far_at(n);
  std::vector<char> touches(n, 0);
  for (int y = 0; y < left.rows; ++y) {
    const int* lab = labels.ptr<int>(y);
    const float* d = dist.ptr<float>(y);
    const uchar* obj = object.empty() ? nullptr : object.ptr<uchar>(y);
    for (int x = 0; x < left.cols; ++x) {
      const int l = lab[x];
      if (l == 0) continue;
      if (d[x] > far[l]) {
        far[l] = d[x];
        far_at[l] = cv::Point(x, y);
      }
      // One pixel shared with the object is enough to make the piece part of it. When the object
      // counts as kept, its pixels were removed from the mask above, so every piece found is
      // separate.
      if (obj && obj[x]) touches[l] = 1;
    }
  }
  double min_x = die.front().x, min_y = die.front().y;
  for (const cv::Point2d& q : die) {
    min_x = std::min(min_x, q.x);
    min_y = std::min(min_y, q.y);
  }
  const std::vector<cv::Point2f> ring_f = as_float(centred);
  const double mm2_per_px = 1.0 / (px_per_mm * px_per_mm);
  for (int l = 1; l < n; ++l) {
    LeftOutPiece p;
    const double area_px = stats.at<int>(l, cv::CC_STAT_AREA);
    // At 10 pixels per mm a pixel covers 0.01 mm², so 380 pixels make 3.8 mm².
    p.area_mm2 = area_px * mm2_per_px;
    p.share = area_px / opaque;
    p.separate = !touches[l];
    // The farthest pixel by the raster measure, its distance from the line itself.
    const cv::Point at = far_at[l];
    // The signed distance is negative outside the ring, hence the change of sign below; a pixel
    // inside or on the line counts as 0 beyond it. Ring and pixel are both in the centre frame
    // here.
    const double signed_px = cv::pointPolygonTest(ring_f, cv::Point2f(float(at.x), float(at.y)), true);
    p.beyond_mm = std::max(0.0, -signed_px) / px_per_mm;
    // The centroid moves to the page frame before the die's corner is subtracted. With a centroid
    // at 99.5, a corner at 20 and 10 pixels per mm, the result is 8.0 mm.
    p.centre_mm = cv::Point2d((centroids.at<double>(l, 0) + kCentreToPage - min_x) / px_per_mm,
                              (centroids.at<double>(l, 1) + kCentreToPage - min_y) / px_per_mm);
    // A piece joined to the object is reported only for its reach, whatever its area. A separate
    // piece is also reported for its area, even when it lies close to the line.
    if (p.beyond_mm > kLeftOutBeyondMm || (p.separate && p.area_mm2 > kLeftOutSeparateMm2)) pieces.push_back(p);
  }
  // Pieces of equal area keep their label order, so the list is the same from run to run.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const LeftOutPiece& a, const LeftOutPiece& b) { return a.area_mm2 > b.area_mm2; });
  return pieces;
}

std::string left_out_warning(const LeftOutPiece& p, const std::string& what) {
  // The share is a fraction and is printed as a percentage: 0.0077 becomes 0.77%.
  return "Art left outside the " + what + ": " + format_fixed(p.area_mm2, 2) + " mm² (" + format_fixed(p.share * 100, 2) +
         "% of the art), " + format_fixed(p.beyond_mm, 2) + " mm beyond it, centred at (" +
         format_fixed(p.centre_mm.x, 1) + ", " + format_fixed(p.centre_mm.y, 1) +
         ") mm from the " + what + "'s top-left corner";
}

std::string left_out_rest_warning(std::size_t pieces, double area_mm2, double share, double beyond_mm,
                                  const std::string& what) {
  return "Art left outside the " + what + ": " + std::to_string(pieces) + " more pieces, " + format_fixed(area_mm2, 2) +
         " mm² (" + format_fixed(share * 100, 2) + "% of the art), up to " + format_fixed(beyond_mm, 2) +
         " mm beyond it";
}

}  // namespace quorvane::production::cutline
