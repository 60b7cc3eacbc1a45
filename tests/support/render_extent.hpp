#pragma once
// Where a render shows something: the extent, in points, of the pixels of
// one colour inside a window of a page rendered at `scale` pixels per point.

#include <algorithm>
#include <cstdint>

#include "quorvane_tool/pdf/renderer.hpp"

namespace quorvane::testing {

// A box that grows from empty (points, y down from the page's top).
struct Extent {
  double x0 = 1e18, y0 = 1e18, x1 = -1e18, y1 = -1e18;
  void add(double x, double y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  bool empty() const { return x1 < x0; }
};

// The extent of the pixels `is` picks inside `window` (points), in points:
// pixel edges, so a stroke's extent runs half its width beyond its path.
template <typename Pick>
Extent pixel_extent(const pdf::Bitmap& bmp, double scale, const Extent& window, Pick is) {
  Extent e;
  for (int y = std::max(0, static_cast<int>(window.y0 * scale));
       y < std::min<double>(bmp.height, window.y1 * scale); ++y) {
    for (int x = std::max(0, static_cast<int>(window.x0 * scale));
         x < std::min<double>(bmp.width, window.x1 * scale); ++x) {
      if (!is(bmp.at(x, y))) continue;
      e.add(x / scale, y / scale);
      e.add((x + 1) / scale, (y + 1) / scale);
    }
  }
  return e;
}

}  // namespace quorvane::testing
