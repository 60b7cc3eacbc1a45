/*
 * Follows the content of a page or form, and of the forms it draws, to tell which painted paths
 * are cut lines, what makes them so and what shape they have. CutFinder and CutGeometry give each
 * instruction to WalkStacks::hides, then to WalkStacks::step and PaintColours::step; at a painting
 * operator the tracked state becomes PaintFacts, which explicit_cut judges. Two smaller walks look
 * for text in a layer and count drawn instructions. Form recursion is held by a depth limit, and
 * the instructions read are charged to a WorkBudget, except in the counter, which has a cap.
 */
#include "quorvane_tool/pdf/cut_paint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "quorvane_tool/geometry/affine.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/marked_content.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/paint_operators.hpp"

namespace quorvane::pdf {
namespace {

bool present(QPDFObjectHandle h) { return h.isInitialized() && !h.isNull(); }

// Accepts a name or a string and drops one leading slash, so /Form gives "Form"; any other object
// gives an empty text.
std::string name_text(QPDFObjectHandle n) {
  std::string s = n.isName() ? n.getName() : n.isString() ? n.getUTF8Value() : std::string();
  return s.starts_with("/") ? s.substr(1) : s;
}

// What the painting operator `op` does in a layer and colours: the facts the
// cut rule decides on.
PaintFacts paint_facts(const std::string& op, const std::optional<CutLayer>& layer, const PaintColours& colours) {
  PaintFacts f;
  f.strokes = kStrokePaint.count(op) > 0;
  f.fills = kFillPaint.count(op) > 0;
  // A layer that is no cut still sets in_layer, because the fallback rule treats paths in a layer
  // differently from paths outside every layer.
  f.in_layer = layer.has_value();
  f.cut_layer = layer && layer->cut;
  f.stroke_spot = colours.stroke_spot;
  f.fill_spot = colours.fill_spot;
  return f;
}

// Optional content `oc` that the document hides by default draws nothing.
bool hidden(QPDFObjectHandle oc) {
  // A dictionary written directly in the content belongs to no document, so there are no default
  // settings to ask and it counts as visible.
  QPDF* doc = oc.isDictionary() ? oc.getOwningQPDF() : nullptr;
  return doc && hidden_by_membership(*doc, oc);
}

// What the instructions read so far leave in force. A form starts from a copy of it, so its own
// changes end with the form.
struct WalkState {
  PaintColours colours;
  std::optional<CutLayer> layer;
};

// The stacks every cut walk keeps alike: the graphics states (q/Q; the
// layer of open marked content is not graphics state), the cut layer of
// each open marked-content sequence and whether the document hides it.
template <class State>
class WalkStacks {
 public:
  // The names are held by reference and must outlive the stacks. State needs a member called
  // layer, which step reads and sets.
  WalkStacks(const CutNames& names, QPDFObjectHandle resources) : names_(names), resources_(resources) {}

  // Read first for every instruction: true when it lies in hidden marked
  // content (a BDC opening hidden content is not itself hidden).
  bool hides(const Instruction& ins) {
    // Taken before the stack changes, so the EMC that closes a hidden sequence still reports true.
    const bool hidden_here = !hiding_.empty() && hiding_.back();
    if (ins.op == "BDC" || ins.op == "BMC") {
      // A visible sequence inside a hidden one stays hidden. BMC names no optional content and so
      // takes over the outer value, but it must push as well because its EMC pops.
      hiding_.push_back(hidden_here || hidden(oc_of_marked_content(ins, resources_)));
    } else if (ins.op == "EMC" && !hiding_.empty()) {
      hiding_.pop_back();
    }
    return hidden_here;
  }

  // q, Q, BDC, BMC and EMC; false for any other operator.
  bool step(const Instruction& ins, State& st) {
    const std::string& op = ins.op;
    if (op == "q") {
      saved_.push_back(st);
    } else if (op == "Q") {
      if (!saved_.empty()) {
        // In "q /OC /P BDC Q" the q saves a state without the layer. Q brings back the saved
        // colours but puts the layer of P back in, and the later EMC removes it.
        const auto layer = st.layer;
        st = saved_.back();
        st.layer = layer;
        saved_.pop_back();
      }
    } else if (op == "BDC" || op == "BMC") {
      // The outer layer is pushed for every sequence, including those that name no layer;
      // otherwise the next EMC would restore the wrong one.
      layers_.push_back(st.layer);
      // An inner layer replaces the outer one even when it is no cut layer, while a mark without a
      // layer leaves the outer one in force.
      if (auto l = cut_layer_of(oc_of_marked_content(ins, resources_), names_)) st.layer = l;
    } else if (op == "EMC") {
      if (!layers_.empty()) {
        st.layer = layers_.back();
        layers_.pop_back();
      }
    } else {
      return false;
    }
    return true;
  }

