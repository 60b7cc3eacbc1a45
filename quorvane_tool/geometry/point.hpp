#pragma once
// The plain 2-D point and axis-aligned box of the geometry layer.
//
// Which space a value is in (page frame, image pixels, PDF user space) is the
// caller's to say; these types carry no unit.

#include <algorithm>

namespace quorvane::geometry {

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Normalised (min <= max) when it came from points; a default box is the
// single point (0, 0).
struct Box {
  double min_x = 0.0;
  double min_y = 0.0;
  double max_x = 0.0;
  double max_y = 0.0;
  friend bool operator==(const Box&, const Box&) = default;

  double width() const { return max_x - min_x; }
  double height() const { return max_y - min_y; }
  // The smallest box holding this one and `p`.
  Box grown(const Point& p) const {
    return Box{std::min(min_x, p.x), std::min(min_y, p.y), std::max(max_x, p.x),
               std::max(max_y, p.y)};
  }
};

}  // namespace quorvane::geometry
