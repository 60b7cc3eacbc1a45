// The cut PDF's preview: its strokes as an SVG for a person to look at.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/pdfx.hpp"
#include "quorvane_tool/production/finishing/cut_pdf.hpp"
#include "quorvane_tool/production/finishing/cut_preview.hpp"
#include "quorvane_tool/production/finishing/paint_ops.hpp"

namespace quorvane::production::finishing {

// Walks the first page's content with a small graphics state: the matrix stack for q, Q and cm,
// and a stack telling whether the current marked content belongs to the cut layer. Path
// construction inside that layer is appended to one SVG path string. Painting operators are not
// consulted, so a path shows once it is constructed. A malformed operator throws.
std::pair<std::string, Json> cut_preview_svg(const std::filesystem::path& cut_pdf_path, const std::string& run_id) {
  std::vector<pdf::Instruction> ops;
  std::vector<double> box;
  {
    std::shared_ptr<QPDF> doc = pdf::open_document(cut_pdf_path);
    std::vector<QPDFObjectHandle> pages = doc->getAllPages();
    if (pages.empty()) throw ValueError("cut PDF without pages");
    QPDFObjectHandle page = pages.front();
    std::optional<std::vector<double>> b = pdf::own_page_box(page, "/CropBox");
    // The CropBox is preferred, and a missing or empty one falls back to the MediaBox.
    if (!b || b->empty()) b = pdf::own_page_box(page, "/MediaBox");
    if (!b) throw KeyError("/MediaBox");
    if (b->size() < 4) throw ValueError("page box with fewer than four numbers");
    box = *b;
    ops = pdf::content_instructions(page, pdf::ParseErrors::kThrow);
  }
  // A PDF box may name any two opposite corners, so they are sorted before widths and offsets are
  // taken from them.
  const double bx0 = std::min(box[0], box[2]), by0 = std::min(box[1], box[3]);
  const double bx1 = std::max(box[0], box[2]), by1 = std::max(box[1], box[3]);
  Matrix ctm = geometry::kIdentity;
  std::vector<Matrix> ctm_stack;
  std::vector<bool> mc_stack;
  std::pair<double, double> cur{0, 0};
  std::string d;
  long long paths = 0;
  // Applies the current matrix, then moves the point to the box's top left corner, since SVG's y
  // axis runs downwards. In a box [0 0 200 100], the point (30, 20) becomes "30.000 80.000".
  auto pt = [&](double x, double y) {
    const geometry::Point p = geometry::apply(ctm, geometry::Point{x, y});
    return format_fixed(p.x - bx0, 3) + " " + format_fixed(by1 - p.y, 3);
  };
  for (pdf::Instruction& ins : ops) {
    const std::string& op = ins.op;
    auto& o = ins.operands;
    if (op == "BDC" || op == "BMC") {
      // The property tag itself is compared here, not the layer's name behind it.
      const bool is_cut = op == "BDC" && o.size() >= 2 && pdf::object_text(o[0]) == "/OC" && pdf::object_text(o[1]) == CUT_OC_TAG;
      // A nested section inherits the flag, so an inner BMC within the cut layer still counts as
      // cut, and its EMC uncovers the outer flag again.
      mc_stack.push_back(is_cut || (!mc_stack.empty() && mc_stack.back()));
    } else if (op == "EMC") {
      if (!mc_stack.empty()) mc_stack.pop_back();
    } else if (op == "q") {
      ctm_stack.push_back(ctm);
    } else if (op == "Q") {
      // A Q without a matching q leaves the matrix unchanged.
      if (!ctm_stack.empty()) {
        ctm = ctm_stack.back();
        ctm_stack.pop_back();
      }
    } else if (op == "cm") {
      if (o.size() != 6) throw ValueError("cm needs six numbers");
      // The new matrix acts first and the existing one after it, as PDF defines cm. Swapping them
      // would misplace scaled or rotated paths.
      ctm = pdf::matrix_value(o).then(ctm);
    } else if (!mc_stack.empty() && mc_stack.back() && kPathConstruct.count(op)) {
      std::vector<double> a;
      for (QPDFObjectHandle& v : o) a.push_back(pdf::number_value(v));
      auto need = [&](std::size_t n) {
        // Too few operands throw before a[] is read; extra ones are ignored.
        if (a.size() < n) throw ValueError(op + " needs " + std::to_string(n) + " operands");
      };
      if (op == "m") {
        need(2);
        d += "M" + pt(a[0], a[1]);
        cur = {a[0], a[1]};
        // Counts started subpaths, not painted objects: one m and one re give 2.
        ++paths;
      } else if (op == "l") {
        need(2);
        d += "L" + pt(a[0], a[1]);
        cur = {a[0], a[1]};
      } else if (op == "c") {
        need(6);
        d += "C" + pt(a[0], a[1]) + " " + pt(a[2], a[3]) + " " + pt(a[4], a[5]);
        cur = {a[4], a[5]};
      } else if (op == "v") {
        need(4);
        // The v operator takes the current point as its first control point, which is why cur is
        // kept, in coordinates before the matrix.
        d += "C" + pt(cur.first, cur.second) + " " + pt(a[0], a[1]) + " " + pt(a[2], a[3]);
        cur = {a[2], a[3]};
      } else if (op == "y") {
        need(4);
        // The y operator's end point doubles as its second control point.
        d += "C" + pt(a[0], a[1]) + " " + pt(a[2], a[3]) + " " + pt(a[2], a[3]);
        cur = {a[2], a[3]};
      } else if (op == "h") {
        d += "Z";
      } else if (op == "re") {
        if (a.size() != 4) throw ValueError("re needs four operands");
        // All four corners go through the matrix, so a rotated rectangle stays right; an SVG rect
        // built from two corners would not.
        d += "M" + pt(a[0], a[1]) + "L" + pt(a[0] + a[2], a[1]) + "L" + pt(a[0] + a[2], a[1] + a[3]) + "L" +
             pt(a[0], a[1] + a[3]) + "Z";
        ++paths;
      }
    }
  }
  // The viewBox starts at 0 because the points were shifted, and data-pdf-box keeps the original
  // place. A box [10 10 210 110] gives the viewBox 0 0 200 100.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + format_fixed(bx1 - bx0, 3) + " " +
                          format_fixed(by1 - by0, 3) + "\" data-pdf-box=\"" + format_fixed(bx0, 3) + " " +
                          format_fixed(by0, 3) + " " + format_fixed(bx1, 3) + " " + format_fixed(by1, 3) + "\"" +
                          (run_id.empty() ? "" : " data-run-id=\"" + run_id + "\"") + "><path d=\"" + d +
                          "\"/></svg>\n";
  Json summary = Json::object();
  summary["paths"] = paths;
  summary["box"] = Json::array({bx0, by0, bx1, by1});
  return {svg, summary};
}

Json write_cut_preview_svg(const std::filesystem::path& cut_pdf_path, const std::filesystem::path& svg_path) {
  // The empty run id leaves data-run-id off the root element.
  auto [svg, stats] = cut_preview_svg(cut_pdf_path, "");
  write_file_atomic(svg_path, svg);
  Json summary = Json::object();
  summary["path"] = svg_path.string();
  summary["paths"] = stats["paths"];
  summary["box"] = stats["box"];
  return summary;
}

}  // namespace quorvane::production::finishing