 private:
  const CutNames& names_;
  QPDFObjectHandle resources_;
  std::vector<State> saved_;
  std::vector<std::optional<CutLayer>> layers_;
  std::vector<bool> hiding_;
};

// The form a Do draws from `xobjs`, or null when it names no form or one the
// document hides.
QPDFObjectHandle drawn_form(const Instruction& ins, QPDFObjectHandle xobjs) {
  // The caller must have checked that there is an operand and that xobjs is a dictionary.
  QPDFObjectHandle xname = ins.operands[0];
  QPDFObjectHandle x = xname.isName() ? xobjs.getKey(xname.getName()) : QPDFObjectHandle::newNull();
  if (!x.isStream() || name_text(x.getDict().getKey("/Subtype")) != "Form") return QPDFObjectHandle::newNull();
  if (hidden(x.getDict().getKey("/OC"))) return QPDFObjectHandle::newNull();
  return x;
}

// What a form drawn in `st` may do differently from the same form drawn in
// another state: the spots in force and the layer around it.
std::string state_key(QPDFObjGen id, int depth, const WalkState& st) {
  // Depth belongs to the key because forms are followed down to a fixed depth: the same form met
  // deeper may leave out nested forms that it reaches from higher up.
  std::string k = std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " " + std::to_string(depth);
  auto part = [&k](const std::optional<std::string>& v) {
    // The two marker bytes keep an empty spot name apart from no spot at all, and they separate
    // the parts of the key.
    k += v ? "\x01" + *v : std::string("\x02");
  };
  part(st.colours.stroke_spot);
  part(st.colours.fill_spot);
  part(st.layer ? std::optional<std::string>(st.layer->name) : std::nullopt);
  k += st.layer && st.layer->cut ? "c" : "a";
  return k;
}

// Collects a description of each layer or spot colour that makes a painted path an explicit cut,
// without repeats and in the order first met. One finder serves one owner, since found_ and
// walked_ grow over its whole walk.
class CutFinder {
 public:
  CutFinder(const CutNames& names, WorkBudget& budget) : names_(names), budget_(budget) {}

  void walk(QPDFObjectHandle owner, const WalkState& start, int depth) {
    if (owner.isIndirect()) {
      // A form that draws itself, directly or through others, is still on this list and is passed
      // over.
      if (std::find(entered_.begin(), entered_.end(), owner.getObjGen()) != entered_.end()) return;
      // A form drawn again in the same state finds what it found before.
      if (!walked_.insert(state_key(owner.getObjGen(), depth, start)).second) return;
      entered_.push_back(owner.getObjGen());
    }
    QPDFObjectHandle resources = owner.isStream() ? owner.getDict().getKey("/Resources") : owner.getKey("/Resources");
    QPDFObjectHandle xobjs = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    WalkState st = start;
    WalkStacks<WalkState> stacks(names_, resources);  // hidden marked content draws nothing
    const std::vector<Instruction> ops = content_instructions(owner, ParseErrors::kThrow);
    // The extra one charges empty content too, so drawing many empty forms also uses up the
    // budget.
    budget_.spend(ops.size() + 1);
    for (const Instruction& ins : ops) {
      const std::string& op = ins.op;
      const bool hidden_here = stacks.hides(ins);
      // Only drawing is skipped. Colour, q and Q operators in hidden content still run below,
      // because their effect lasts beyond the EMC.
      if (hidden_here && (kStrokePaint.count(op) || kFillPaint.count(op) || op == "Do")) continue;
      // The empty branches mean that the operator was a state change and has been dealt with.
      if (stacks.step(ins, st)) {
      } else if (st.colours.step(ins, resources)) {
      } else if (kStrokePaint.count(op) || kFillPaint.count(op)) {
        const PaintFacts f = paint_facts(op, st.layer, st.colours);
        const CutVerdict v = explicit_cut(names_, f);
        if (!v.is_cut()) continue;
        std::string what;
        // A cut layer is named before a spot when both apply. The texts are Korean for "layer
        // NAME" and "spot colour NAME".
        if (f.cut_layer) {
          what = "'" + st.layer->name + "' 레이어";
        } else {
          // When the stroke makes the cut its spot is reported, otherwise that of the fill.
          const auto& spot = v.stroke_cut ? f.stroke_spot : f.fill_spot;
          what = "'" + spot.value_or("") + "' 별색";
        }
        if (std::find(found_.begin(), found_.end(), what) == found_.end()) found_.push_back(what);
      } else if (op == "Do" && !ins.operands.empty() && xobjs.isDictionary() && depth < kMaxFormDepth) {
        QPDFObjectHandle x = drawn_form(ins, xobjs);
        if (x.isNull()) continue;
        WalkState inner = st;
        // The form's own layer replaces the one around the Do; without one, the form keeps the
        // surrounding layer.
        if (auto l = cut_layer_of(x.getDict().getKey("/OC"), names_)) inner.layer = l;
        walk(x, inner, depth + 1);
      }
    }
    if (owner.isIndirect()) entered_.pop_back();
  }

