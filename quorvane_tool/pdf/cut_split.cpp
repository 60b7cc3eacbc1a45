/*
 * Rewrites a form XObject for one of two outputs: the art side, which loses its cut lines, and the
 * cut side, which loses what is not a cut. CutSplitter::side hands the form to Impl::rewrite,
 * which walks the operators once, follows colours, layers and hidden content, and calls itself for
 * each form drawn by Do. A form that needs no change comes back as the same object; otherwise a
 * new stream is built and the source form is left alone. Calls on one splitter share its caches,
 * its budget and its lists of cuts and texts found. grey_cut_spots applies just the spot-to-grey
 * step to a plain operator list.
 */
#include "quorvane_tool/pdf/cut_split.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/marked_content.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/paint_operators.hpp"

namespace quorvane::pdf {
namespace {

bool present(QPDFObjectHandle h) { return h.isInitialized() && !h.isNull(); }

bool is_form(QPDFObjectHandle x) {
  if (!x.isStream()) return false;
  QPDFObjectHandle st = x.getDict().getKey("/Subtype");
  return st.isName() && st.getName() == "/Form";
}

// What a path's painting operator becomes when only `fill` and `line` of it stay.
std::string remaining_paint(const std::string& op, bool fill, bool line) {
  // The closing operators keep their closing line: "b*" left with its stroke becomes "s", while
  // "B*" becomes "S". Left with its fill, either becomes "f*", since filling closes subpaths by
  // itself but the even-odd rule must survive.
  const bool closing = op == "s" || op == "b" || op == "b*";
  const std::string even_odd = op.ends_with("*") ? "*" : "";
  if (fill && line) return op;
  if (fill) return "f" + even_odd;
  if (line) return closing ? "s" : "S";
  // The path still has to be ended, and "n" also lets a pending W or W* clip take effect.
  return "n";
}

// What q saves and Q brings back. The current layer is not in here, because marked content is
// bracketed by BDC and EMC, not by the graphics state.
struct State {
  PaintColours colours;
  // The selected space is a cut spot shown as DeviceGray (art side).
  bool stroke_grey = false;
  bool fill_grey = false;
};

// The memo key holds the entry state that can change a rewrite. Depth is part of it because nested
// forms are no longer followed at kMaxFormDepth, so the same form can give another result deeper
// down. Absent values get a byte 2 and present ones a byte 1 plus the text, so an absent spot
// differs from an empty name. Object 12 0 on the art side at depth 0, without all_cut, starts with
// "12 0 a0.".
std::string key_of(QPDFObjGen id, CutSide side, int depth, const CutEntry& e) {
  std::string k = std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " " +
                  (side == CutSide::kArt ? "a" : "c") + std::to_string(depth) + (e.all_cut ? "!" : ".");
  auto part = [&k](const std::optional<std::string>& v) { k += v ? "\x01" + *v : std::string("\x02"); };
  part(e.colours.stroke_spot);
  part(e.colours.fill_spot);
  part(e.layer ? std::optional<std::string>(e.layer->name) : std::nullopt);
  k += e.layer && e.layer->cut ? "c" : "a";
  return k;
}

}  // namespace

// These texts are what the lists are compared by, so a layer and a spot colour of the same name
// stay two entries.
std::string cut_layer_text(const std::string& layer) { return "'" + layer + "' 레이어"; }
std::string cut_spot_text(const std::string& spot) { return "'" + spot + "' 별색"; }

struct CutSplitter::Impl {
  QPDF& doc;
  const CutNames& names;
  WorkBudget& budget;
  // Finished rewrites by key_of. A hit also spares the budget, as nothing is walked again.
  std::map<std::string, CutSideForm> memo;
  std::map<QPDFObjGen, std::shared_ptr<const std::vector<Instruction>>> parsed;
  // The indirect forms now being rewritten, outermost first; finding a form here means it draws
  // itself.
  std::vector<QPDFObjGen> on_path;
  std::vector<std::string> cuts;
  std::vector<std::string> texts;

