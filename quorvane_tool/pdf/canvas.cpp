/*
 * Records drawing calls as PDF operator text and turns them into a one-page document. Drawing
 * calls append strings to ops_, while spot colours and overprint settings also register an entry
 * under a generated resource name. finish() builds /Resources from those same entries, which keeps
 * the names in the content and in the dictionaries in step. Operator order is not checked, so a
 * path must be built before stroke() is called. DrawnPage works the other way round: it opens
 * finished bytes, converts the first page to a form and can copy that form into another document.
 */
#include "quorvane_tool/pdf/canvas.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::pdf {

namespace {

std::string point_text(Point p) { return format_number(p.x) + " " + format_number(p.y); }

}  // namespace

// ---------------------------------------------------------------------------

Canvas::Canvas(double width_pt, double height_pt) : width_(width_pt), height_(height_pt) {
  require_finite(width_pt);
  require_finite(height_pt);
}

// An empty spot_name means process colour, which needs no resource. A spot colour reuses the entry
// whose name, tint kind and four CMYK parts are all equal: the same colour set twice selects /CS0
// both times, while the same name with another alternate becomes /CS1.
void Canvas::set_stroke_color(const StrokeColor& color) {
  const Cmyk& k = color.cmyk;
  if (color.spot_name.empty()) {
    ops_.push_back(format_number(k.c) + " " + format_number(k.m) + " " + format_number(k.y) + " " +
                   format_number(k.k) + " K");
    return;
  }
  // The spot branch formats no number until finish(), so the values are checked here, at the call
  // that supplied them. A NaN would also never compare equal to a stored entry.
  for (double v : {k.c, k.m, k.y, k.k}) require_finite(v);
  std::string resource;
  for (const auto& e : color_spaces_) {
    const Cmyk& o = e.color.cmyk;
    if (e.color.spot_name == color.spot_name && e.color.tint == color.tint && o.c == k.c &&
        o.m == k.m && o.y == k.y && o.k == k.k) {
      resource = e.resource;
    }
  }
  if (resource.empty()) {
    // The entry count before the push is the new number. Entries are never removed, so a name is
    // not given out twice.
    resource = "/CS" + std::to_string(color_spaces_.size());
    color_spaces_.push_back({resource, color});
  }
  // SCN reads its operand in the current colour space, so CS has to come first.
  ops_.push_back(resource + " CS");
  ops_.push_back("1 SCN");
}

void Canvas::set_line_width(double pt) { ops_.push_back(format_number(pt) + " w"); }
void Canvas::set_line_cap(int cap) { ops_.push_back(std::to_string(cap) + " J"); }
void Canvas::set_line_join(int join) { ops_.push_back(std::to_string(join) + " j"); }

void Canvas::set_stroke_overprint(bool on) {
  std::string resource;
  for (const auto& e : gstates_) {
    // The key is a bool, so at most two entries exist, numbered by first use: if false is set
    // first, it is /GS0 and true becomes /GS1.
    if (e.overprint == on) resource = e.resource;
  }
  if (resource.empty()) {
    resource = "/GS" + std::to_string(gstates_.size());
    gstates_.push_back({resource, on});
  }
  ops_.push_back(resource + " gs");
}

void Canvas::move_to(Point p) { ops_.push_back(point_text(p) + " m"); }
void Canvas::line_to(Point p) { ops_.push_back(point_text(p) + " l"); }
void Canvas::curve_to(Point c1, Point c2, Point end) {
  ops_.push_back(point_text(c1) + " " + point_text(c2) + " " + point_text(end) + " c");
}
void Canvas::close_path() { ops_.push_back("h"); }
void Canvas::rect(double x, double y, double w, double h) {
  ops_.push_back(format_number(x) + " " + format_number(y) + " " + format_number(w) + " " +
                 format_number(h) + " re");
}
void Canvas::stroke() { ops_.push_back("S"); }

std::string Canvas::content() const {
  std::string out;
  for (const auto& op : ops_) {
    // The line feed goes in front of later operations, so the text has no trailing one and an
    // unused canvas gives an empty string.
    if (!out.empty()) out += '\n';
    out += op;
  }
  return out;
}

std::string Canvas::finish() const {
  auto doc = new_document();

  auto resources = QPDFObjectHandle::newDictionary();
  if (!color_spaces_.empty()) {
    auto spaces = QPDFObjectHandle::newDictionary();
    for (const auto& e : color_spaces_) {
      // The tint function is built anew in this document on each call, because PDF objects belong
      // to one document.
      spaces.replaceKey(e.resource, make_separation(*doc, e.color.spot_name, e.color.cmyk,
                                                    e.color.tint));
    }
    resources.replaceKey("/ColorSpace", spaces);
  }
  if (!gstates_.empty()) {
    auto states = QPDFObjectHandle::newDictionary();
    for (const auto& e : gstates_) {
      auto gs = QPDFObjectHandle::newDictionary();
      gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
      gs.replaceKey("/OP", QPDFObjectHandle::newBool(e.overprint));
      states.replaceKey(e.resource, gs);
    }
    resources.replaceKey("/ExtGState", states);
  }

  auto page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", array_of({0.0, 0.0, width_, height_}));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), content()));
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(doc->makeIndirectObject(page)), false);

  SaveOptions options;
  options.deterministic_id = true;
  return save_to_bytes(*doc, options);
}

// ---------------------------------------------------------------------------

DrawnPage::DrawnPage(std::string pdf_bytes, const std::string& description)
    : bytes_(std::move(pdf_bytes)), doc_(open_document_bytes(bytes_, description)) {
  // form() takes the front of the page list, so an empty list must be refused here. bytes_ is
  // declared before doc_, so the moved buffer is in place when the document is opened and is
  // destroyed after doc_.
  if (QPDFPageDocumentHelper(*doc_).getAllPages().empty()) {
    throw RuntimeError(description + " has no page");
  }
}

QPDFObjectHandle DrawnPage::form() {
  // The conversion runs once and its handle is kept, so repeated calls give the same form object.
  if (!form_.isInitialized()) {
    form_ = QPDFPageDocumentHelper(*doc_).getAllPages().front().getFormXObjectForPage();
  }
  return form_;
}

QPDFObjectHandle DrawnPage::copy_form_into(QPDF& dest) { return dest.copyForeignObject(form()); }

}  // namespace quorvane::pdf