  std::vector<std::string> found_;

 private:
  const CutNames& names_;
  WorkBudget& budget_;
  std::vector<QPDFObjGen> entered_;
  std::set<std::string> walked_;
};

// Memo key of the counter: the same form gives a smaller count when fewer levels are left below
// it.
struct CountKey {
  QPDFObjGen id;
  int depth;
  bool operator<(const CountKey& o) const { return std::tie(id, depth) < std::tie(o.id, o.depth); }
};

// The subtraction runs only when a is below cap, so neither it nor the sum can wrap. With cap 10,
// 7 and 3 give 10, while 7 and 2 give 9.
std::size_t saturating_add(std::size_t a, std::size_t b, std::size_t cap) { return a >= cap || b >= cap - a ? cap : a + b; }

// Counts instructions as often as they are drawn, plus one for each content. A page of 3
// instructions, two of them drawing a form of 4, counts 4 + 5 + 5 = 14.
class OperatorCounter {
 public:
  OperatorCounter(std::size_t cap) : cap_(cap) {}

  std::size_t count(QPDFObjectHandle owner, int depth_left) {
    const bool keyed = owner.isIndirect();
    if (keyed) {
      // The memo makes forms that draw each other many times cheap: each form is parsed once per
      // depth left, however often it is drawn.
      auto it = memo_.find({owner.getObjGen(), depth_left});
      if (it != memo_.end()) return it->second;
      if (std::find(entered_.begin(), entered_.end(), owner.getObjGen()) != entered_.end()) return 0;
      entered_.push_back(owner.getObjGen());
    }
    QPDFObjectHandle resources = owner.isStream() ? owner.getDict().getKey("/Resources") : owner.getKey("/Resources");
    QPDFObjectHandle xobjs = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    // Content that does not parse counts as 1 here, where the cut walks would throw.
    const std::vector<Instruction> ops = content_instructions(owner, ParseErrors::kEmpty);
    check_interrupt();
    std::size_t n = ops.size() + 1;
    for (const Instruction& ins : ops) {
      if (n >= cap_) break;
      if (ins.op != "Do" || ins.operands.empty() || !xobjs.isDictionary() || depth_left <= 0) continue;
      QPDFObjectHandle xname = ins.operands[0];
      QPDFObjectHandle x = xname.isName() ? xobjs.getKey(xname.getName()) : QPDFObjectHandle::newNull();
      if (!x.isStream() || name_text(x.getDict().getKey("/Subtype")) != "Form") continue;
      n = saturating_add(n, count(x, depth_left - 1), cap_);
    }
    if (keyed) {
      entered_.pop_back();
      memo_[{owner.getObjGen(), depth_left}] = n;
    }
    return n;
  }

