#pragma once
// Page coordinates: the page frame that every path coordinate is written in,
// page boxes, and extents. The matrix of content streams is geometry::Affine.

#include <limits>
#include <optional>
#include <string>

#include "quorvane_tool/geometry/point.hpp"

class QPDFObjectHandle;

namespace quorvane::pdf {

// A point; in path data it is in the page frame (below), elsewhere the
// comment says which space.
using PathPoint = geometry::Point;

// The page frame: the one coordinate system of every path data string, of
// the cut-line SVG's metadata that is made from them, of the raster fallback's
// synthesized outline and of the imposition's placement of the page.
//
//   Points; origin at the top-left corner of the page's MediaBox; x to the
//   right, y down. A user-space point (x, y) of the page is the frame point
//   (x − left, top − y), where left and top are the MediaBox's left and top
//   edges: min(llx, urx) and max(lly, ury) of the /MediaBox entries 0 to 3.
//   The MediaBox is the rectangle (0, 0)–(|W|, |H|) of the frame.
//
// For a MediaBox at the origin this is (x, H − y). For one that is not, the
// offset is taken out, and a box written with reversed corners (a negative W
// or H) is the same page, so a page's content always lands inside
// (0, 0)–(|W|, |H|) whatever its MediaBox. Others in the chain convert with
// the same rule: a renderer's pixel (px, py) at `scale` pixels per point,
// whose pixel (0, 0) is the crop box's top-left corner (cb_l, cb_t) in user
// space, is the frame point (cb_l − left + px / scale, top − cb_t + py /
// scale); the corner of a page box (CropBox, else MediaBox) [bl bb br bt] is
// the frame point (min(bl, br) − left, top − max(bb, bt)). No /Rotate is
// applied.
struct PageFrame {
  // The /MediaBox entries 0 to 3, as written.
  double llx = 0.0;
  double lly = 0.0;
  double urx = 0.0;
  double ury = 0.0;

  double width() const { return urx - llx; }   // W, as written (negative for reversed corners)
  double height() const { return ury - lly; }  // H, likewise
  // The normalised box: the frame's origin in user space is (left, top).
  double left() const { return llx < urx ? llx : urx; }
  double top() const { return lly > ury ? lly : ury; }
  double right() const { return llx < urx ? urx : llx; }
  double bottom() const { return lly > ury ? ury : lly; }
  // User space to the frame (the flip to a top-left origin).
  PathPoint to_svg_xy(double x, double y) const { return {x - left(), top() - y}; }
  // The frame back to user space.
  PathPoint to_user(PathPoint p) const { return {p.x + left(), top() - p.y}; }
  // The normalised box in user space.
  geometry::Box box() const { return {left(), bottom(), right(), top()}; }
};

// A page box of a page dictionary (`key` "/MediaBox", "/CropBox", ...), read
// with page-tree inheritance, its entries as written (PageFrame's left(),
// right(), bottom(), top() give it normalised). None when the entry is
// absent, null or an empty array; ValueError ("<key> ...") when it is not an
// array of at least four numbers (only the first four count).
std::optional<PageFrame> page_box(QPDFObjectHandle page, const std::string& key);

// The box a page is seen in, as forms and placements take it: the crop box
// when present (not absent, null or empty), else the media box, each read by
// page_box (inherited, ValueError when malformed). None when neither is.
std::optional<PageFrame> crop_or_media_box(QPDFObjectHandle page);

// The page's /UserUnit: the size of one user-space unit in points (1 when
// absent or null). ValueError ("/UserUnit ...") when it is no positive,
// finite number. Not inherited: it is no page-tree attribute.
double page_user_unit(QPDFObjectHandle page);

// The box a part is placed by, seen from the page frame: the crop box when
// present, else the media box (each read by page_box), normalised, and the
// media box whose top-left corner is the frame's origin. Every reader that
// relates a cut line (frame points) to a placed page box goes through this,
// so a MediaBox off (0, 0) or a CropBox inside it moves the corner, not the
// cut line. No /Rotate is applied: the cut line and the placed form are both
// the unturned page. The page's size on paper is the box times
// `user_unit`; the page frame and the box are in user-space units.
struct PlacedBox {
  PageFrame media;
  geometry::Box box;  // normalised, user space
  double user_unit = 1.0;

  double width() const { return box.max_x - box.min_x; }
  double height() const { return box.max_y - box.min_y; }
  // The box's size on paper, in points.
  double width_pt() const { return width() * user_unit; }
  double height_pt() const { return height() * user_unit; }
  // The box's top-left corner in the page frame.
  PathPoint corner() const { return media.to_svg_xy(box.min_x, box.max_y); }
  // A frame point relative to the box's top-left corner (y down).
  PathPoint from_corner(PathPoint p) const {
    const PathPoint c = corner();
    return {p.x - c.x, p.y - c.y};
  }
};

// The placed box of a page whose /UserUnit may be any: its `user_unit`
// gives the size on paper. For readers that place the page by its size on
// paper (the page sizes, the board sheet, production's read-back). None when
// the page has no media box; ValueError as page_box and page_user_unit.
std::optional<PlacedBox> placed_box_with_user_unit(QPDFObjectHandle page);

// The placed box for the readers whose cut lines, outlines and forms are in
// user-space units taken as points (the nesting road): a page whose
// /UserUnit is not 1 is refused with a ValueError naming it, since its cut
// line and its print would come out at 1 / UserUnit of its size. None when
// the page has no media box.
std::optional<PlacedBox> placed_box(QPDFObjectHandle page);

// The page frame of a page dictionary: page_box(page, "/MediaBox"); a page
// whose /UserUnit is not 1 is refused as by placed_box (frame points are
// points).
std::optional<PageFrame> page_frame(QPDFObjectHandle page);

// Bounding box of placed points in user space (after the CTM, before the
// flip). Each bound moves only on a strictly smaller or greater value.
struct Extents {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();

  void grow(double tx, double ty) {
    if (tx < min_x) min_x = tx;
    if (ty < min_y) min_y = ty;
    if (tx > max_x) max_x = tx;
    if (ty > max_y) max_y = ty;
  }
  // No point placed yet.
  bool empty() const { return !(min_x < std::numeric_limits<double>::infinity()); }
};

}  // namespace quorvane::pdf
