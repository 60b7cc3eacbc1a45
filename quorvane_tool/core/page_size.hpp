#pragma once
// The page sizes a PDF reader takes: each side from 3 to 14400 points
// inclusive (a sheet of at most 5080 mm). Every step that makes a page
// checks its size here, before anything is written.

#include <string>

namespace quorvane {

inline constexpr double kMinPageSidePt = 3.0;
inline constexpr double kMaxPageSidePt = 14400.0;

// The one message a refused page size gets.
inline constexpr const char* kPageSizeMessage = "Page size must be between 3 and 14400 PDF units";

// Whether a side in points lies in the limits (false for NaN).
constexpr bool page_side_in_limits(double side_pt) {
  return side_pt >= kMinPageSidePt && side_pt <= kMaxPageSidePt;
}

// Whether both sides lie in the limits.
constexpr bool page_size_in_limits(double width_pt, double height_pt) {
  return page_side_in_limits(width_pt) && page_side_in_limits(height_pt);
}

// ValueError kPageSizeMessage unless both sides lie in the limits.
void check_page_size(double width_pt, double height_pt);

}  // namespace quorvane