 private:
  std::size_t cap_;
  std::map<CountKey, std::size_t> memo_;
  std::vector<QPDFObjGen> entered_;
};

// The cut paths' geometry (cut_outline.hpp): the same walk with the current
// matrix and the path under construction.
class CutGeometry {
 public:
  // Every path of every form drawing is kept, each with its own matrix, so
  // forms drawing each other many times over are bounded by instructions walked.
  static constexpr std::size_t kBudget = std::size_t{8'000'000};

  CutGeometry(const CutNames& names, double flatness)
      : names_(names), flatness_(flatness), budget_(cut_walk_budget(kBudget)) {}

  // Like WalkState, with the matrix that takes the coordinates of the current content to those of
  // the owner the walk began with.
  struct State {
    PaintColours colours;
    std::optional<CutLayer> layer;
    geometry::Affine ctm;
  };

  // Unlike CutFinder, this walk does not skip a form it has finished before, since a second
  // drawing may lie elsewhere. Only a form still being walked is passed over.
  void walk(QPDFObjectHandle owner, const State& start, int depth) {
    if (owner.isIndirect()) {
      if (std::find(entered_.begin(), entered_.end(), owner.getObjGen()) != entered_.end()) return;
      entered_.push_back(owner.getObjGen());
    }
    QPDFObjectHandle resources = owner.isStream() ? owner.getDict().getKey("/Resources")
                                                  : inherited_attribute(owner, "/Resources");
    QPDFObjectHandle xobjs = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    State st = start;
    WalkStacks<State> stacks(names_, resources);  // hidden marked content draws nothing
    path_.clear();
    const std::vector<Instruction> ops = content_instructions(owner, ParseErrors::kThrow);
    budget_.spend(ops.size() + 1);
    for (const Instruction& ins : ops) {
      const std::string& op = ins.op;
      const bool hidden_here = stacks.hides(ins);
      if (hidden_here && (kStrokePaint.count(op) || kFillPaint.count(op) || op == "Do")) {
        // A painting operator ends the path even when hidden; a path left here would be added to
        // the next visible one.
        if (op != "Do") path_.clear();
        continue;
      }
      std::vector<double> n;
      // Operands that are no numbers are left out, so the size checks below also refuse a path
      // operator with an operand of the wrong type.
      for (QPDFObjectHandle o : ins.operands) {
        if (auto v = pdf_number(o)) n.push_back(*v);
      }
      if (stacks.step(ins, st)) {
      } else if (op == "cm") {
        // The new matrix applies before the one in force. After "1 0 0 1 10 0 cm" and "2 0 0 2 0 0
        // cm", the point (1, 0) goes to (2, 0) and then to (12, 0).
        if (n.size() == 6) st.ctm = geometry::Affine{n[0], n[1], n[2], n[3], n[4], n[5]}.then(st.ctm);
      } else if (st.colours.step(ins, resources)) {
      } else if (op == "m" && n.size() == 2) {
        // Points are transformed as they are added, so a later cm does not move those already in
        // the path.
        path_.push_back({at(st, n[0], n[1])});
        current_ = start_ = {n[0], n[1]};
      } else if (op == "l" && n.size() == 2) {
        line_to(st, {n[0], n[1]});
      } else if ((op == "c" && n.size() == 6) || (op == "v" && n.size() == 4) || (op == "y" && n.size() == 4)) {
        geometry::Point c1, c2, end;
        if (op == "c") {
          c1 = {n[0], n[1]}, c2 = {n[2], n[3]}, end = {n[4], n[5]};
        } else if (op == "v") {
          // With v the current point doubles as the first control point; with y, below, the end
          // point doubles as the second.
          c1 = current_, c2 = {n[0], n[1]}, end = {n[2], n[3]};
        } else {
          c1 = {n[0], n[1]}, c2 = {n[2], n[3]}, end = c2;
        }
        curve_to(st, c1, c2, end);
      } else if (op == "h") {
        if (!path_.empty()) line_to(st, start_);
      } else if (op == "re" && n.size() == 4) {
        // "0 0 10 5 re" gives (0,0), (10,0), (10,5), (0,5) and (0,0) again, five points before the
        // matrix, so the rectangle is already closed.
        path_.push_back({at(st, n[0], n[1])});
        current_ = start_ = {n[0], n[1]};
        line_to(st, {n[0] + n[2], n[1]});
        line_to(st, {n[0] + n[2], n[1] + n[3]});
        line_to(st, {n[0], n[1] + n[3]});
        line_to(st, start_);
      } else if (kStrokePaint.count(op) || kFillPaint.count(op) || op == "n") {
        // The operator n ends a path without painting it, as is usual after setting a clip, so it
        // adds no line.
        if (op != "n") paint(st, op);
        path_.clear();
      } else if (op == "Do" && !ins.operands.empty() && xobjs.isDictionary() && depth < kMaxFormDepth) {
        QPDFObjectHandle x = drawn_form(ins, xobjs);
        if (x.isNull()) continue;
        State inner = st;
        if (auto l = cut_layer_of(x.getDict().getKey("/OC"), names_)) inner.layer = l;
        // The /Matrix counts only when it is an array of six numbers; otherwise the form is drawn
        // with the caller's matrix as it is.
        QPDFObjectHandle m = x.getDict().getKey("/Matrix");
        if (m.isArray() && m.getArrayNItems() == 6) {
          std::array<double, 6> v{};
          bool ok = true;
          for (int i = 0; i < 6; ++i) {
            auto d = pdf_number(m.getArrayItem(i));
            ok = ok && d.has_value();
            if (d) v[static_cast<std::size_t>(i)] = *d;
          }
          if (ok) inner.ctm = geometry::Affine::from_numbers(v).then(st.ctm);
        }
        // The inner walk clears path_ for its own use, so the caller's unfinished path is put
        // aside and restored.
        const auto keep = path_;
        walk(x, inner, depth + 1);
        path_ = keep;
      }
    }
    if (owner.isIndirect()) entered_.pop_back();
  }

