// The checks of a finished set: the print and cut PDFs' page geometry
// alike, and the cut PDF's colour spaces, layers and strokes.
#include "quorvane_tool/production/finishing/cut_pdf_checks.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/pdfx.hpp"
#include "quorvane_tool/production/finishing/cut_pdf.hpp"
#include "quorvane_tool/production/finishing/paint_ops.hpp"

namespace quorvane::production::finishing {

namespace {

// Values as the checks write them.
std::string float_text(double v) { return format_float(v); }

// Writes a list the way the issues and summary keys show it. A missing list gives None, and a
// one-number list in round brackets gets a trailing comma, so a grey value x reads (x,) while the
// same list in square brackets reads [x].
std::string list_text(const std::optional<std::vector<double>>& v, const char* open, const char* close) {
  if (!v) return "None";
  std::string out = open;
  for (std::size_t i = 0; i < v->size(); ++i) out += (i ? ", " : "") + float_text((*v)[i]);
  if (std::string(open) == "(" && v->size() == 1) out += ",";
  return out + close;
}

// No layer is written as a bare None, while a layer name goes through quote_text.
std::string layer_key_text(const std::optional<std::string>& layer) { return layer ? quote_text(*layer) : "None"; }

}  // namespace

// Boxes are compared with exact equality, without a tolerance, so both documents must carry the
// same numbers. The result is a list of messages, empty when the geometry agrees; the caller
// decides whether an entry stops the run.
std::vector<std::string> check_same_geometry(QPDF& a, QPDF& b) {
  std::vector<std::string> issues;
  std::vector<QPDFObjectHandle> pa = a.getAllPages();
  std::vector<QPDFObjectHandle> pb = b.getAllPages();
  if (pa.size() != pb.size()) {
    issues.push_back("페이지 수 다름: " + std::to_string(pa.size()) + " ≠ " + std::to_string(pb.size()));
  }
  // The shorter document sets the page range, so a differing page count, already reported above,
  // cannot index past the end of either list.
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    const std::string p = "p" + std::to_string(i + 1);
    for (const char* key : {"/MediaBox", "/TrimBox", "/CropBox"}) {
      std::optional<std::vector<double>> va = pdf::own_page_box(pa[i], key);
      std::optional<std::vector<double>> vb = pdf::own_page_box(pb[i], key);
      // A box present in one document and missing in the other counts as a difference and prints
      // None for the missing side. Missing in both is equal.
      if (va != vb) {
        issues.push_back(p + " " + key + " 다름: " + list_text(va, "[", "]") + " ≠ " + list_text(vb, "[", "]"));
      }
    }
    std::optional<std::vector<double>> ma = pdf::own_page_box(pa[i], "/MediaBox");
    if (ma && !ma->empty()) {
      std::vector<double> origin(ma->begin(), ma->begin() + std::min<std::size_t>(2, ma->size()));
      // [0 0 595 842] passes and [10 0 605 842] is reported. A box with a single number has no
      // full origin and is reported too. The second document needs no test of its own, as a
      // MediaBox unlike the first one's is already an issue.
      if (!(origin.size() == 2 && origin[0] == 0 && origin[1] == 0)) {
        issues.push_back(p + " MediaBox 원점이 (0,0) 이 아님: " + list_text(origin, "[", "]"));
      }
    }
  }
  return issues;
}

