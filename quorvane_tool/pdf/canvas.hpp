#pragma once
// A small vector drawing layer over QPDF content streams.
//
// A Canvas draws one page: stroked paths in a spot colour (a Separation
// colour space over DeviceCMYK) or in process DeviceCMYK, with line width,
// cap, join and stroke overprint. `finish` writes the one-page document into
// a byte buffer; a DrawnPage opens such a buffer again and hands its page on
// as a form XObject, copied into another document. Coordinates are PDF user
// space: points, origin at the page's lower-left corner, y upwards.
//
// Nothing here keeps state between canvases; each canvas and each drawn page
// belongs to the caller. Numbers are written in format_number's form.

#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/geometry/point.hpp"
#include "quorvane_tool/pdf/colour.hpp"
#include "quorvane_tool/pdf/number.hpp"

namespace quorvane::pdf {

// A point in PDF user space.
using Point = geometry::Point;

// The stroking colour. With a non-empty `spot_name` it is that spot colour at
// full tint with `cmyk` as its DeviceCMYK alternate; otherwise process
// DeviceCMYK with `cmyk`.
struct StrokeColor {
  std::string spot_name;
  Cmyk cmyk;
  TintTransform tint = TintTransform::kPostScript;
};

class Canvas {
 public:
  // A page of `width_pt` x `height_pt` points (MediaBox [0 0 w h], no other box).
  Canvas(double width_pt, double height_pt);
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  double width() const { return width_; }
  double height() const { return height_; }

  // Graphics state. Spot colours select their colour space (CS) and full tint
  // (1 SCN); process colours use K.
  void set_stroke_color(const StrokeColor& color);
  void set_line_width(double pt);
  // 0 butt, 1 round, 2 projecting square.
  void set_line_cap(int cap);
  // 0 miter, 1 round, 2 bevel.
  void set_line_join(int join);
  // Selects an extended graphics state with /OP (stroke overprint).
  void set_stroke_overprint(bool on);

  // Path construction.
  void move_to(Point p);
  void line_to(Point p);
  void curve_to(Point c1, Point c2, Point end);
  void close_path();
  void rect(double x, double y, double w, double h);
  // Strokes the current path without filling it.
  void stroke();

  // The content stream so far: one operation per line, joined by line feeds.
  std::string content() const;

  // Writes the one-page document (page size, resources, content) into a new
  // byte buffer. The canvas stays usable; each call writes the page anew.
  std::string finish() const;

 private:
  struct ColorSpaceEntry {
    std::string resource;  // "/CS0"
    StrokeColor color;
  };
  struct GStateEntry {
    std::string resource;  // "/GS0"
    bool overprint;
  };

  double width_;
  double height_;
  std::vector<std::string> ops_;
  std::vector<ColorSpaceEntry> color_spaces_;
  std::vector<GStateEntry> gstates_;
};

// A finished drawing opened as a document, whose first page becomes a form.
class DrawnPage {
 public:
  // Opens `pdf_bytes` (kept here for the life of the document). Throws
  // PdfError (document.hpp) when they hold no readable PDF, RuntimeError when
  // the PDF has no page.
  explicit DrawnPage(std::string pdf_bytes, const std::string& description = "drawn page");
  DrawnPage(const DrawnPage&) = delete;
  DrawnPage& operator=(const DrawnPage&) = delete;

  QPDF& document() { return *doc_; }

  // The first page as a form XObject of this document, by QPDF's page-to-form
  // conversion: the page's content and resources, /BBox the page box, and a
  // /Matrix only for a rotated or scaled page (a canvas page has neither).
  QPDFObjectHandle form();

  // form() copied into `dest` together with every object it references. The
  // copy may read its stream data from this document when `dest` is written,
  // so this DrawnPage must outlive that write.
  QPDFObjectHandle copy_form_into(QPDF& dest);

 private:
  std::string bytes_;
  std::shared_ptr<QPDF> doc_;
  QPDFObjectHandle form_;
};

}  // namespace quorvane::pdf
