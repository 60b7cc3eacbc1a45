/*
 * Builds a one-page PDF of stroked vector paths in memory, and reopens PDF bytes so that their
 * first page can be placed in another document. The drawing calls of Canvas append operator text
 * to ops_ in call order, while spot colours and overprint states are also recorded as named
 * resources. finish() joins the operators and builds those resources into a new document. Path
 * state is not checked: as PDF requires, colour, width and overprint have to be set before a path
 * is begun, and each path ends with stroke(). DrawnPage works apart from Canvas and only needs
 * finished bytes.
 */
#include "quorvane_tool/mods/creating_cutline/pdf_canvas.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::pdf_canvas {

namespace {

std::string chars_text(double v, std::chars_format fmt, int precision) {
  // Fixed notation of a double needs at most ~330 characters (DBL_MAX).
  char buf[400];
  // A negative precision picks the overload that writes the fewest digits that still read back as
  // the same double. to_chars adds no terminating zero, so the string is built up to res.ptr.
  auto res = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, fmt)
                           : std::to_chars(buf, buf + sizeof buf, v, fmt, precision);
  if (res.ec != std::errc{}) throw ValueError("number does not fit its text: " + std::to_string(v));
  return std::string(buf, res.ptr);
}

void require_finite(double v) {
  if (!std::isfinite(v)) throw ValueError("PDF cannot hold the number " + std::to_string(v));
}

std::string point_text(Point p) { return format_number(p.x) + " " + format_number(p.y); }

QPDFObjectHandle real(double v) { return QPDFObjectHandle::newReal(format_number(v)); }

