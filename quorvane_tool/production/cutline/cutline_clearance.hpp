#pragma once
// How a finished cut line stands to the art it was made for: the border it
// keeps around the object it follows, and the art it leaves outside. The
// generator measures both before it writes anything, so that a cut line that
// crosses its art is mended or named in the result, never written silently.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quorvane_tool/geometry/geos_raii.hpp"
#include "quorvane_tool/production/cutline/cutline_single_detail.hpp"

namespace quorvane::production::cutline {

// Two pixel frames meet here. A mask's contours run through the centres of
// its boundary pixels (pixel i at i, the centre frame); the page places pixel
// i over [i, i + 1] (the page frame). Outlines are computed in the centre
// frame and leave the generator in the page frame.
inline constexpr double kCentreToPage = 0.5;
void centre_to_page_frame(Outline& ring);
void centre_to_page_frame(Curves& curves);

// A cut line offset by at least kMinHeldOffsetMm keeps every pixel of the
// object it follows at least (offset - kBorderSlackMm) inside it.
inline constexpr double kMinHeldOffsetMm = 0.5;
inline constexpr double kBorderSlackMm = 0.25;

// Smallest distance in pixels from the outline of `object` (a contour through
// the centres of its boundary pixels) to the closed `ring`, both in the centre
// frame; 0 when the ring touches or crosses the object or does not hold it.
double border_px(geos::Context& ctx, const std::vector<cv::Point>& object, const Outline& ring);

// `ring` grown where it comes closer to `object` than `offset_px`: the union
// with the object's own outline offset by `offset_px` (round joins), its
// inward corners rounded by a closing of radius `round_px`. The outer ring of
// the result, closed.
Outline push_out(geos::Context& ctx, const std::vector<cv::Point>& object, const Outline& ring, double offset_px,
                 double round_px);

// One connected piece of art outside the cut line.
struct LeftOutPiece {
  double area_mm2 = 0;
  double share = 0;        // of the art's opaque area, 0..1
  double beyond_mm = 0;    // its farthest pixel's distance from the cut line
  cv::Point2d centre_mm;   // its centre, from the cut line's top-left corner
  bool separate = false;   // no part of the object the cut line follows
};

// Pieces of art left outside a cut line worth a word: those reaching more
// than 0.1 mm beyond it, and separate pieces of more than 0.5 mm². `art` is
// the opaque mask before any piece was dropped, `object` the object the cut
// line follows (its pixels count as kept when `object_kept`, as for a cut
// line offset inward), `die` the cut line in the page frame. Largest first;
// centres are measured from the top-left corner of `die`'s box.
inline constexpr double kLeftOutBeyondMm = 0.1;
inline constexpr double kLeftOutSeparateMm2 = 0.5;
std::vector<LeftOutPiece> left_out_art(const cv::Mat& art, const cv::Mat& object, bool object_kept,
                                       const Outline& die, double px_per_mm);

// "Art left outside the cut line: 3.80 mm² (0.77% of the art), 2.35 mm
// beyond it, centred at (61.2, 12.0) mm from the cut line's top-left corner";
// `what` names the line ("cut line", "kiss cut").
std::string left_out_warning(const LeftOutPiece& piece, const std::string& what = "cut line");

// At most this many pieces are named one by one; the rest share one line.
inline constexpr std::size_t kMaxNamedPieces = 20;
std::string left_out_rest_warning(std::size_t pieces, double area_mm2, double share, double beyond_mm,
                                  const std::string& what = "cut line");

}  // namespace quorvane::production::cutline
