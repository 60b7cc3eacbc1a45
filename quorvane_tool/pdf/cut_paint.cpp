#include "quorvane_tool/pdf/cut_paint.hpp"

#include <algorithm>
#include <set>

#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/marked_content.hpp"

namespace quorvane::pdf {
namespace {

const std::set<std::string> kStrokePaint{"S", "s", "B", "B*", "b", "b*"};
const std::set<std::string> kFillPaint{"f", "F", "f*", "B", "B*", "b", "b*"};
constexpr int kMaxFormDepth = 12;

bool present(QPDFObjectHandle h) { return h.isInitialized() && !h.isNull(); }

std::string name_text(QPDFObjectHandle n) {
  std::string s = n.isName() ? n.getName() : n.isString() ? n.getUTF8Value() : std::string();
  return s.starts_with("/") ? s.substr(1) : s;
}

// The optional-content value a BDC names (inline, or in /Properties).
QPDFObjectHandle oc_of(const Instruction& ins, QPDFObjectHandle resources) {
  if (ins.op != "BDC" || ins.operands.size() < 2) return QPDFObjectHandle::newNull();
  QPDFObjectHandle tag = ins.operands[0];
  if (!tag.isName() || tag.getName() != "/OC") return QPDFObjectHandle::newNull();
  QPDFObjectHandle v = ins.operands[1];
  if (v.isDictionary()) return v;
  if (!v.isName() || !resources.isDictionary()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle props = resources.getKey("/Properties");
  return props.isDictionary() ? props.getKey(v.getName()) : QPDFObjectHandle::newNull();
}

struct Layer {
  std::string name;
  bool cut = false;
};

std::optional<Layer> layer_of(QPDFObjectHandle oc, const CutNames& names) {
  if (!present(oc)) return std::nullopt;
  std::optional<Layer> first;
  for (QPDFObjectHandle g : oc_groups(oc)) {
    Layer l{ocg_name(g), is_cut_group(g, names)};
    if (l.cut) return l;
    if (!first) first = l;
  }
  return first;
}

struct WalkState {
  PaintColours colours;
  std::optional<Layer> layer;
};

class CutFinder {
 public:
  explicit CutFinder(const CutNames& names) : names_(names) {}

  void walk(QPDFObjectHandle owner, const WalkState& start, int depth) {
    if (owner.isIndirect()) {
      if (std::find(entered_.begin(), entered_.end(), owner.getObjGen()) != entered_.end()) return;
      entered_.push_back(owner.getObjGen());
    }
    QPDFObjectHandle resources = owner.isStream() ? owner.getDict().getKey("/Resources") : owner.getKey("/Resources");
    QPDFObjectHandle xobjs = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    WalkState st = start;
    std::vector<WalkState> saved;
    std::vector<std::optional<Layer>> layers;
    for (const Instruction& ins : content_instructions(owner, ParseErrors::kThrow)) {
      const std::string& op = ins.op;
      if (op == "q") {
        saved.push_back(st);
      } else if (op == "Q") {
        if (!saved.empty()) {
          const auto layer = st.layer;
          st = saved.back();
          st.layer = layer;  // marked content is not graphics state
          saved.pop_back();
        }
      } else if (op == "BDC" || op == "BMC") {
        layers.push_back(st.layer);
        if (auto l = layer_of(oc_of(ins, resources), names_)) st.layer = l;
      } else if (op == "EMC") {
        if (!layers.empty()) {
          st.layer = layers.back();
          layers.pop_back();
        }
      } else if (st.colours.step(ins, resources)) {
      } else if (kStrokePaint.count(op) || kFillPaint.count(op)) {
        PaintFacts f;
        f.strokes = kStrokePaint.count(op) > 0;
        f.fills = kFillPaint.count(op) > 0;
        f.in_layer = st.layer.has_value();
        f.cut_layer = st.layer && st.layer->cut;
        f.stroke_spot = st.colours.stroke_spot;
        f.fill_spot = st.colours.fill_spot;
        const CutVerdict v = explicit_cut(names_, f);
        if (!v.is_cut()) continue;
        std::string what;
        if (f.cut_layer) {
          what = "'" + st.layer->name + "' 레이어";
        } else {
          const auto& spot = v.stroke_cut ? f.stroke_spot : f.fill_spot;
          what = "'" + spot.value_or("") + "' 별색";
        }
        if (std::find(found_.begin(), found_.end(), what) == found_.end()) found_.push_back(what);
      } else if (op == "Do" && !ins.operands.empty() && xobjs.isDictionary() && depth < kMaxFormDepth) {
        QPDFObjectHandle xname = ins.operands[0];
        QPDFObjectHandle x = xname.isName() ? xobjs.getKey(xname.getName()) : QPDFObjectHandle::newNull();
        if (!x.isStream() || name_text(x.getDict().getKey("/Subtype")) != "Form") continue;
        WalkState inner = st;
        if (auto l = layer_of(x.getDict().getKey("/OC"), names_)) inner.layer = l;
        walk(x, inner, depth + 1);
      }
    }
    if (owner.isIndirect()) entered_.pop_back();
  }

  std::vector<std::string> found_;

 private:
  const CutNames& names_;
  std::vector<QPDFObjGen> entered_;
};

}  // namespace

void mark_cut_layer(QPDFObjectHandle group) { group.replaceKey(kCutLayerKey, QPDFObjectHandle::newBool(true)); }

bool is_marked_cut_layer(QPDFObjectHandle group) {
  if (!group.isDictionary()) return false;
  QPDFObjectHandle v = group.getKey(kCutLayerKey);
  return v.isBool() && v.getBoolValue();
}

bool is_cut_group(QPDFObjectHandle group, const CutNames& names) {
  for (QPDFObjectHandle g : oc_groups(group)) {
    if (is_marked_cut_layer(g) || names.contains(ocg_name(g))) return true;
  }
  return false;
}

std::optional<std::string> spot_colourant(QPDFObjectHandle space, QPDFObjectHandle resources) {
  QPDFObjectHandle cs = space;
  if (cs.isName()) {
    QPDFObjectHandle table = resources.isDictionary() ? resources.getKey("/ColorSpace") : QPDFObjectHandle::newNull();
    if (!table.isDictionary()) return std::nullopt;
    cs = table.getKey(cs.getName());
  }
  if (!cs.isArray() || cs.getArrayNItems() < 2) return std::nullopt;
  const std::string family = name_text(cs.getArrayItem(0));
  if (family == "Separation") return name_text(cs.getArrayItem(1));
  if (family == "DeviceN") {
    QPDFObjectHandle colourants = cs.getArrayItem(1);
    if (colourants.isArray() && colourants.getArrayNItems() == 1) return name_text(colourants.getArrayItem(0));
  }
  return std::nullopt;
}

bool PaintColours::step(const Instruction& ins, QPDFObjectHandle resources) {
  const std::string& op = ins.op;
  if (op == "CS" || op == "cs") {
    std::optional<std::string> spot;
    if (!ins.operands.empty()) spot = spot_colourant(ins.operands[0], resources);
    (op == "CS" ? stroke_spot : fill_spot) = spot;
    return true;
  }
  if (op == "K" || op == "RG" || op == "G") {
    stroke_spot.reset();
    return true;
  }
  if (op == "k" || op == "rg" || op == "g") {
    fill_spot.reset();
    return true;
  }
  return false;
}

std::vector<std::string> printed_cuts(QPDFObjectHandle owner, const CutNames& names) {
  CutFinder finder(names);
  finder.walk(owner, {}, 0);
  return finder.found_;
}

}  // namespace quorvane::pdf
