#pragma once
// The points of a contour, in pixels.

#include <vector>

#include <opencv2/core.hpp>

namespace quorvane::production::cutline {

// Named apart from layered_pdf.hpp's PointList (PDF points), so that one file
// may include both headers.
using ContourPoints = std::vector<cv::Point2d>;

}  // namespace quorvane::production::cutline
