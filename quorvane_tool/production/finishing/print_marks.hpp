#pragma once
// The register marks of a keyring sheet read back from their content, and
// the white under them.

#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/production/finishing/options.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"

namespace quorvane::production::finishing {

// Centres of the subpaths of register-mark content, concentric ones once.
std::vector<std::pair<double, double>> mark_centers(const std::string& mark_content);

// One register mark of the mark content: the subpaths whose centres fall
// together (within 0.5 per coordinate), in the order of mark_centers.
struct RegisterMark {
  double cx = 0, cy = 0;                  // the first subpath's centre
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the box of all its points
  bool round = true;                      // every subpath built with curves in a square box
  bool filled = false;                    // some subpath is filled
  std::string outline;                    // construction text of its filled subpaths
  std::vector<geometry::Ring> rings;      // their corner points
  double thickness = 0;                   // width across the arms of its filled subpaths
};
std::vector<RegisterMark> register_marks(const std::string& mark_content);

// The white under one mark, in page units: a disc under a round (or
// stroked) mark, else the mark's own outline, filled and stroked
// `border_width` wide with round joins.
struct WhiteShape {
  bool disc = true;
  double cx = 0, cy = 0, r = 0;
  std::string outline;
  std::vector<geometry::Ring> rings;  // the outline's corners
  double border_width = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the white's extent
};
// The white of `size_mm` under each mark. ValueError "whiteUnderSize: ..."
// when a disc is smaller than its round mark, which leaves the mark's edge
// without white.
std::vector<WhiteShape> white_under_shapes(const std::vector<RegisterMark>& marks, double size_mm);
// The white-under layer's content: discs as circle_ops draws them.
std::string white_under_content(const std::vector<WhiteShape>& shapes, bool overprint);
// ValueError "whiteUnderSize: ..." naming the part when a white shape
// reaches inside a part's cut line.
void check_white_clear_of_parts(const PlacedPage& placed, const FinalizeOptions& opts,
                                const std::vector<WhiteShape>& shapes);

}  // namespace quorvane::production::finishing
