#pragma once
// The bin sheet of a nesting result: its size in points, the scale from the
// nesting's units and the board offset.

#include "quorvane_tool/core/json.hpp"

namespace quorvane::nest_pdf {

struct Sheet {
  double width_mm = 600, height_mm = 400;
  double width_pt = 0, height_pt = 0;
  double pt_per_u_x = 1, pt_per_u_y = 1;
  double off_x_pt = 0, off_y_pt = 0;
  bool top_left = true;
};

// The sheet a nesting result document describes (board, units, anchor and
// offset, each under its accepted names); TypeError or KeyError for members
// of the wrong shape.
Sheet sheet_numbers(const Json& doc);

}  // namespace quorvane::nest_pdf
