// The inspection of a production PDF: its layers, spot colours, forms and
// output intent as the report lists them.
#include "quorvane_tool/production/sticker_production/production_inspect.hpp"

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/production/sticker_production/separation_census.hpp"
#include "quorvane_tool/production/sticker_production/production_document.hpp"

namespace quorvane::production::sticker_production {
namespace {

using inspect::text_of;

// A missing key, a value of another type and an empty dictionary all come back as a new empty
// dictionary, so callers can chain getKey without a type check. The result may be detached from
// the PDF, which suits reading only.
QPDFObjectHandle dict_or_empty(QPDFObjectHandle d) {
  return d.isDictionary() && !d.getKeys().empty() ? d : QPDFObjectHandle::newDictionary();
}

}  // namespace

// Works in two passes: the page content is read first to pair each form drawn inside a layer with
// that layer's name, then each paired form's own content is read for its strokes, fills and
// colours. The pairs keep paint order, so the report's layers run bottom to top.
Json inspect_production(QPDF& pdf) {
  auto pages = pdf.getAllPages();
  if (pages.empty()) throw ValueError("PDF has no pages");
  QPDFObjectHandle page = pages.front();
  QPDFObjectHandle resources = dict_or_empty(page.getKey("/Resources"));
  QPDFObjectHandle props = dict_or_empty(resources.getKey("/Properties"));
  QPDFObjectHandle xobjs = dict_or_empty(resources.getKey("/XObject"));

  // Zero means outside the layers. In a line such as "/OC /QVOC0 BDC q /QVL0 Do Q EMC", BDC raises
  // it to 1 and sets the current name, Do pairs that name with the form /QVL0, and EMC brings it
  // back to 0.
  int depth = 0;
  Json current = nullptr;
  std::vector<std::pair<Json, QPDFObjectHandle>> layer_pairs;
  Json outside = Json::array();
  // The path-ending "n" is listed too, so a bare clipping path outside the layers is reported
  // although it leaves no ink.
  static const std::set<std::string> paint_or_show = {"f", "F", "f*", "B", "B*", "b", "b*", "S", "s", "n",
                                                      "Tj", "TJ", "'", "\"", "sh", "INLINE IMAGE"};
  for (const auto& ins : content_ops(page)) {
    if (ins.op == "BDC" && ins.operands.size() >= 2 && text_of(ins.operands[0]) == "/OC") {
      ++depth;
      QPDFObjectHandle key = ins.operands[1];
      // The operand is a resource name that must be looked up in the page's /Properties. A failed
      // lookup gives the layer the name "?", while a group found without a /Name gives "None".
      QPDFObjectHandle entry = key.isName() ? props.getKey(key.getName()) : QPDFObjectHandle::newNull();
      if (entry.isDictionary()) {
        QPDFObjectHandle n = entry.getKey("/Name");
        current = n.isNull() ? Json("None") : Json(text_of(n));
      } else {
        current = "?";
      }
    } else if (ins.op == "EMC") {
      --depth;
      current = nullptr;
    } else if (ins.op == "Do") {
      QPDFObjectHandle n = ins.operands.empty() ? QPDFObjectHandle::newNull() : ins.operands[0];
      if (depth <= 0) {
        outside.push_back(text_of(n));
      } else {
        // A name that leads to no XObject is kept as a null handle here; the second pass then
        // throws KeyError for it instead of leaving the layer out of the report.
        layer_pairs.emplace_back(current, n.isName() ? xobjs.getKey(n.getName()) : QPDFObjectHandle::newNull());
      }
    } else if (paint_or_show.count(ins.op) && depth <= 0) {
      outside.push_back(ins.op);
    }
  }

  Json draw_order = Json::array(), layers = Json::array();
  for (auto& [name, form] : layer_pairs) {
    draw_order.push_back(name);
    if (!form.isStream()) throw KeyError("layer form of " + (name.is_string() ? name.get<std::string>() : "None"));
    QPDFObjectHandle fres = form.getDict().getKey("/Resources");
    QPDFObjectHandle cs = fres.isDictionary() ? dict_or_empty(fres.getKey("/ColorSpace")) : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle gss = fres.isDictionary() ? dict_or_empty(fres.getKey("/ExtGState")) : QPDFObjectHandle::newDictionary();
    // These hold what the last CS, K or gs set, in content order, and start afresh for each form.
    // "None" therefore marks a stroke made before any such operator.
    std::string colour = "None", op_state = "None";
    int strokes = 0, fills = 0;
    Json colours = Json::object();
    for (const auto& ins : content_ops(form)) {
      if (ins.op == "CS" && !ins.operands.empty()) {
        QPDFObjectHandle o = ins.operands[0];
        QPDFObjectHandle v = o.isName() ? cs.getKey(o.getName()) : QPDFObjectHandle::newNull();
        // A separation is reported by its ink name without the slash, so a colour space resource
        // stands for the ink it defines; other spaces keep the operand's own text.
        if (v.isArray() && v.getArrayNItems() >= 2 && text_of(v.getArrayItem(0)) == "/Separation") {
          std::string n = text_of(v.getArrayItem(1));
          colour = n.starts_with("/") ? n.substr(1) : n;
        } else {
          colour = text_of(o);
        }
      } else if (ins.op == "K") {
        // Process colours are written as percentages: operands 1 0 0 0 give 100, 0, 0 and 0 after
        // the prefix, joined by commas.
        colour = "cmyk:";
        for (std::size_t i = 0; i < ins.operands.size(); ++i) {
          auto v = pdf::pdf_number(ins.operands[i]);
          if (!v) throw ValueError("K operand is no number");
          colour += (i ? "," : "") + fmt4(*v * 100);
        }
      } else if (ins.op == "gs" && !ins.operands.empty()) {
        QPDFObjectHandle o = ins.operands[0];
        QPDFObjectHandle v = o.isName() ? gss.getKey(o.getName()) : QPDFObjectHandle::newNull();
        if (v.isDictionary()) {
          // A graphics state without /OP reads as "False"; "None" is left for a state that cannot
          // be resolved.
          QPDFObjectHandle opv = v.getKey("/OP");
          op_state = opv.isBool() && opv.getBoolValue() ? "True" : "False";
        } else {
          op_state = "None";
        }
      } else if (ins.op == "S" || ins.op == "s") {
        ++strokes;
        // Strokes are tallied per colour and overprint pair, for example "Cut OP=True", so one
        // layer with mixed settings shows up as several keys.
        const std::string key = colour + " OP=" + op_state;
        colours[key] = colours.value(key, 0) + 1;
      } else if (ins.op == "f" || ins.op == "F" || ins.op == "f*" || ins.op == "B" || ins.op == "B*" ||
                 ins.op == "b" || ins.op == "b*") {
        ++fills;
      }
    }
    // Counts the names in the form's /XObject resources, not how often they are drawn.
    QPDFObjectHandle fx = fres.isDictionary() ? fres.getKey("/XObject") : QPDFObjectHandle::newNull();
    layers.push_back({{"layer", name},
                      {"strokes", strokes},
                      {"fills", fills},
                      {"stroke_colors", colours},
                      {"xobjects", fx.isDictionary() ? fx.getKeys().size() : 0}});
  }

  const Json separations = inspect::separations(page);

  QPDFObjectHandle ocp = dict_or_empty(pdf.getRoot().getKey("/OCProperties"));
  QPDFObjectHandle d = dict_or_empty(ocp.getKey("/D"));
  Json display = Json::array();
  QPDFObjectHandle order_arr = d.getKey("/Order");
  if (order_arr.isArray())
    for (auto& g : order_arr.getArrayAsVector()) {
      QPDFObjectHandle n = g.isDictionary() ? g.getKey("/Name") : QPDFObjectHandle::newNull();
      display.push_back(n.isNull() ? "None" : text_of(n));
    }
  auto count = [&](const char* key) {
    QPDFObjectHandle a = d.getKey(key);
    return a.isArray() ? a.getArrayNItems() : 0;
  };
  return Json{{"draw_order", draw_order}, {"display_order", display}, {"layers", layers}, {"outside_layers", outside},
              {"separations", separations}, {"ocg_on", count("/ON")},   {"ocg_off", count("/OFF")}};
}

}  // namespace quorvane::production::sticker_production
