// The print page of a finished set: the placed page rebuilt with its
// parts' layers assigned, the marks and the cut items handed to the cut PDF.
#include "quorvane_tool/production/finishing/print_page_build.hpp"

#include "quorvane_tool/production/finishing/print_marks.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/interruptible.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/cut_split.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::production::finishing {

// Rebuilds the page in place from its placed parts. Each part layer is routed to an output layer
// and, where needed, split into an art form and a cut form. The filled output layers then become
// one optional-content group and one page-sized form each, while the cut forms go back to the
// caller instead of being drawn. per_layer carries the forms from the routing loop to the drawing
// loop, and display, groups and order_entries share one index. The settings are checked before the
// page is touched, but the closing cut check needs the rebuilt page, so its exception leaves the
// document already changed.
std::pair<Json, std::vector<CutItem>> build_print_page(QPDF& doc, QPDFObjectHandle page, const PlacedPage& placed,
                                                      const FinalizeOptions& opts) {
  check_layer_settings(opts);
  check_parts_printed(placed, opts);
  Json report = Json::object();
  report["assign"] = Json::object();
  QPDFObjectHandle media = page.getKey("/MediaBox");
  // The box has to sit on the page dictionary itself: getKey does not look up the page tree, so an
  // inherited box ends in this error.
  if (!media.isArray()) throw KeyError("/MediaBox");
  std::vector<double> box;
  for (int i = 0; i < media.getArrayNItems(); ++i) box.push_back(pdf::number_value(media.getArrayItem(i)));

  std::vector<std::pair<std::string, std::vector<CutItem>>> per_layer;
  // Finds a layer's list by name or appends an empty one. Appending can move the vector's storage,
  // so a returned reference holds only until a call with a new name.
  auto slot = [&](const std::string& n) -> std::vector<CutItem>& {
    for (auto& [k, v] : per_layer) {
      if (k == n) return v;
    }
    per_layer.emplace_back(n, std::vector<CutItem>{});
    return per_layer.back().second;
  };
  for (const std::string& l : opts.layers) slot(l);
  // One cut rule for every layer (the production sheet's): a print layer's
  // explicit cuts (a cut layer inside it, reached through a membership
  // dictionary or a form's /OC, or a path painted in a cut spot) go to the
  // cut file and leave its print; the text of a cut layer stays print.
  const CutNames names = finishing_cut_names(opts);
  // The splitter and the closing printed_cuts checks are handed the same budget.
  WorkBudget budget = pdf::cut_walk_budget();
  pdf::CutSplitter splitter(doc, names, budget);
  // The layer that a part placed without a wrapper gets; text found in cut layers is printed there
  // too.
  const std::string design = assign_layer("", opts);
  // Kept only so that the closing check can name the parts at fault.
  std::vector<std::pair<std::size_t, QPDFObjectHandle>> printed;  // (part, form) of the print layers
  for (std::size_t p = 0; p < placed.parts.size(); ++p) {
    const PlacedPart& part = placed.parts[p];
    for (const PartLayer& layer : part.layers) {
      const std::string target = assign_layer(layer.src_name, opts, layer.program_cut);
      if (target == opts.cut_layer) {
        // The cut item is the original form, unsplit. The art side taken below is an additional
        // print item, and it is dropped when the design layer is itself the cut layer.
        slot(target).emplace_back(part.matrix, layer.form);
        // Nothing inside the form need say that it is a cut, since that was decided by
        // assign_layer; this entry tells the splitter so from the start.
        pdf::CutEntry whole;
        whole.layer = pdf::CutLayer{layer.src_name, true};
        whole.all_cut = true;
        const pdf::CutSideForm art = splitter.side(layer.form, pdf::CutSide::kArt, whole);
        if (art.draws && design != opts.cut_layer) {
          slot(design).emplace_back(part.matrix, art.form);
          printed.emplace_back(p, art.form);
        }
      } else {
        const pdf::CutSideForm art = splitter.side(layer.form, pdf::CutSide::kArt);
        // A changed art side means cuts were taken out, so the cut side is fetched as well. Either
        // side may draw nothing: a layer holding only cuts adds a cut item and no print item. An
        // unchanged layer keeps its original form.
        if (art.changed) {
          const pdf::CutSideForm cut = splitter.side(layer.form, pdf::CutSide::kCut);
          if (cut.draws) slot(opts.cut_layer).emplace_back(part.matrix, cut.form);
          if (art.draws) {
            slot(target).emplace_back(part.matrix, art.form);
            printed.emplace_back(p, art.form);
          }
        } else {
          slot(target).emplace_back(part.matrix, layer.form);
          printed.emplace_back(p, layer.form);
        }
      }
      const std::string label = (layer.src_name.empty() ? std::string("(없음)") : layer.src_name) + " → " + target;
      Json& assign = report["assign"];
      // Counts part layers per assignment, so three parts whose layer A goes to B give "A → B": 3.
      // A layer is counted even if its art side draws nothing.
      assign[label] = assign.contains(label) ? assign[label].get<long long>() + 1 : 1;
    }
  }
  std::vector<CutItem> cut_items = slot(opts.cut_layer);

  struct Entry {
    std::string name;
    std::string kind;
  };
  // Listed from top to bottom: marks, white, then the part layers in the order of the options.
  // Layers without items get no group.
  std::vector<Entry> display;
  const bool has_marks = placed.marks && !placed.marks->empty();
  std::vector<RegisterMark> marks;
  if (has_marks) {
    display.push_back({REGISTER_MARK_LAYER, "marks"});
    marks = register_marks(*placed.marks);
  }
  // Checked before the page changes: a white that misses a mark's edge fails here.
  std::vector<WhiteShape> white;
  // Leftover content in which no register mark is recognised still gets its marks layer, but no
  // white.
  const bool white_under = opts.white_under_enabled && !marks.empty();
  if (white_under) {
    white = white_under_shapes(marks, opts.white_under_size_mm);
    display.push_back({opts.white_under_spot_name, "white_under"});
  }
  for (const std::string& l : opts.layers) {
    if (l != opts.cut_layer && !slot(l).empty()) display.push_back({l, "parts"});
  }

  std::vector<QPDFObjectHandle> groups;
  for (const Entry& e : display) groups.push_back(pdf::make_ocg(doc, e.name));
  QPDFObjectHandle ocprops = finished_oc_properties(groups, true);

  QPDFObjectHandle page_xo = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle page_props = QPDFObjectHandle::newDictionary();
  std::vector<std::string> lines;
  Json display_order = Json::array();
  // Sized beforehand because the loop below fills it from the back while the report keeps the
  // display order.
  std::vector<Json> order_entries(display.size());
  // Later content paints over earlier content, so the list is drawn backwards. With marks 0, white
  // 1 and art 2, the art is painted first, the white over it and the marks last.
  for (std::size_t idx = display.size(); idx-- > 0;) {
    const Entry& e = display[idx];
    const std::string i = std::to_string(idx);
    page_props.replaceKey("/QVOC" + i, groups[idx]);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    std::string content;
    if (e.kind == "marks") {
      content = *placed.marks;
      QPDFObjectHandle mr = placed.marks_resources;
      if (mr.isDictionary()) resources = mr;
      if (white_under) {
        // Black marks painted over the white would knock it out of the white
        // plate, leaving none under them: they overprint it.
        QPDFObjectHandle gsd = resources.getKey("/ExtGState");
        // Copies are changed here, not the dictionaries read from the sheet, which other objects
        // may share.
        gsd = gsd.isDictionary() ? gsd.shallowCopy() : QPDFObjectHandle::newDictionary();
        std::string gs_name = "/QVMarkOP";
        // A name the marks already use must not be redefined: if /QVMarkOP and /QVMarkOP1 are
        // taken, this settles on /QVMarkOP2.
        for (int n = 1; gsd.hasKey(gs_name); ++n) gs_name = "/QVMarkOP" + std::to_string(n);
        gsd.replaceKey(gs_name, QPDFObjectHandle::parse("<< /Type /ExtGState /OP true /op true /OPM 1 >>"));
        resources = resources.shallowCopy();
        resources.replaceKey("/ExtGState", gsd);
        content = gs_name + " gs\n" + content;
      }
      order_entries[idx] = Json::array({e.name, "marks"});
    } else if (e.kind == "white_under") {
      QPDFObjectHandle cs = QPDFObjectHandle::newDictionary();
      cs.replaceKey("/QVWhite", make_separation(doc, opts.white_under_spot_name, {0, 0, 0, 0}));
      resources.replaceKey("/ColorSpace", cs);
      // /QVOP exists only under this flag, and white_under_content is given the same flag.
      if (opts.white_under_overprint) {
        QPDFObjectHandle gs = QPDFObjectHandle::parse("<< /Type /ExtGState /OP true /op true /OPM 1 >>");
        QPDFObjectHandle gsd = QPDFObjectHandle::newDictionary();
        gsd.replaceKey("/QVOP", gs);
        resources.replaceKey("/ExtGState", gsd);
      }
      content = white_under_content(white, opts.white_under_overprint);
      Json wu = Json::object();
      wu["count"] = white.size();
      wu["spot"] = opts.white_under_spot_name;
      wu["overprint"] = opts.white_under_overprint;
      report["white_under"] = wu;
      order_entries[idx] = Json::array({e.name, white.size()});
    } else {
      QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
      const std::vector<CutItem>& items = slot(e.name);
      for (std::size_t k = 0; k < items.size(); ++k) {
        const std::string p = "/P" + std::to_string(k);
        xo.replaceKey(p, items[k].second);
        std::string line = "q";
        // Fixed notation is needed because PDF numbers allow no exponent. The q and Q around each
        // item keep its matrix from reaching the next one.
        for (double v : items[k].first.numbers()) line += " " + format_fixed(v, 6);
        content += line + " cm " + p + " Do Q\n";
      }
      resources.replaceKey("/XObject", xo);
      order_entries[idx] = Json::array({e.name, items.size()});
    }
    QPDFObjectHandle container = QPDFObjectHandle::newStream(&doc, content);
    QPDFObjectHandle cd = container.getDict();
    cd.replaceKey("/Type", pdf::name("/XObject"));
    cd.replaceKey("/Subtype", pdf::name("/Form"));
    // The form has no matrix of its own, so it works in page coordinates and this box clips it to
    // the media box.
    QPDFObjectHandle bbox = QPDFObjectHandle::newArray();
    for (double v : box) bbox.appendItem(pdf::real_kept(v));
    cd.replaceKey("/BBox", bbox);
    cd.replaceKey("/Resources", resources);
    cd.replaceKey("/QV_Layer", pdf::text(e.name));
    page_xo.replaceKey("/QVL" + i, container);
    // The number in both names is the display index, not the painting order, and must match the
    // keys set in page_props and page_xo.
    lines.push_back("/OC /QVOC" + i + " BDC q /QVL" + i + " Do Q EMC");
  }
  for (Json& e : order_entries) display_order.push_back(std::move(e));

  QPDFObjectHandle page_res = QPDFObjectHandle::newDictionary();
  page_res.replaceKey("/XObject", page_xo);
  page_res.replaceKey("/Properties", page_props);
  // The old resources can go because the old content goes too; the marks took theirs into their
  // own form.
  page.replaceKey("/Resources", page_res);
  std::string page_content;
  for (const std::string& l : lines) page_content += l + "\n";
  if (lines.empty()) page_content = "\n";
  pdf::replace_content(doc, page, page_content);
  doc.getRoot().replaceKey("/OCProperties", ocprops);

  // A cut line the print PDF would still draw is printed in ink: the run
  // fails before any finished file is written, naming the parts.
  std::vector<std::string> left = pdf::printed_cuts(page, names, budget);
  // The whole page is tested first; single forms are walked again only on failure, to find which
  // parts to name.
  if (!left.empty()) {
    std::string what;
    for (std::size_t p = 0; p < placed.parts.size(); ++p) {
      std::vector<std::string> found;
      for (const auto& [part, form] : printed) {
        if (part != p) continue;
        for (const std::string& f : pdf::printed_cuts(form, names, budget))
          if (std::find(found.begin(), found.end(), f) == found.end()) found.push_back(f);
      }
      if (found.empty()) continue;
      what += (what.empty() ? "" : "; ") + std::string("배치 ") + std::to_string(p) + " (" + placed.parts[p].job + "): ";
      for (std::size_t k = 0; k < found.size(); ++k) what += (k ? ", " : "") + found[k];
    }
    // No part form shows the cut by itself, as when it lies in the marks, so the page's own
    // findings are named.
    if (what.empty()) {
      for (const std::string& l : left) what += (what.empty() ? "" : ", ") + l;
    }
    throw RuntimeError("인쇄 PDF 에 칼선이 인쇄되게 남음: " + what);
  }

  report["display_order"] = display_order;
  // Counts forms, not parts: a part with two cut layers adds two.
  report["cut_parts"] = cut_items.size();
  Json warnings = Json::array();
  for (const std::string& w : splitter.text_in_cut()) warnings.push_back(pdf::text_in_cut_warning(w));
  if (!warnings.empty()) report["warnings"] = warnings;
  return {report, cut_items};
}

}  // namespace quorvane::production::finishing
