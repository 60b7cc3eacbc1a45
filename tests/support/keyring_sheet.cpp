/*
 * Composes a one-page PDF sheet in memory from a list of placed parts. The page and its two layers
 * come first; then each part becomes a form XObject registered under a name carrying its index,
 * and one line of page content places it. Layered parts nest two levels deep, a wrapper drawing
 * one form per layer, while plain parts are a single form. Register marks are appended last, at
 * centres that tests can ask for separately.
 */
#include "tests/support/keyring_sheet.hpp"

#include <cmath>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/layers.hpp"

namespace quorvane::testing {

namespace {

std::string n6(double v) { return format_fixed(v, 6); }

QPDFObjectHandle form(QPDF& doc, const std::string& content, double w, double h, QPDFObjectHandle resources) {
  QPDFObjectHandle f = QPDFObjectHandle::newStream(&doc, content);
  f.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  f.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 " + format_trimmed6(w) + " " + format_trimmed6(h) + "]"));
  f.getDict().replaceKey("/Resources", resources);
  return f;
}

// Four cubic curves, counter-clockwise from the rightmost point; the factor sets the control point
// distance that best fits a quarter circle, about 3.314 for a radius of 6. It sets no colour, so
// the fill is whatever the caller left active.
std::string circle(double cx, double cy, double r) {
  const double k = r * 0.5522847498;
  auto p = [](double x, double y) { return format_trimmed4(x) + " " + format_trimmed4(y); };
  return p(cx + r, cy) + " m " + p(cx + r, cy + k) + " " + p(cx + k, cy + r) + " " + p(cx, cy + r) + " c " +
         p(cx - k, cy + r) + " " + p(cx - r, cy + k) + " " + p(cx - r, cy) + " c " + p(cx - r, cy - k) + " " +
         p(cx - k, cy - r) + " " + p(cx, cy - r) + " c " + p(cx + k, cy - r) + " " + p(cx + r, cy - k) + " " +
         p(cx + r, cy) + " c f\n";
}

// The wrapper placement: rotated box's top-left corner on (x, y from top).
std::string placement(double page_h, double fw, double fh, double x_pt, double y_pt, double rot, const std::string& name) {
  // The given angle is clockwise while PDF angles run counter-clockwise, hence the minus. The
  // corners describe the box hanging down from its top-left corner at the origin.
  const double a = -rot * (M_PI / 180.0);
  const double c = std::cos(a), s = std::sin(a);
  const double xs[4] = {0, fw, 0, fw}, ys[4] = {0, 0, -fh, -fh};
  double xmin = 1e300, ymax = -1e300;
  for (int i = 0; i < 4; ++i) {
    xmin = std::min(xmin, c * xs[i] + (-s) * ys[i]);
    ymax = std::max(ymax, s * xs[i] + c * ys[i]);
  }
  // First the shift that brings the rotated box's left and top edges to the target, then the move
  // to the form's own origin, its bottom-left corner. A 60 x 40 part at (10, 20), turned 90
  // degrees on a 300 high page, has xmin -40 and ymax 0, so the shift is (50, 280) and the final
  // offset (10, 280); it covers x 10 to 50 and y 220 to 280.
  const double xt = x_pt - xmin, yt = (page_h - y_pt) - ymax;
  const double e = xt + ((-0.0) * c + (-fh) * (-s));
  const double f = yt + ((-0.0) * s + (-fh) * c);
  return "q " + n6(c) + " " + n6(s) + " " + n6(-s) + " " + n6(c) + " " + n6(e) + " " + n6(f) + " cm " + name + " Do Q";
}

}  // namespace

// In PDF coordinates with y upwards, top pair first: a 400 x 300 sheet gives (15, 285), (385,
// 285), (15, 15) and (385, 15).
std::vector<std::pair<double, double>> keyring_mark_centres(const KeyringSheetSpec& spec) {
  const double m = 15;
  return {{m, spec.height_pt - m}, {spec.width_pt - m, spec.height_pt - m}, {m, m}, {spec.width_pt - m, m}};
}

