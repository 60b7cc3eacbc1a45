/*
 * Splits the content of a placed page into parts and leftover mark content, and decides which
 * output layer each part's art goes to. parse_placed_page walks the operators and hands each
 * placed form to wrapper_layers, which recovers the source layers; what matches no placement
 * becomes the marks. assign_layer then maps a source layer name to a configured layer, and
 * check_parts_printed uses that mapping to reject parts that would leave no art on the print side.
 * check_layer_settings needs the options alone, so it can run before any page is parsed. The rest
 * builds PDF pieces for the output: a spot colour space, a filled circle and the layer properties.
 */
#include "quorvane_tool/production/finishing/print_marks.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/regex.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/unicode_case.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/marked_content.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"

namespace quorvane::production::finishing {

namespace {

// The path operator "n" is left out because it ends a path without painting, so a page left with
// clips alone does not count as having marks.
const std::set<std::string> kMarkPaint{"S", "s", "f", "F", "f*", "B", "B*", "b", "b*"};
// Leftover operators that put something on the page besides paths.
const std::set<std::string> kOtherPainting{"Do", "sh", "Tj", "TJ", "'", "\""};

// The stream test comes first because getDict is meaningful here for streams alone; a missing
// XObject name gives a null handle and so false.
bool is_form_stream(QPDFObjectHandle x) {
  return x.isStream() && pdf::object_text(x.getDict().getKey("/Subtype")) == "/Form";
}

std::string text_value(QPDFObjectHandle v) { return v.isString() ? v.getUTF8Value() : pdf::object_text(v); }

}  // namespace

// All or nothing: a single Do of an XObject without the source-layer key makes the whole form
// count as no wrapper, and the caller then treats it as one layer. Layers come back in drawing
// order, and a form drawn twice is listed twice.
std::optional<std::vector<PartLayer>> wrapper_layers(QPDFObjectHandle form) {
  QPDFObjectHandle res = form.getDict().getKey("/Resources");
  if (!res.isDictionary()) return std::nullopt;
  QPDFObjectHandle xo = res.getKey("/XObject");
  if (!xo.isDictionary() || xo.getKeys().empty()) return std::nullopt;
  std::vector<PartLayer> layers;
  for (pdf::Instruction& ins : pdf::content_instructions(form, pdf::ParseErrors::kThrow)) {
    if (ins.op != "Do") continue;
    if (ins.operands.empty()) throw RuntimeError("Do without an operand in a layer wrapper");
    QPDFObjectHandle sub = xo.getKey(pdf::object_text(ins.operands.front()));
    if (!sub.isStream() || !sub.getDict().hasKey(SRC_LAYER_KEY)) return std::nullopt;
    // One marked group among the form's optional-content groups is enough. The flag reaches
    // assign_layer as program_cut and there overrides the layer's name.
    bool marked = false;
    for (QPDFObjectHandle g : pdf::oc_groups(sub.getDict().getKey("/OC"))) marked = marked || pdf::is_marked_cut_layer(g);
    layers.push_back({text_value(sub.getDict().getKey(SRC_LAYER_KEY)), sub, marked});
  }
  if (layers.empty()) return std::nullopt;
  return layers;
}

PlacedPage parse_placed_page(QPDFObjectHandle page) {
  if (!page.hasKey("/Resources")) throw KeyError("/Resources");
  QPDFObjectHandle res = page.getKey("/Resources");
  QPDFObjectHandle xo = res.isDictionary() ? res.getKey("/XObject") : QPDFObjectHandle::newNull();
  if (!xo.isDictionary()) xo = QPDFObjectHandle::newDictionary();
  std::vector<pdf::Instruction> ops = pdf::content_instructions(page, pdf::ParseErrors::kThrow);

  PlacedPage out;
  std::vector<pdf::Instruction> rest;
  std::size_t i = 0;
  while (i < ops.size()) {
    bool placed = false;
    // A placement is exactly these four operators in a row. With any other operator between q and
    // Q, the sequence stays in the leftover content and is not a part.
    if (i + 3 < ops.size() && ops[i].op == "q" && ops[i + 1].op == "cm" && ops[i + 2].op == "Do" && ops[i + 3].op == "Q" &&
        ops[i + 1].operands.size() == 6 && !ops[i + 2].operands.empty()) {
      QPDFObjectHandle f = xo.getKey(pdf::object_text(ops[i + 2].operands.front()));
      if (is_form_stream(f)) {
        PlacedPart part{pdf::matrix_value(ops[i + 1].operands), {}, {}};
        QPDFObjectHandle job = f.getDict().getKey("/QV_Job");
        part.job = job.isString() ? job.getUTF8Value() : pdf::object_text(ops[i + 2].operands.front());
        std::optional<std::vector<PartLayer>> layers = wrapper_layers(f);
        // A form that is no wrapper becomes one layer with an empty source name, which
        // assign_layer sends to the design layer unless it is flagged as a program cut.
        part.layers = layers ? std::move(*layers) : std::vector<PartLayer>{{"", f}};
        out.parts.push_back(std::move(part));
        i += 4;
        placed = true;
      }
    }
    // Advances by one operator, not four, so a placement nested in an outer q is still found: in q
    // q cm Do Q Q the first q is left over and the match starts at the second.
    if (!placed) rest.push_back(std::move(ops[i++]));
  }

  // Leftovers that merely set state, such as an outer q and Q pair, give empty marks instead of a
  // layer that draws nothing.
  const bool paints = std::any_of(rest.begin(), rest.end(), [](const pdf::Instruction& ins) {
    return kMarkPaint.count(ins.op) || kOtherPainting.count(ins.op) || ins.is_inline_image();
  });
  out.marks_resources = QPDFObjectHandle::newDictionary();
  if (!paints) return out;
  out.marks = pdf::unparse_content(rest);
  // What the leftover content names keeps its resources in its new layer.
  pdf::ResourceUse use = pdf::resource_use(rest);
  if (res.isDictionary()) {
    for (std::string_view category : pdf::kPruneCategories) {
      QPDFObjectHandle from = res.getKey(std::string(category));
      if (!from.isDictionary()) continue;
      QPDFObjectHandle into = QPDFObjectHandle::newDictionary();
      for (const std::string& n : use.in(category)) {
        if (from.hasKey(n)) into.replaceKey(n, from.getKey(n));
      }
      // Default colour spaces replace the device ones implicitly and no operator names them, so
      // the usage scan cannot find them. Without this copy the marks' device colours could print
      // differently.
      if (category == "/ColorSpace") {
        for (const char* d : {"/DefaultRGB", "/DefaultGray", "/DefaultCMYK"}) {
          if (from.hasKey(d)) into.replaceKey(d, from.getKey(d));
        }
      }
      if (!into.getKeys().empty()) out.marks_resources.replaceKey(std::string(category), into);
    }
  }
  return out;
}

// The cut layer is added as well because cutlineNames may not list it: names {"CutA"} with a fixed
// layer "Die" must give both.
CutNames finishing_cut_names(const FinalizeOptions& opts) {
  CutNames names;
  for (const std::string& n : opts.cutline_names) names.add(n);
  names.add(opts.cut_layer);
  return names;
}

// The first matching rule wins: program cut flag, empty name, cut layer, cut-line names, exact
// layer name, known cut names, white, then the design layer. Comparisons ignore case and outer
// blanks. With layers {"Die", "Design", "White"} and cut layer "Die", " design " gives "Design",
// "white ink" gives "White" and "Logo" gives "Design".
std::string assign_layer(const std::string& src_name, const FinalizeOptions& opts, bool program_cut) {
  if (program_cut) return opts.cut_layer;
  static const Regex kWhite("(?i)white|화이트|흰");
  const std::string name(strip(src_name));
  const std::string low = unicode_lower(name);
  // The design layer is the first one that is not the cut layer. It stays the cut layer when there
  // is no other, a setup check_layer_settings rejects.
  std::string design = opts.cut_layer;
  for (const std::string& l : opts.layers) {
    if (l != opts.cut_layer) {
      design = l;
      break;
    }
  }
  if (name.empty()) return design;
  if (low == unicode_lower(opts.cut_layer)) return opts.cut_layer;
  for (const std::string& c : opts.cutline_names) {
    if (low == unicode_lower(c)) return opts.cut_layer;
  }
  for (const std::string& l : opts.layers) {
    if (unicode_lower(l) == low) return l;
  }
  // Tried after the configured layers, so a print layer the user listed under such a name keeps
  // its art.
  static const CutNames kKnown;
  if (kKnown.contains(name)) return opts.cut_layer;
  if (kWhite.search(name)) {
    for (const std::string& l : opts.layers) {
      if (l != opts.cut_layer && kWhite.search(l)) return l;
    }
  }
  return design;
}

// The tint function is linear (exponent 1) from no ink to the given CMYK: tint 0.5 of {0, 1, 0, 0}
// shows as 50% magenta where the spot ink is not available.
QPDFObjectHandle make_separation(QPDF& doc, const std::string& spot, const std::vector<double>& cmyk) {
  if (cmyk.size() != 4) throw ValueError("expected 4 CMYK values, got " + std::to_string(cmyk.size()));
  pdf::require_name_length(spot, "spot colour name");
  QPDFObjectHandle fn = QPDFObjectHandle::newDictionary();
  fn.replaceKey("/FunctionType", pdf::integer(2));
  fn.replaceKey("/Domain", QPDFObjectHandle::parse("[0 1]"));
  fn.replaceKey("/C0", QPDFObjectHandle::parse("[0 0 0 0]"));
  QPDFObjectHandle c1 = QPDFObjectHandle::newArray();
  for (double v : cmyk) c1.appendItem(pdf::real_kept(v));
  fn.replaceKey("/C1", c1);
  fn.replaceKey("/N", pdf::integer(1));
  fn = doc.makeIndirectObject(fn);
  return doc.makeIndirectObject(
      pdf::array_of({pdf::name("/Separation"), pdf::name("/" + pdf::name_token_text(spot)), pdf::name("/DeviceCMYK"), fn}));
}

// Four Bezier quarters, counterclockwise from the rightmost point. The factor sets the control
// points so that each quarter closely follows the arc: r = 10 puts them 5.5228 from the quarter's
// ends. The final f closes the path itself and fills in the current colour, which the caller must
// have set.
std::string circle_ops(double cx, double cy, double r) {
  const double k = r * 0.5522847498;
  auto p = [](double x, double y) { return format_trimmed4(x) + " " + format_trimmed4(y); };
  return p(cx + r, cy) + " m\n" + p(cx + r, cy + k) + " " + p(cx + k, cy + r) + " " + p(cx, cy + r) + " c\n" +
         p(cx - k, cy + r) + " " + p(cx - r, cy + k) + " " + p(cx - r, cy) + " c\n" + p(cx - r, cy - k) + " " +
         p(cx - k, cy - r) + " " + p(cx, cy - r) + " c\n" + p(cx + k, cy - r) + " " + p(cx + r, cy - k) + " " +
         p(cx + r, cy) + " c\nf";
}

// The same group list serves as registry, panel order and initially visible set, so each layer
// starts switched on.
QPDFObjectHandle finished_oc_properties(const std::vector<QPDFObjectHandle>& groups, bool rb_groups) {
  QPDFObjectHandle ocp = QPDFObjectHandle::newDictionary();
  ocp.replaceKey("/OCGs", pdf::array_of(groups));
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  d.replaceKey("/Name", pdf::text("Quorvane"));
  d.replaceKey("/Order", pdf::array_of(groups));
  d.replaceKey("/ON", pdf::array_of(groups));
  d.replaceKey("/OFF", QPDFObjectHandle::newArray());
  if (rb_groups) d.replaceKey("/RBGroups", QPDFObjectHandle::newArray());
  ocp.replaceKey("/D", d);
  return ocp;
}

void check_layer_settings(const FinalizeOptions& opts) {
  // With no layer but the cut layer, every part's art would go to the cut file.
  if (std::all_of(opts.layers.begin(), opts.layers.end(), [&](const std::string& l) { return l == opts.cut_layer; })) {
    throw ValueError("레이어 설정 오류: 인쇄 레이어가 없음: 칼선 레이어 '" + opts.cut_layer +
                     "' 뿐이라 그림이 모두 칼선 파일로 감 (인쇄 레이어를 두고 칼선 레이어에 fixed: true)");
  }
  // These names are compared exactly, case included. The cut layer is exempt from both tests in
  // this loop.
  for (const std::string& l : opts.layers) {
    if (l == REGISTER_MARK_LAYER && l != opts.cut_layer) {
      throw ValueError("레이어 설정 오류: 레이어 이름 'RegisterMark' 는 돔보 레이어 이름이라 쓸 수 없음");
    }
    if (opts.white_under_enabled && l == opts.white_under_spot_name && l != opts.cut_layer) {
      throw ValueError("레이어 설정 오류: 화이트 별색 이름 '" + l + "' 이 레이어 이름과 같음");
    }
  }
  if (opts.white_under_enabled && opts.white_under_spot_name == REGISTER_MARK_LAYER) {
    throw ValueError("레이어 설정 오류: 화이트 별색 이름 'RegisterMark' 는 돔보 레이어 이름이라 쓸 수 없음");
  }
}

// Gathers every failing part before throwing, so one message covers the sheet. A part passes as
// soon as one of its layers maps outside the cut layer.
void check_parts_printed(const PlacedPage& placed, const FinalizeOptions& opts) {
  std::string missing;
  int count = 0;
  for (std::size_t i = 0; i < placed.parts.size(); ++i) {
    const PlacedPart& part = placed.parts[i];
    std::string sources;
    bool printed = false;
    for (const PartLayer& layer : part.layers) {
      printed = printed || assign_layer(layer.src_name, opts, layer.program_cut) != opts.cut_layer;
      sources += (sources.empty() ? "'" : ", '") + (layer.src_name.empty() ? std::string("(없음)") : layer.src_name) + "'";
    }
    if (printed || part.layers.empty()) continue;
    // The count goes on past five while the listing stops: with 7 failing parts, five are
    // described and the message ends with a remainder of 2.
    if (++count <= 5) missing += (missing.empty() ? "" : "; ") + std::to_string(i + 1) + "번 (레이어 " + sources + ")";
  }
  if (count == 0) return;
  if (count > 5) missing += "; 외 " + std::to_string(count - 5) + "개";
  throw RuntimeError("인쇄 PDF 에 그림이 없는 부품 " + std::to_string(count) + "개: " + missing +
                     " — 레이어가 모두 칼선 레이어 '" + opts.cut_layer +
                     "' 로 감: layers 의 칼선 레이어(fixed: true)를 확인");
}

}  // namespace quorvane::production::finishing