  Impl(QPDF& d, const CutNames& n, WorkBudget& b) : doc(d), names(n), budget(b) {}

  // Keeps first-met order and drops repeats, so a cut met in a hundred paths is listed once.
  static void note(std::vector<std::string>& list, const std::string& what) {
    if (std::find(list.begin(), list.end(), what) == list.end()) list.push_back(what);
  }

  // Parses an indirect form once, however many states or sides it is rewritten for. Direct objects
  // share the id 0 0, so caching them would mix them up. The list is shared and const, so rewrite
  // edits a copy. Content that does not parse throws.
  std::shared_ptr<const std::vector<Instruction>> ops_of(QPDFObjectHandle form) {
    const QPDFObjGen id = form.getObjGen();
    if (form.isIndirect()) {
      auto it = parsed.find(id);
      if (it != parsed.end()) return it->second;
    }
    auto ops = std::make_shared<const std::vector<Instruction>>(content_instructions(form, ParseErrors::kThrow));
    if (form.isIndirect()) parsed[id] = ops;
    return ops;
  }

  bool cut_spot(const std::optional<std::string>& spot) const { return spot && names.contains(*spot); }

  bool hidden(QPDFObjectHandle oc) const { return hidden_by_membership(doc, oc); }

  CutSideForm rewrite(QPDFObjectHandle form, CutSide side, CutEntry entry, QPDFObjectHandle inherited, int depth) {
    const bool keyed = form.isIndirect();
    std::string key;
    if (keyed) {
      if (std::find(on_path.begin(), on_path.end(), form.getObjGen()) != on_path.end()) {
        return {form, false, side == CutSide::kArt};  // a form that draws itself is drawn no further
      }
      key = key_of(form.getObjGen(), side, depth, entry);
      auto it = memo.find(key);
      if (it != memo.end()) return it->second;
      on_path.push_back(form.getObjGen());
    }
    // Pops on_path on each way out, including early returns and exceptions from parsing. It is set
    // up after the push, so a memo hit, which returns before the push, pops nothing.
    struct Leave {
      std::vector<QPDFObjGen>& path;
      bool keyed;
      ~Leave() {
        if (keyed) path.pop_back();
      }
    } leave{on_path, keyed};

    const bool art_side = side == CutSide::kArt;
    // What the document hides is no cut: it stays as it is, hidden (and a
    // hidden layer sent to the cut file whole prints nothing).
    if (hidden(form.getDict().getKey("/OC"))) return {form, false, art_side && !entry.all_cut};
    QPDFObjectHandle own = form.getDict().getKey("/Resources");
    // A form without its own /Resources looks names up in those of the content that draws it.
    QPDFObjectHandle resources = own.isDictionary() ? own : inherited;
    QPDFObjectHandle xobjs = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    // The form's own /OC layer takes over from the one it is drawn in. The memo key was made
    // before this, which is enough because /OC belongs to the form itself. With all_cut the layer
    // no longer decides anything, so the entry's name is kept for the messages.
    if (!entry.all_cut) {
      if (auto l = cut_layer_of(form.getDict().getKey("/OC"), names)) entry.layer = l;
    }
    auto source = ops_of(form);
    // The extra one makes an empty form cost something too.
    budget.spend(source->size() + 1);
    std::vector<Instruction> ops = *source;
    // Dropped operators are only marked here, so indices stay valid during the walk; the list is
    // compacted at the end.
    std::vector<bool> keep(ops.size(), true);
    bool changed = false;
    bool draws = false;
    std::map<std::string, QPDFObjectHandle> new_children;  // name -> rewritten form

    State st;
    st.colours = entry.colours;
    std::vector<State> saved;
    std::optional<CutLayer> layer = entry.layer;
    // layers and hiding grow together at BDC and BMC and shrink at EMC. Plain BMC must push as
    // well, or its EMC would end an outer layer too early.
    std::vector<std::optional<CutLayer>> layers;
    std::vector<bool> hiding;
    auto where = [&](const std::optional<std::string>& spot) -> std::string {
      if (entry.all_cut || (layer && layer->cut)) return cut_layer_text(layer ? layer->name : std::string());
      return cut_spot_text(spot.value_or(""));
    };

    for (std::size_t i = 0; i < ops.size(); ++i) {
      Instruction& ins = ops[i];
      // A copy, not a reference: ins.op may be overwritten below while op is still being compared.
      const std::string op = ins.op;
      if (op == "q") {
        saved.push_back(st);
      } else if (op == "Q") {
        // A Q without a matching q is ignored.
        if (!saved.empty()) {
          st = saved.back();
          saved.pop_back();
        }
      } else if (op == "BDC" || op == "BMC") {
        layers.push_back(layer);
        const QPDFObjectHandle oc = oc_of_marked_content(ins, resources);
        // Content nested in a hidden group stays hidden, whatever its own group says.
        hiding.push_back((!hiding.empty() && hiding.back()) || hidden(oc));
        if (!entry.all_cut) {
          if (auto l = cut_layer_of(oc, names)) layer = l;
        }
      } else if (op == "EMC") {
        if (!layers.empty()) {
          layer = layers.back();
          layers.pop_back();
        }
        if (!hiding.empty()) hiding.pop_back();
      } else if (!hiding.empty() && hiding.back() && op != "q" && op != "Q" &&
                 (kStrokePaint.count(op) || kFillPaint.count(op) || is_text_show(op) || op == "sh" || op == "Do" ||
                  ins.is_inline_image())) {
        // Hidden: kept as drawn on the print side, left out of the cuts.
        if (!art_side) {
          // Path painting turns into "n" so that the path is ended; the other hidden operators are
          // removed whole. Colour operators do not come through this branch, so the state they
          // leave for later visible content is still followed.
          keep[i] = op != "Do" && !is_text_show(op) && op != "sh" && !ins.is_inline_image();
          if (keep[i]) ins.op = "n";
          changed = true;
        }
      } else if (op == "CS" || op == "cs") {
        const bool stroke = op == "CS";
        // The step must come before the operand is replaced. The tracked spot then keeps its name
        // although the stream now says DeviceGray, and later paths are still judged by that spot.
        st.colours.step(ins, resources);
        const bool grey = art_side && cut_spot(stroke ? st.colours.stroke_spot : st.colours.fill_spot);
        (stroke ? st.stroke_grey : st.fill_grey) = grey;
        if (grey) {
          // With no tint set afterwards both spaces give black: a Separation starts at full tint
          // and DeviceGray at 0.
          ins.operands = {QPDFObjectHandle::newName("/DeviceGray")};
          changed = true;
        }
      } else if (op == "SC" || op == "SCN" || op == "sc" || op == "scn") {
        const bool grey = (op == "SC" || op == "SCN") ? st.stroke_grey : st.fill_grey;
        if (grey) {
          // A tint of the spot as the same ink in grey.
          const std::optional<double> t = ins.operands.size() == 1 ? pdf_number(ins.operands[0]) : std::nullopt;
          // Tint and grey run in opposite directions: tint 0.3 becomes grey 0.7, and 1.5 is
          // clamped to 1 and becomes 0. A missing, non-numeric or multiple operand counts as full
          // tint, so black.
          ins.operands = {real(1.0 - std::clamp(t.value_or(1.0), 0.0, 1.0))};
          changed = true;
        }
      } else if (st.colours.step(ins, resources)) {
        // These operators choose a device space themselves. Were the flag left on, the colour
        // values set next in that space would be replaced by a single grey.
        if (op == "K" || op == "RG" || op == "G") st.stroke_grey = false;
        if (op == "k" || op == "rg" || op == "g") st.fill_grey = false;
      } else if (kStrokePaint.count(op) || kFillPaint.count(op)) {
        PaintFacts f;
        f.strokes = kStrokePaint.count(op) > 0;
        f.fills = kFillPaint.count(op) > 0;
        f.in_layer = entry.all_cut || layer.has_value();
        f.cut_layer = entry.all_cut || (layer && layer->cut);
        f.stroke_spot = st.colours.stroke_spot;
        f.fill_spot = st.colours.fill_spot;
        const CutVerdict v = explicit_cut(names, f);
        if (art_side) {
          if (v.is_cut()) {
            note(cuts, where(v.stroke_cut ? f.stroke_spot : f.fill_spot));
            ins.op = remaining_paint(op, v.keeps_fill(f), v.keeps_stroke(f));
            changed = true;
          }
          // Looks at the rewritten operator: a path that was purely a cut is now "n" and does not
          // count as drawing.
          draws = draws || ins.op != "n";
        } else if (v.is_cut()) {
          draws = true;
        } else {
          // Replaced rather than removed, since its path construction operators stay in the stream
          // and need an ending.
          ins.op = "n";
          changed = true;
        }
      } else if (is_text_show(op)) {
        if (art_side) {
          draws = true;
          if (entry.all_cut || (layer && layer->cut)) note(texts, where(std::nullopt));
          else if (cut_spot(st.colours.fill_spot) || cut_spot(st.colours.stroke_spot))
            note(texts, where(cut_spot(st.colours.fill_spot) ? st.colours.fill_spot : st.colours.stroke_spot));
        } else {
          keep[i] = false;
          changed = true;
        }
      } else if (op == "sh" || ins.is_inline_image()) {
        if (art_side) {
          draws = true;
        } else {
          // Shadings and images are not paths and are never taken as cuts here.
          keep[i] = false;
          changed = true;
        }
      } else if (op == "Do") {
        // A missing operand, an unknown name or absent /XObject resources all give null, which
        // falls through to the last branch below.
        QPDFObjectHandle x = !ins.operands.empty() && ins.operands[0].isName() && xobjs.isDictionary()
                                 ? xobjs.getKey(ins.operands[0].getName())
                                 : QPDFObjectHandle::newNull();
        if (is_form(x) && depth < kMaxFormDepth) {
          // The nested form starts from the layer and colours in force at this Do, so a path in it
          // that sets no colour is judged by the spot chosen out here.
          CutEntry inner;
          inner.layer = layer;
          inner.colours = st.colours;
          inner.all_cut = entry.all_cut;
          CutSideForm child = rewrite(x, side, inner, resources, depth + 1);
          draws = draws || child.draws;
          if (!art_side && !child.draws) {
            keep[i] = false;
            changed = true;
          } else if (child.changed) {
            std::string name = "/QVc" + std::to_string(new_children.size());
            // Avoids names already in the resources or already handed out: if /QVc0 is taken,
            // /QVc0_ is tried next, then /QVc1_. The original entry must stay, as another Do may
            // still use it.
            for (int n = 0; xobjs.hasKey(name) || new_children.count(name); ++n) name = "/QVc" + std::to_string(n) + "_";
            new_children[name] = child.form;
            ins.operands[0] = QPDFObjectHandle::newName(name);
            changed = true;
          }
        } else if (art_side) {
          // Images land here, and so do forms at the depth limit; the print side keeps them as
          // they are.
          draws = draws || present(x);
        } else {
          keep[i] = false;
          changed = true;
        }
      }
    }

    CutSideForm out{form, false, draws};
    if (changed) {
      std::vector<Instruction> kept;
      kept.reserve(ops.size());
      for (std::size_t i = 0; i < ops.size(); ++i)
        if (keep[i]) kept.push_back(std::move(ops[i]));
      QPDFObjectHandle copy = QPDFObjectHandle::newStream(&doc, unparse_content(kept));
      QPDFObjectHandle dict = copy.getDict();
      QPDFObjectHandle from = form.getDict();
      for (const std::string& k : from.getKeys()) {
        // The first three describe how the old data was encoded and do not fit the new, plain
        // content. /Resources is built below. The other keys, such as /BBox and /Matrix, carry
        // over.
        if (k == "/Length" || k == "/Filter" || k == "/DecodeParms" || k == "/Resources") continue;
        dict.replaceKey(k, from.getKey(k));
      }
      // The print copy of a form drawn in a cut layer is no longer that layer's.
      if (art_side && (entry.all_cut || (entry.layer && entry.layer->cut))) dict.removeKey("/OC");
      // Inherited resources are written into the copy, so it no longer depends on who draws it.
      // The dictionaries changed below are copied first, because the source form and others may
      // share them.
      QPDFObjectHandle res = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
      if (!new_children.empty()) {
        QPDFObjectHandle x = xobjs.isDictionary() ? xobjs.shallowCopy() : QPDFObjectHandle::newDictionary();
        for (const auto& [n, f] : new_children) x.replaceKey(n, f);
        res.replaceKey("/XObject", x);
      }
      QPDFObjectHandle spaces = res.getKey("/ColorSpace");
      if (spaces.isDictionary()) res.replaceKey("/ColorSpace", spaces.shallowCopy());
      dict.replaceKey("/Resources", res);
      out = {copy, true, draws};
    }
    // Unchanged results are stored as well. A later hit adds no notes, but the same key already
    // added them on the first walk.
    if (keyed) memo[key] = out;
    return out;
  }
};

// Works on a copy and changes colour operators alone; paths in a cut spot are still painted, now
// in grey. The colour handling matches the art side of rewrite, so a change to one belongs in the
// other.
std::vector<Instruction> grey_cut_spots(const std::vector<Instruction>& ops, QPDFObjectHandle resources,
                                        const CutNames& names, const PaintColours& start) {
  std::vector<Instruction> out = ops;
  State st;
  st.colours = start;
  std::vector<State> saved;
  auto cut_spot = [&names](const std::optional<std::string>& spot) { return spot && names.contains(*spot); };
  for (Instruction& ins : out) {
    const std::string& op = ins.op;
    if (op == "q") {
      saved.push_back(st);
    } else if (op == "Q") {
      if (!saved.empty()) {
        st = saved.back();
        saved.pop_back();
      }
    } else if (op == "CS" || op == "cs") {
      const bool stroke = op == "CS";
      st.colours.step(ins, resources);
      const bool grey = cut_spot(stroke ? st.colours.stroke_spot : st.colours.fill_spot);
      (stroke ? st.stroke_grey : st.fill_grey) = grey;
      if (grey) ins.operands = {QPDFObjectHandle::newName("/DeviceGray")};
    } else if (op == "SC" || op == "SCN" || op == "sc" || op == "scn") {
      if ((op == "SC" || op == "SCN") ? st.stroke_grey : st.fill_grey) {
        const std::optional<double> t = ins.operands.size() == 1 ? pdf_number(ins.operands[0]) : std::nullopt;
        ins.operands = {real(1.0 - std::clamp(t.value_or(1.0), 0.0, 1.0))};
      }
    } else if (st.colours.step(ins, resources)) {
      if (op == "K" || op == "RG" || op == "G") st.stroke_grey = false;
      if (op == "k" || op == "rg" || op == "g") st.fill_grey = false;
    }
  }
  return out;
}

// Impl holds all three by reference, so they must outlive the splitter.
CutSplitter::CutSplitter(QPDF& doc, const CutNames& names, WorkBudget& budget)
    : impl_(std::make_unique<Impl>(doc, names, budget)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
CutSplitter::~CutSplitter() = default;

CutSideForm CutSplitter::side(QPDFObjectHandle form, CutSide side, const CutEntry& entry) {
  // Anything but a form is returned untouched: it counts as drawing for print and as empty for the
  // cut side.
  if (!is_form(form)) return {form, false, side == CutSide::kArt};
  return impl_->rewrite(form, side, entry, QPDFObjectHandle::newNull(), 0);
}

// Both lists are filled by art-side rewrites only and add up over all calls, so read them after
// the art side is done. The references end with the splitter.
const std::vector<std::string>& CutSplitter::cuts_taken() const { return impl_->cuts; }
const std::vector<std::string>& CutSplitter::text_in_cut() const { return impl_->texts; }

}  // namespace quorvane::pdf
