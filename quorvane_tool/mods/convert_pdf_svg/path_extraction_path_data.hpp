#pragma once
// Path data strings: the text form in which the extraction returns each
// painted path, and the path builder that makes them. The strings have no
// reader here: the cut-line choice reads them as text (path_text.hpp), and
// once written into SVG they are read by geometry/svg_path.
//
// A path data string is a run of absolute SVG commands, single blanks between
// all items, no commas, no other letters:
//   "M X Y"  moveto      "L X Y"  lineto
//   "C X1 Y1 X2 Y2 X Y"  curveto (two control points, then the end point)
//   "Z"      closepath
// Every number is fixed point with exactly four decimals ("%.4f": the
// nearest four-decimal value, ties to even; "-0.0000" for tiny negatives).
// Coordinates are in the page frame (pdf/page_frame.hpp: points, origin at
// the MediaBox's top-left corner, y down). A string may hold several subpaths
// and need not begin with M (the builder never invents a moveto).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"

namespace quorvane::convert_pdf_svg {

// Appends `v` as "%.4f" would write it.
void append_path_number(std::string& out, double v);

// Builds the current path of one content walk from the seven path
// construction operators. Points go through the CTM in force (user space →
// page space, which grows the extents) and then through the frame's flip.
class PathBuilder {
 public:
  // `frame` and `extents` are borrowed and must outlive the builder; the
  // extents belong to the page walk and are shared with its forms' builders.
  PathBuilder(const PageFrame& frame, Extents& extents) : frame_(frame), extents_(extents) {}
  PathBuilder(const PathBuilder&) = delete;
  PathBuilder& operator=(const PathBuilder&) = delete;

  // Handles `op` when it is m, l, c, v, y, re or h and returns true; returns
  // false for any other text. `ops` is the operand stack in stream order
  // (only its last six entries matter); an operator takes its last N. With
  // fewer operands than it needs, or when a point would not map to finite
  // numbers, the operator has no effect at all (no piece, same current point,
  // same extents).
  bool apply(std::string_view op, std::span<const double> ops, const Matrix& ctm);

  bool empty() const { return cur_.empty(); }
  // Bytes of the current path's text.
  std::size_t size() const { return cur_.size(); }
  // Appends a closepath unless the last piece already is one (filling).
  void close_for_fill();
  // The current path as a path data string; the current path becomes empty.
  // The current point stays: it carries over to the next path.
  std::string take();
  // The current point: raw operands of the last operator that set it (user
  // space, before the CTM); (0, 0) at the start.
  PathPoint current_point() const { return {cx_, cy_}; }

 private:
  void append_piece(char letter, const PathPoint* page_points, int count);

  const PageFrame& frame_;
  Extents& extents_;
  std::string cur_;          // pieces joined by single blanks
  bool last_is_close_ = false;
  double cx_ = 0.0;
  double cy_ = 0.0;
};

}  // namespace quorvane::convert_pdf_svg