// Broken rules are collected as issues, while a document that cannot be read as expected throws.
// Only the first page is examined. Its content is walked once, tracking the current layer, colours
// and line width; strokes and fills are tallied by those values, and the tallies are judged after
// the walk. Three hundred equal strokes outside the cut layer therefore give one issue with a
// count, not three hundred.
std::pair<std::vector<std::string>, Json> check_cut_pdf(QPDF& pdf, const FinalizeOptions& opts) {
  std::vector<std::string> issues;
  QPDFObjectHandle ois = pdf.getRoot().getKey("/OutputIntents");
  // An empty /OutputIntents array counts as having none.
  if (!ois.isNull() && !(ois.isArray() && ois.getArrayNItems() == 0)) {
    issues.emplace_back("OutputIntent 가 있음 (칼선 PDF 는 없어야 함)");
  }
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  if (pages.empty()) throw ValueError("cut PDF without pages");
  QPDFObjectHandle page = pages.front();
  if (!page.hasKey("/Resources") || !page.getKey("/Resources").isDictionary()) throw KeyError("/Resources");
  QPDFObjectHandle res = page.getKey("/Resources");
  QPDFObjectHandle props = res.getKey("/Properties");
  // With an empty dictionary in its place, a later lookup of a layer tag gives null, and the layer
  // becomes "?" instead of the lookup failing.
  if (!props.isDictionary()) props = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle csd = res.getKey("/ColorSpace");
  if (csd.isDictionary()) {
    for (const std::string& key : csd.getKeys()) {  // QPDF's keys are in byte order
      QPDFObjectHandle v = csd.getKey(key);
      bool ok = false;
      // Passes only an /ICCBased array whose profile stream says /N 3. /N 4 or a missing /N (read
      // as 0) is an issue, and so is a colour space that is not an array.
      if (v.isArray() && v.getArrayNItems() >= 1 && pdf::object_text(v.getArrayItem(0)) == "/ICCBased") {
        if (v.getArrayNItems() < 2 || !v.getArrayItem(1).isStream()) throw ValueError(key + ": /ICCBased without a profile stream");
        QPDFObjectHandle n = v.getArrayItem(1).getDict().getKey("/N");
        ok = (n.isNull() ? 0.0 : pdf::number_value(n)) == 3;
      }
      if (!ok) issues.push_back("RGB ICC 가 아닌 색공간 " + key);
    }
  }
  // The 0 to 255 settings become PDF's 0 to 1 range with four decimals: 255 gives 1.0 and 128
  // gives 0.502. Colours from the content are rounded alike, which is what lets them be compared
  // with ==.
  const std::vector<double> expected{round_half_even(opts.cut_rgb[0] / 255.0, 4), round_half_even(opts.cut_rgb[1] / 255.0, 4),
                                     round_half_even(opts.cut_rgb[2] / 255.0, 4)};

  // Empty means outside any layer, and "?" means an /OC section whose group could not be looked
  // up. Neither may be merged with the other, as both appear in the messages.
  std::optional<std::string> layer;
  std::vector<std::optional<std::string>> layer_stack;
  std::optional<std::vector<double>> stroke, fill;
  // 1.0 is PDF's initial line width, in force until the first w operator.
  double width = 1.0;
  struct StrokeKey {
    std::optional<std::string> layer;
    std::optional<std::vector<double>> colour;
    double width_mm;
    long long n;
  };
  struct FillKey {
    std::optional<std::string> layer;
    std::optional<std::vector<double>> colour;
    long long n;
  };
  // Vectors searched linearly keep the groups in the order they were first painted, and the issues
  // below follow that order.
  std::vector<StrokeKey> strokes;
  std::vector<FillKey> fills;
  auto rounded = [](std::vector<QPDFObjectHandle>& ops) {
    std::vector<double> v;
    for (QPDFObjectHandle& o : ops) v.push_back(round_half_even(pdf::number_value(o), 4));
    return v;
  };
  for (pdf::Instruction& ins : pdf::content_instructions(page, pdf::ParseErrors::kThrow)) {
    const std::string& op = ins.op;
    auto& ops = ins.operands;
    if (op == "BDC" || op == "BMC") {
      // Every marked-content start is saved, so its EMC restores the layer
      // that was current before it, whatever its tag.
      layer_stack.push_back(layer);
      // Only an /OC section changes the layer; other tags keep the one around them. The group is
      // found by name in the page's /Properties, so an operand that is not a name leads to "?".
      if (op == "BDC" && ops.size() >= 2 && pdf::object_text(ops[0]) == "/OC") {
        QPDFObjectHandle g = ops[1].isName() ? props.getKey(ops[1].getName()) : QPDFObjectHandle::newNull();
        if (g.isDictionary()) {
          layer = g.hasKey("/Name") ? (g.getKey("/Name").isString() ? g.getKey("/Name").getUTF8Value()
                                                                      : pdf::object_text(g.getKey("/Name")))
                                    : std::string("None");
        } else {
          layer = std::string("?");
        }
      }
    } else if (op == "EMC") {
      // An EMC without an open section is ignored and leaves the layer as it is.
      if (!layer_stack.empty()) {
        layer = layer_stack.back();
        layer_stack.pop_back();
      }
    } else if (op == "K" || op == "k" || op == "G" || op == "g" || op == "RG" || op == "rg") {
      issues.push_back("장치 색 연산자 " + op + " 사용 (RGB ICC 전용이어야 함)");
    } else if ((op == "CS" || op == "cs") && !ops.empty() && ops[0].isName() &&
               (ops[0].getName() == "/DeviceRGB" || ops[0].getName() == "/DeviceCMYK" || ops[0].getName() == "/DeviceGray")) {
      issues.push_back("장치 색공간 " + ops[0].getName() + " (" + op + ") 사용 (RGB ICC 전용이어야 함)");
    } else if (op == "SCN") {
      stroke = rounded(ops);
    } else if (op == "scn") {
      fill = rounded(ops);
    } else if (op == "w") {
      if (ops.empty()) throw ValueError("w without an operand");
      width = pdf::number_value(ops[0]);
    } else if (kStrokePaint.count(op)) {
      // Rounding to 0.0001 mm puts widths that differ by floating-point noise into one group. A
      // width of 0.25 pt becomes 0.0882 mm.
      const double mm = round_half_even(width / kPointsPerMm, 4);
      auto it = std::find_if(strokes.begin(), strokes.end(),
                             [&](const StrokeKey& k) { return k.layer == layer && k.colour == stroke && k.width_mm == mm; });
      if (it == strokes.end()) {
        strokes.push_back({layer, stroke, mm, 1});
      } else {
        ++it->n;
      }
    } else if (op == "f" || op == "F" || op == "f*") {
      auto it = std::find_if(fills.begin(), fills.end(), [&](const FillKey& k) { return k.layer == layer && k.colour == fill; });
      if (it == fills.end()) {
        fills.push_back({layer, fill, 1});
      } else {
        ++it->n;
      }
    }
  }
  Json summary = Json::object();
  summary["strokes"] = Json::object();
  summary["fills"] = Json::object();
  for (const StrokeKey& k : strokes) {
    // The key is text shaped like a tuple of layer, colour and width in mm, and its value is the
    // number of strokes. Fills use the same shape without the width.
    summary["strokes"]["(" + layer_key_text(k.layer) + ", " + list_text(k.colour, "(", ")") + ", " + float_text(k.width_mm) + ")"] = k.n;
  }
  for (const FillKey& k : fills) {
    summary["fills"]["(" + layer_key_text(k.layer) + ", " + list_text(k.colour, "(", ")") + ")"] = k.n;
  }
  const std::optional<double> cut_w = opts.cut_width_pt();
  for (const StrokeKey& k : strokes) {
    // A stroke in no layer also differs from the cut layer's name, so it is reported here with
    // None.
    if (k.layer != opts.cut_layer) {
      issues.push_back("칼선 레이어 밖의 선 " + std::to_string(k.n) + "개 (" + k.layer.value_or("None") + ")");
    }
    // A stroke painted before any SCN has no colour and fails this test as well.
    if (k.colour != expected) {
      issues.push_back("칼선 색 " + list_text(k.colour, "(", ")") + " ≠ cutRgb " + list_text(expected, "(", ")"));
    }
    // Without a configured cut width, the widths still show in the summary but are not judged.
    if (cut_w) {
      const double want = *cut_w / kPointsPerMm;
      // The measured width is rounded and the wanted one is not, so equality would be too strict.
      // For 0.25 pt the two are 0.0882 and about 0.08819, well inside the tolerance.
      if (std::fabs(k.width_mm - want) > 0.0001) {
        issues.push_back("칼선 두께 " + float_text(k.width_mm) + "mm ≠ " + format_fixed(want, 4) + "mm");
      }
    }
  }
  for (const FillKey& k : fills) {
    // This applies in whatever layer the fill lies, the cut layer included.
    if (k.colour == expected) issues.push_back(k.layer.value_or("None") + " 의 칠이 cutRgb 와 같은 색 — 레이저가 자를 수 있음");
  }
  return {issues, summary};
}

}  // namespace quorvane::production::finishing
