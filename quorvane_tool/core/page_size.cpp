/*
 * Refuses a page size by throwing, so a normal return means both sides passed.
 */
#include "quorvane_tool/core/page_size.hpp"

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {

void check_page_size(double width_pt, double height_pt) {
  if (!page_size_in_limits(width_pt, height_pt)) throw ValueError(kPageSizeMessage);
}

}  // namespace quorvane