  // Moves the lines out, so the walker is spent afterwards. Both lists are filled during the walk
  // because only its end shows whether the owner has an explicit cut.
  CutOutlines result() && {
    CutOutlines out;
    out.fallback = explicit_.empty();
    out.lines = out.fallback ? std::move(fallback_) : std::move(explicit_);
    return out;
  }

 private:
  geometry::Point at(const State& st, double x, double y) const { return geometry::apply(st.ctm, geometry::Point{x, y}); }

  void line_to(const State& st, geometry::Point p) {
    // After a painting operator or at the start there is no open subpath, so one is begun at the
    // current point.
    if (path_.empty()) path_.push_back({at(st, current_.x, current_.y)});
    path_.back().push_back(at(st, p.x, p.y));
    current_ = p;
  }

  void curve_to(const State& st, geometry::Point c1, geometry::Point c2, geometry::Point end) {
    if (path_.empty()) path_.push_back({at(st, current_.x, current_.y)});
    // Taken from the path and therefore already transformed. An affine map of the control points
    // gives the mapped curve, so flatness is measured in the owner's units.
    const geometry::Point p0 = path_.back().back();
    const geometry::Point p1 = at(st, c1.x, c1.y), p2 = at(st, c2.x, c2.y), p3 = at(st, end.x, end.y);
    // Steps from the control polygon's length: the chord error of a cubic
    // cut into k pieces falls with k squared.
    const double len = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                       std::hypot(p3.x - p2.x, p3.y - p2.y);
    // A control polygon of length 50 with flatness 0.02 gives the root of 2500, 50 pieces; length
    // 1 gives 7.07, rounded up to 8. The floor of 1e-6 keeps a zero flatness from dividing by
    // zero.
    const double steps = std::ceil(std::sqrt(len / std::max(flatness_, 1e-6)));
    // A result that is not finite becomes one piece before the cast to int, which is undefined for
    // such values. At most 1000 points are added per curve.
    const int k = static_cast<int>(std::clamp(std::isfinite(steps) ? steps : 1.0, 1.0, 1000.0));
    for (int i = 1; i <= k; ++i) {
      const double t = static_cast<double>(i) / k, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      path_.back().push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
    }
    current_ = end;
  }