std::shared_ptr<QPDF> make_keyring_sheet(const KeyringSheetSpec& spec) {
  std::shared_ptr<QPDF> doc = pdf::new_document();
  QPDF& d = *doc;
  QPDFObjectHandle page = d.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 " + format_trimmed6(spec.width_pt) + " " + format_trimmed6(spec.height_pt) + "] >>"));
  page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /XObject << >> >>"));
  d.addPage(page, false);
  // This handle refers to the page's own dictionary, so forms added to it in the loop appear in
  // the page's resources.
  QPDFObjectHandle page_xo = page.getKey("/Resources").getKey("/XObject");

  QPDFObjectHandle design_ocg = pdf::make_ocg(d, "Design");
  QPDFObjectHandle cut_ocg = pdf::make_ocg(d, "CutContour");
  pdf::set_oc_properties(d, {design_ocg, cut_ocg});
  QPDFObjectHandle cut_cs = d.makeIndirectObject(QPDFObjectHandle::parse(
      "[/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]"));
  // The design is inset by 4 and the cut line by 2, so for a 60 x 40 part a 56 x 36 outline
  // surrounds a 52 x 32 rectangle.
  const double w = spec.part_w, h = spec.part_h;
  const std::string design_content = "/OC /oc0 BDC q 0.2 0.5 0.9 rg 4 4 " + format_trimmed4(w - 8) + " " +
                                     format_trimmed4(h - 8) + " re f 0.9 0.1 0.1 rg " + circle(w / 2, h / 2, 6) +
                                     "Q EMC";
  const std::string cut_content = "/OC /oc1 BDC q /CS0 CS 1 SCN 0.5 w 2 2 " + format_trimmed4(w - 4) + " " +
                                  format_trimmed4(h - 4) + " re S Q EMC";
  // The source page's resources, copied whole into every layer form.
  auto source_resources = [&]() {
    // The dictionaries are new for each form, but the cut colour space and both layers are the
    // same objects throughout.
    QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle cs = QPDFObjectHandle::newDictionary();
    cs.replaceKey("/CS0", cut_cs);
    r.replaceKey("/ColorSpace", cs);
    QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
    props.replaceKey("/oc0", design_ocg);
    props.replaceKey("/oc1", cut_ocg);
    r.replaceKey("/Properties", props);
    r.replaceKey("/ExtGState", QPDFObjectHandle::parse("<< /GS0 << /Type /ExtGState /CA 1 >> >>"));
    return r;
  };

  std::string contents;
  for (std::size_t i = 0; i < spec.parts.size(); ++i) {
    const SheetPart& part = spec.parts[i];
    const std::string idx = std::to_string(i);
    std::string name;
    QPDFObjectHandle placed;
    if (part.layered) {
      QPDFObjectHandle l0 = form(d, design_content, w, h, source_resources());
      l0.getDict().replaceKey("/QV_SrcLayer", QPDFObjectHandle::newUnicodeString("Design"));
      QPDFObjectHandle l1 = form(d, cut_content, w, h, source_resources());
      l1.getDict().replaceKey("/QV_SrcLayer", QPDFObjectHandle::newUnicodeString("CutContour"));
      // The wrapper's resources hold just its two layer forms; colour spaces and layer properties
      // sit in those forms. Part 3 is /FmW_3, drawing /FmW_3_L0 and then /FmW_3_L1.
      QPDFObjectHandle wr = QPDFObjectHandle::newDictionary();
      QPDFObjectHandle wx = QPDFObjectHandle::newDictionary();
      wx.replaceKey("/FmW_" + idx + "_L0", l0);
      wx.replaceKey("/FmW_" + idx + "_L1", l1);
      wr.replaceKey("/XObject", wx);
      placed = form(d, "q /FmW_" + idx + "_L0 Do Q q /FmW_" + idx + "_L1 Do Q", w, h, wr);
      name = "/FmW_" + idx;
    } else {
      placed = form(d, "q 1 0 0 1 -0 -0 cm q 0.1 0.7 0.2 rg 3 3 " + format_trimmed4(w - 6) + " " +
                           format_trimmed4(h - 6) + " re f Q Q",
                    w, h, QPDFObjectHandle::newDictionary());
      name = "/Fm_" + idx;
    }
    page_xo.replaceKey(name, placed);
    // Parts are painted in list order, so a later one covers an earlier one where they overlap.
    contents += placement(spec.height_pt, w, h, part.x_pt, part.y_pt, part.rot_deg, name) + "\n";
  }
  // This replaces the page's whole content, so the marks have to be appended after it.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&d, contents));
  if (spec.circle_marks) {
    std::string marks = "q 0 0 0 1 k\n";
    // Both circles are filled with the same black, so the inner one exists as a path but does not
    // show.
    for (auto [cx, cy] : keyring_mark_centres(spec)) marks += circle(cx, cy, 5) + circle(cx, cy, 2);
    marks += "Q\n";
    pdf::append_page_content(d, page, marks);
  }
  return doc;
}

}  // namespace quorvane::testing
