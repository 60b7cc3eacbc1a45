/*
 * Turns path construction operators into the text of one current path. PathBuilder::apply takes
 * operands from the end of the stack, maps the points through the CTM, and changes text, extents
 * and current point only once every point has proved usable. Pieces gather until take hands the
 * text over and leaves the builder ready for the next path, with close_for_fill called before it
 * when the path is filled.
 */
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_path_data.hpp"

#include <cmath>

#include "quorvane_tool/core/number_text.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

bool finite(PathPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

void append_path_number(std::string& out, double v) { append_fixed(out, v, 4); }

void PathBuilder::append_piece(char letter, const PathPoint* page_points, int count) {
  if (!cur_.empty()) cur_ += ' ';
  cur_ += letter;
  for (int k = 0; k < count; ++k) {
    PathPoint p = frame_.to_svg_xy(page_points[k].x, page_points[k].y);
    cur_ += ' ';
    append_path_number(cur_, p.x);
    cur_ += ' ';
    append_path_number(cur_, p.y);
  }
  // Cleared for Z as well, so code that appends a closepath has to set the flag after this call.
  last_is_close_ = false;
}

bool PathBuilder::apply(std::string_view op, std::span<const double> ops, const Matrix& ctm) {
  const std::size_t n = ops.size();
  auto last = [&](std::size_t k) { return ops[n - k]; };  // k = 1 is the last operand
  // Page points, and whether they and their flipped forms are finite.
  PathPoint p[4];
  // Runs before any member changes, which is what lets a rejected operator leave no trace. The
  // flipped point is tested too, since a finite page point can still overflow in the flip.
  auto usable = [&](int count) {
    for (int k = 0; k < count; ++k) {
      if (!finite(p[k]) || !finite(frame_.to_svg_xy(p[k].x, p[k].y))) return false;
    }
    return true;
  };
  auto grow = [&](int count) {
    for (int k = 0; k < count; ++k) extents_.grow(p[k].x, p[k].y);
  };

  if (op == "m" || op == "l") {
    // The result says the operator was recognised, not that it drew something, so too few operands
    // still give true.
    if (n < 2) return true;
    double x = last(2), y = last(1);
    p[0] = geometry::apply(ctm, PathPoint{x, y});
    if (!usable(1)) return true;
    // The current point is kept as raw operands because a later v maps it again, under the CTM in
    // force then.
    cx_ = x;
    cy_ = y;
    grow(1);
    append_piece(op == "m" ? 'M' : 'L', p, 1);
  } else if (op == "c") {
    if (n < 6) return true;
    double x1 = last(6), y1 = last(5), x2 = last(4), y2 = last(3), x = last(2), y = last(1);
    p[0] = geometry::apply(ctm, PathPoint{x1, y1});
    p[1] = geometry::apply(ctm, PathPoint{x2, y2});
    p[2] = geometry::apply(ctm, PathPoint{x, y});
    if (!usable(3)) return true;
    cx_ = x;
    cy_ = y;
    // Control points count as well, so the extents can exceed the curve: heights 0, 100, 100, 0
    // peak at 75 but grow the extents to 100.
    grow(3);
    append_piece('C', p, 3);
  } else if (op == "v") {
    if (n < 4) return true;
    double x2 = last(4), y2 = last(3), x = last(2), y = last(1);
    // The first control point is the current point under today's CTM.
    p[0] = geometry::apply(ctm, PathPoint{cx_, cy_});
    p[1] = geometry::apply(ctm, PathPoint{x2, y2});
    p[2] = geometry::apply(ctm, PathPoint{x, y});
    if (!usable(3)) return true;
    cx_ = x;
    cy_ = y;
    grow(3);
    append_piece('C', p, 3);
  } else if (op == "y") {
    if (n < 4) return true;
    double x1 = last(4), y1 = last(3), x = last(2), y = last(1);
    p[0] = geometry::apply(ctm, PathPoint{x1, y1});
    p[1] = geometry::apply(ctm, PathPoint{x, y});
    if (!usable(2)) return true;
    cx_ = x;
    cy_ = y;
    grow(2);
    // The second control point of y is its end point, written twice so that C has its three pairs.
    PathPoint pts[3] = {p[0], p[1], p[1]};
    append_piece('C', pts, 3);
  } else if (op == "re") {
    if (n < 4) return true;
    double x = last(4), y = last(3), w = last(2), h = last(1);
    p[0] = geometry::apply(ctm, PathPoint{x, y});
    // Corners are built in user space and mapped one by one, so a rotating or skewing CTM is
    // followed. Operands 10 20 30 40 give (10,20), (40,20), (40,60), (10,60).
    p[1] = geometry::apply(ctm, PathPoint{x + w, y});
    p[2] = geometry::apply(ctm, PathPoint{x + w, y + h});
    p[3] = geometry::apply(ctm, PathPoint{x, y + h});
    if (!usable(4)) return true;
    cx_ = x;
    cy_ = y;
    grow(4);
    append_piece('M', p, 1);
    append_piece('L', p + 1, 1);
    append_piece('L', p + 2, 1);
    append_piece('L', p + 3, 1);
    append_piece('Z', nullptr, 0);
    last_is_close_ = true;
  } else if (op == "h") {
    append_piece('Z', nullptr, 0);
    last_is_close_ = true;
  } else {
    return false;
  }
  return true;
}

void PathBuilder::close_for_fill() {
  if (cur_.empty() || last_is_close_) return;
  cur_ += " Z";
  last_is_close_ = true;
}

std::string PathBuilder::take() {
  std::string out = std::move(cur_);
  // A moved-from string has unspecified content, so it is emptied explicitly.
  cur_.clear();
  last_is_close_ = false;
  return out;
}

}  // namespace quorvane::convert_pdf_svg