  void paint(const State& st, const std::string& op) {
    const PaintFacts f = paint_facts(op, st.layer, st.colours);
    std::vector<std::vector<geometry::Point>>* sink = nullptr;
    // An explicit cut never goes into the fallback list, so that list matters only when this one
    // stays empty.
    if (explicit_cut(names_, f).is_cut()) {
      sink = &explicit_;
    } else if (fallback_cut(f)) {
      sink = &fallback_;
    }
    if (!sink) return;
    for (auto& line : path_) {
      // s, b and b* close the path themselves, and a fill treats open subpaths as closed. S, B and
      // B* leave an open line open.
      if (op == "s" || op == "b" || op == "b*" || !f.strokes) {
        // The comparison keeps a subpath that already ended at its start from getting that point
        // twice.
        if (!line.empty() && !(line.front() == line.back())) line.push_back(line.front());
      }
      // A lone m leaves a single point, which is no line and is dropped.
      if (line.size() >= 2) sink->push_back(line);
    }
  }

  const CutNames& names_;
  double flatness_;
  WorkBudget budget_;
  std::vector<QPDFObjGen> entered_;
  std::vector<std::vector<geometry::Point>> path_;
  geometry::Point current_, start_;
  std::vector<std::vector<geometry::Point>> explicit_, fallback_;
};

}  // namespace

// Gives the optional content that a BDC opens, or null. The property is either a dictionary in
// place or a name: "/OC /P BDC" looks up /P under /Properties of the resources.
QPDFObjectHandle oc_of_marked_content(const Instruction& ins, QPDFObjectHandle resources) {
  if (ins.op != "BDC" || ins.operands.size() < 2) return QPDFObjectHandle::newNull();
  QPDFObjectHandle tag = ins.operands[0];
  if (!tag.isName() || tag.getName() != "/OC") return QPDFObjectHandle::newNull();
  QPDFObjectHandle v = ins.operands[1];
  if (v.isDictionary()) return v;
  if (!v.isName() || !resources.isDictionary()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle props = resources.getKey("/Properties");
  return props.isDictionary() ? props.getKey(v.getName()) : QPDFObjectHandle::newNull();
}

// The first cut group wins over earlier groups that are none; without a cut group the first group
// is given, so the caller still knows it is inside a layer.
std::optional<CutLayer> cut_layer_of(QPDFObjectHandle oc, const CutNames& names) {
  if (!present(oc)) return std::nullopt;
  std::optional<CutLayer> first;
  for (QPDFObjectHandle g : oc_groups(oc)) {
    CutLayer l{ocg_name(g), is_cut_group(g, names)};
    if (l.cut) return l;
    if (!first) first = l;
  }
  return first;
}

bool is_text_show(const std::string& op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

std::string text_in_cut_warning(const std::string& where) {
  // The Korean text says that letters are no cut line and are therefore left as print; the place
  // follows the colon.
  return "글자는 칼선이 아니므로 인쇄로 둠: " + where;
}

namespace {

bool names_group(QPDFObjectHandle oc, QPDFObjectHandle group) {
  // Groups are compared by object number and generation, which a direct object does not have, so
  // it matches nothing.
  if (!group.isIndirect()) return false;
  for (QPDFObjectHandle g : oc_groups(oc))
    if (g.isIndirect() && g.getObjGen() == group.getObjGen()) return true;
  return false;
}

// Searches depth first and stops at the first text operator that lies in the group.
class LayerTextFinder {
 public:
  explicit LayerTextFinder(QPDFObjectHandle group) : group_(group), budget_(cut_walk_budget()) {}

  bool walk(QPDFObjectHandle owner, bool inside, int depth) {
    if (owner.isIndirect()) {
      const std::string key = std::to_string(owner.getObjGen().getObj()) + " " +
                              std::to_string(owner.getObjGen().getGen()) + (inside ? "+" : "-");
      // A form may be met once outside the group and once inside it, and text counts only inside,
      // so the two are walked separately. A repeat can return false, since a text found earlier
      // would have ended the search.
      if (!walked_.insert(key).second) return false;
    }
    QPDFObjectHandle resources = owner.isStream() ? owner.getDict().getKey("/Resources") : owner.getKey("/Resources");
    QPDFObjectHandle xobjs = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    // An owner that does not parse gives no instructions and therefore no text.
    const std::vector<Instruction> ops = content_instructions(owner, ParseErrors::kEmpty);
    budget_.spend(ops.size() + 1);
    std::vector<bool> marks;
    for (const Instruction& ins : ops) {
      const bool here = inside || (!marks.empty() && marks.back());
      if (ins.op == "BDC" || ins.op == "BMC") {
        marks.push_back(here || names_group(oc_of_marked_content(ins, resources), group_));
      } else if (ins.op == "EMC") {
        if (!marks.empty()) marks.pop_back();
      } else if (is_text_show(ins.op)) {
        if (here) return true;
      } else if (ins.op == "Do" && !ins.operands.empty() && xobjs.isDictionary() && depth < kMaxFormDepth) {
        QPDFObjectHandle xname = ins.operands[0];
        if (!xname.isName()) continue;
        QPDFObjectHandle x = xobjs.getKey(xname.getName());
        if (!x.isStream() || name_text(x.getDict().getKey("/Subtype")) != "Form") continue;
        if (walk(x, here || names_group(x.getDict().getKey("/OC"), group_), depth + 1)) return true;
      }
    }
    return false;
  }

 private:
  QPDFObjectHandle group_;
  WorkBudget budget_;
  std::set<std::string> walked_;
};

}  // namespace

bool shows_text_in_layer(QPDFObjectHandle owner, QPDFObjectHandle group) {
  LayerTextFinder finder(group);
  return finder.walk(owner, false, 0);
}

WorkBudget cut_walk_budget(std::size_t limit) { return WorkBudget(limit, kCutWalkBudgetMessage); }

std::size_t drawn_operator_count(QPDFObjectHandle owner, int max_depth, std::size_t cap) {
  OperatorCounter counter(cap);
  return counter.count(owner, max_depth);
}

// Sets the key that is_cut_group looks for, so the group counts as a cut whatever its name.
void mark_cut_layer(QPDFObjectHandle group) { group.replaceKey(kCutLayerKey, QPDFObjectHandle::newBool(true)); }

bool is_marked_cut_layer(QPDFObjectHandle group) {
  if (!group.isDictionary()) return false;
  QPDFObjectHandle v = group.getKey(kCutLayerKey);
  // The key must hold the boolean true; false or another type leaves the decision to the name.
  return v.isBool() && v.getBoolValue();
}

bool is_cut_group(QPDFObjectHandle group, const CutNames& names) {
  // For optional content that lists several groups, one cut group among them is enough.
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
    // A device space such as /DeviceCMYK usually has no entry here; the lookup then gives null,
    // which is no array, and the result is no spot.
    cs = table.getKey(cs.getName());
  }
  if (!cs.isArray() || cs.getArrayNItems() < 2) return std::nullopt;
  const std::string family = name_text(cs.getArrayItem(0));
  // [/Separation /Cut /DeviceCMYK f] gives "Cut".
  if (family == "Separation") return name_text(cs.getArrayItem(1));
  if (family == "DeviceN") {
    QPDFObjectHandle colourants = cs.getArrayItem(1);
    // DeviceN with a single colourant acts like a Separation. With several, no one name stands for
    // the colour, so there is none.
    if (colourants.isArray() && colourants.getArrayNItems() == 1) return name_text(colourants.getArrayItem(0));
  }
  return std::nullopt;
}

// Upper-case operators set the stroke and lower-case ones the fill. Setting a space that is no
// spot, or a device colour, clears the spot; SC, SCN and their lower-case forms change the tint
// within the space and are left to the caller by returning false.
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

// The budget is the caller's, so one limit can cover several owners, while the list of walked
// forms starts anew with each call.
std::vector<std::string> printed_cuts(QPDFObjectHandle owner, const CutNames& names, WorkBudget& budget) {
  CutFinder finder(names, budget);
  finder.walk(owner, {}, 0);
  return finder.found_;
}

std::vector<std::string> printed_cuts(QPDFObjectHandle owner, const CutNames& names) {
  WorkBudget budget = cut_walk_budget();
  return printed_cuts(owner, names, budget);
}

}  // namespace quorvane::pdf

namespace quorvane::pdf {

// Starts with no spot and no layer. An open path that is never painted adds nothing to the result.
CutOutlines cut_outlines(QPDFObjectHandle owner, const CutNames& names, double flatness) {
  CutGeometry walker(names, flatness);
  walker.walk(owner, {}, 0);
  return std::move(walker).result();
}

}  // namespace quorvane::pdf