// QPDF writes a '#' in a name as it stands, so a reader would take "#FF" for
// an escaped byte; the spot's own '#' is escaped here.
std::string name_token_text(const std::string& name) {
  std::string out;
  for (char ch : name) {
    if (ch == '#') {
      out += "#23";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string format_number(double v) {
  require_finite(v);
  // Catches -0.0 as well, which to_chars would write as "-0".
  if (v == 0) return "0";
  // PDF numbers have no exponent form, hence fixed notation: 1e-7 becomes 0.0000001.
  return chars_text(v, std::chars_format::fixed, -1);
}

QPDFObjectHandle make_tint_transform(QPDF& doc, const Cmyk& alt, TintTransform kind) {
  auto domain = QPDFObjectHandle::parse("[0 1]");
  // Both kinds describe the same linear tint. With N = 1 the function runs straight from C0 (no
  // ink) to C1, so tint 0.5 with c = 0.8 gives 0.4, just as 0.5 * 0.8 does in the calculator
  // program below.
  if (kind == TintTransform::kExponential) {
    auto fn = QPDFObjectHandle::newDictionary();
    fn.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
    fn.replaceKey("/Domain", domain);
    fn.replaceKey("/C0", QPDFObjectHandle::parse("[0 0 0 0]"));
    auto c1 = QPDFObjectHandle::newArray();
    for (double v : {alt.c, alt.m, alt.y, alt.k}) c1.appendItem(real(v));
    fn.replaceKey("/C1", c1);
    fn.replaceKey("/N", QPDFObjectHandle::newInteger(1));
    return fn;
  }
  // Stack t -> t*C t*M t*Y t*K.
  std::string code = "{ dup " + format_number(alt.c) + " mul exch dup " + format_number(alt.m) +
                     " mul exch dup " + format_number(alt.y) + " mul exch " +
                     format_number(alt.k) + " mul }";
  auto fn = QPDFObjectHandle::newStream(&doc, code);
  auto dict = fn.getDict();
  dict.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(4));
  dict.replaceKey("/Domain", domain);
  // A calculator function must have a Range; it also clips each of the four outputs to 0..1.
  dict.replaceKey("/Range", QPDFObjectHandle::parse("[0 1 0 1 0 1 0 1]"));
  return fn;
}

QPDFObjectHandle make_separation(QPDF& doc, const std::string& name, const Cmyk& alternate,
                                 TintTransform kind) {
  // The order of the four elements is fixed by PDF: family, colorant name, alternate space, tint
  // transform. The transform has to yield four values because the alternate is DeviceCMYK.
  auto cs = QPDFObjectHandle::newArray();
  cs.appendItem(QPDFObjectHandle::newName("/Separation"));
  cs.appendItem(QPDFObjectHandle::newName("/" + name_token_text(name)));
  cs.appendItem(QPDFObjectHandle::newName("/DeviceCMYK"));
  cs.appendItem(make_tint_transform(doc, alternate, kind));
  return cs;
}

// ---------------------------------------------------------------------------

Canvas::Canvas(double width_pt, double height_pt) : width_(width_pt), height_(height_pt) {
  require_finite(width_pt);
  require_finite(height_pt);
}

void Canvas::set_stroke_color(const StrokeColor& color) {
  const Cmyk& k = color.cmyk;
  if (color.spot_name.empty()) {
    ops_.push_back(format_number(k.c) + " " + format_number(k.m) + " " + format_number(k.y) + " " +
                   format_number(k.k) + " K");
    return;
  }
  // A spot colour reaches the operators only as a resource name, so a bad component would
  // otherwise surface as late as finish(). NaN also equals nothing, so the search below would add
  // a new entry at every call.
  for (double v : {k.c, k.m, k.y, k.k}) require_finite(v);
  std::string resource;
  for (const auto& e : color_spaces_) {
    const Cmyk& o = e.color.cmyk;
    // An entry is reused only when name, transform kind and all four components agree; the same
    // spot name with another alternate gets its own colour space.
    if (e.color.spot_name == color.spot_name && e.color.tint == color.tint && o.c == k.c &&
        o.m == k.m && o.y == k.y && o.k == k.k) {
      resource = e.resource;
    }
  }
  if (resource.empty()) {
    // The size before the push is the next free number: /CS0 first, then /CS1. finish() uses the
    // same string as the dictionary key, so operator and resource agree.
    resource = "/CS" + std::to_string(color_spaces_.size());
    color_spaces_.push_back({resource, color});
  }
  ops_.push_back(resource + " CS");
  // The tint is fixed at 1, so the alternate colour applies at full strength.
  ops_.push_back("1 SCN");
}

void Canvas::set_line_width(double pt) { ops_.push_back(format_number(pt) + " w"); }
void Canvas::set_line_cap(int cap) { ops_.push_back(std::to_string(cap) + " J"); }
void Canvas::set_line_join(int join) { ops_.push_back(std::to_string(join) + " j"); }

void Canvas::set_stroke_overprint(bool on) {
  std::string resource;
  // One state per flag value is enough, so at most two exist, and switching back to an earlier
  // value reuses its name.
  for (const auto& e : gstates_) {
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
    if (!out.empty()) out += '\n';
    out += op;
  }
  return out;
}

std::string Canvas::finish() const {
  auto doc = QPDF::create();
  doc->emptyPDF();

  auto resources = QPDFObjectHandle::newDictionary();
  if (!color_spaces_.empty()) {
    auto spaces = QPDFObjectHandle::newDictionary();
    for (const auto& e : color_spaces_) {
      // Colour spaces are built here and not in set_stroke_color because a tint transform may be a
      // stream, which has to belong to the document being written.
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
  auto box = QPDFObjectHandle::newArray();
  for (double v : {0.0, 0.0, width_, height_}) box.appendItem(real(v));
  page.replaceKey("/MediaBox", box);
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), content()));
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(doc->makeIndirectObject(page)), false);

  QPDFWriter writer(*doc);
  writer.setOutputMemory();
  // The file ID is then derived from the content instead of the time, so equal drawings give equal
  // bytes. It has to be set before write().
  writer.setDeterministicID(true);
  writer.write();
  auto buf = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// ---------------------------------------------------------------------------

DrawnPage::DrawnPage(std::string pdf_bytes, const std::string& description)
    : bytes_(std::move(pdf_bytes)), doc_(QPDF::create()) {
  // QPDF reads from this memory without copying it, so bytes_ must stay alive and unchanged for as
  // long as doc_ is in use.
  doc_->processMemoryFile(description.c_str(), bytes_.data(), bytes_.size());
  if (QPDFPageDocumentHelper(*doc_).getAllPages().empty()) {
    throw RuntimeError(description + " has no page");
  }
}

QPDFObjectHandle DrawnPage::form() {
  // Each getFormXObjectForPage call makes a new stream. Keeping the first one lets
  // copyForeignObject recognise it, so repeated copies into one destination share a single object.
  if (!form_.isInitialized()) {
    form_ = QPDFPageDocumentHelper(*doc_).getAllPages().front().getFormXObjectForPage();
  }
  return form_;
}

// Stream data may still be fetched from this document when `dest` is written, so the DrawnPage has
// to live until then.
QPDFObjectHandle DrawnPage::copy_form_into(QPDF& dest) { return dest.copyForeignObject(form()); }

}  // namespace quorvane::pdf_canvas
