/*
 * Splits a page's operators into top-level units and sorts them: a unit that is one q ... Q around
 * a single form's Do becomes a placed part, and everything else goes to the loose operators. For a
 * placed form, a probe first settles whether it draws an explicit cut, and only then does
 * form_pieces have the form exploded into pieces, because that answer decides what its other
 * strokes become. The NestContext passed through carries the parse cache, the work budget, the cut
 * names and the per-part flags, so the flags must be set anew before each part is taken apart.
 */
#include "quorvane_tool/production/sticker_production/nest_page.hpp"
#include "quorvane_tool/production/sticker_production/nest_cuts.hpp"
#include "quorvane_tool/production/sticker_production/nest_scan.hpp"
#include "quorvane_tool/production/sticker_production/nest_page_detail.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <set>
#include <string_view>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/marked_content.hpp"
#include "quorvane_tool/pdf/number.hpp"

namespace quorvane::production::sticker_production {
namespace nest_detail {

// "n" counts although it paints nothing, because it ends a path: at depth zero a clip set by "W n"
// closes its unit there.
bool is_paint(std::string_view op) { return kFillPaint.count(op) || kStrokeOnly.count(op) || op == "n"; }

// Operators that draw something on their own (what may end a unit, less the group closers).
bool is_drawing(std::string_view op) {
  return is_paint(op) || kTextShow.count(op) || op == "Do" || op == "sh" || op == pdf::kInlineImageOperator;
}

// Operators that leave the graphics state as a placement finds it.
bool is_placement_neutral(std::string_view op) {
  // Marked content counts as neutral because layers are followed separately by layer_after. An
  // operator not listed, such as gs, W or rg, makes form_pieces wrap the art pieces in the frame's
  // state.
  return op == "q" || op == "Q" || op == "cm" || op == "BDC" || op == "BMC" || op == "EMC" || op == "MP" ||
         op == "DP";
}

double real_of(QPDFObjectHandle obj) {
  auto v = pdf::pdf_number(obj);
  if (!v) throw ValueError("could not convert to float: " + obj.unparse());
  return *v;
}

// A name keeps its leading slash, which is why strip_oc compares with "/OC".
std::string text_of(QPDFObjectHandle obj) {
  if (obj.isName()) return obj.getName();
  return obj.unparse();
}

// A default-constructed handle and a PDF null both count as absent, so callers need only this one
// test.
bool present(QPDFObjectHandle h) { return h.isInitialized() && !h.isNull(); }

QPDFObjectHandle xobjects_of(QPDFObjectHandle resources) {
  if (!present(resources) || !resources.isDictionary()) return QPDFObjectHandle::newNull();
  auto x = resources.getKey("/XObject");
  return x.isDictionary() ? x : QPDFObjectHandle::newNull();
}

// Gives null for anything that is not a form XObject, such as an image, an unknown name or an
// operand that is no name, so the caller can treat those as ordinary operators.
QPDFObjectHandle form_named(QPDFObjectHandle xobjs, QPDFObjectHandle operand) {
  if (!present(xobjs) || !xobjs.isDictionary() || !operand.isName()) return QPDFObjectHandle::newNull();
  auto x = xobjs.getKey(operand.getName());
  if (!x.isStream()) return QPDFObjectHandle::newNull();
  auto subtype = x.getDict().getKey("/Subtype");
  if (!subtype.isName() || subtype.getName() != "/Form") return QPDFObjectHandle::newNull();
  return x;
}

// An empty /Resources dictionary falls back just like a missing one.
QPDFObjectHandle own_resources_or(QPDFObjectHandle form, QPDFObjectHandle fallback) {
  auto r = form.getDict().getKey("/Resources");
  if (r.isDictionary() && r.getKeys().size() > 0) return r;
  return fallback;
}

QPDFObjectHandle bbox_or_null(QPDFObjectHandle form) {
  auto b = form.getDict().getKey("/BBox");
  return b.isNull() ? QPDFObjectHandle::newNull() : b;
}

// Needs from <= to <= b.size(): the reserve subtracts unsigned values and the iterators are not
// checked.
Ops concat(const Ops& a, const Ops& b, std::size_t from, std::size_t to) {
  Ops out;
  out.reserve(a.size() + (to - from));
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
  return out;
}

pdf::Instruction make_op(std::vector<QPDFObjectHandle> operands, std::string op) {
  pdf::Instruction i;
  i.operands = std::move(operands);
  i.op = std::move(op);
  return i;
}

// The matrix in force after `frame` from `start`, q and Q saving and restoring it.
Matrix fold_cm(const Ops& frame, const Matrix& start) {
  // Each cm goes in front of the matrix so far, as PDF prescribes. With "2 0 0 2 0 0 cm" and then
  // "1 0 0 1 10 0 cm" from the identity, the origin lands at (20, 0), not (10, 0), because the
  // later shift is itself scaled.
  Matrix m = start;
  std::vector<Matrix> saved;
  for (const auto& ins : frame) {
    if (ins.op == "q") {
      saved.push_back(m);
    } else if (ins.op == "Q") {
      // A Q with nothing saved leaves the matrix as it is.
      if (!saved.empty()) {
        m = saved.back();
        saved.pop_back();
      }
    } else if (ins.op == "cm" && ins.operands.size() == 6) {
      // A cm without six operands is passed over here, since matrix_of would throw on it.
      m = matrix_of(ins.operands).then(m);
    }
  }
  return m;
}

// An XObject name that `resources` does not use.
std::string free_xobject_name(QPDFObjectHandle resources) {
  // Counts up until a name is free: with /QVPiece and /QVPiece1 taken, the result is /QVPiece2.
  // The name is not entered in the resources, so a second call on the same dictionary gives the
  // same name.
  auto xobjs = xobjects_of(resources);
  std::string name = "/QVPiece";
  for (int n = 1; present(xobjs) && xobjs.hasKey(name); ++n) name = "/QVPiece" + std::to_string(n);
  return name;
}

// The optional-content value a BDC names: its inline dictionary, or the
// entry of `resources` /Properties; null for other marked content.
QPDFObjectHandle oc_of_bdc(const pdf::Instruction& ins, QPDFObjectHandle resources) {
  if (ins.op != "BDC" || ins.operands.size() < 2) return QPDFObjectHandle::newNull();
  QPDFObjectHandle tag = ins.operands[0];
  if (!tag.isName() || tag.getName() != "/OC") return QPDFObjectHandle::newNull();
  QPDFObjectHandle v = ins.operands[1];
  if (v.isDictionary()) return v;
  // A name operand can only be looked up in /Properties, so without a usable resource dictionary
  // the content counts as belonging to no group.
  if (!v.isName() || !present(resources) || !resources.isDictionary()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle props = resources.getKey("/Properties");
  return props.isDictionary() ? props.getKey(v.getName()) : QPDFObjectHandle::newNull();
}

// The layer in effect after `ops`, drawn in `base`.
std::optional<std::string> layer_after(NestContext& ctx, const Ops& ops, QPDFObjectHandle resources,
                                       const std::optional<std::string>& base) {
  LayerStack layers(base);
  for (const auto& ins : ops) layers.step(ctx, ins, resources);
  return layers.current();
}

// The layer a form is drawn in: its own /OC when that names one.
std::optional<std::string> form_layer(NestContext& ctx, QPDFObjectHandle form,
                                      const std::optional<std::string>& around) {
  // layer_of may also register the group's name as a cut layer, so this call can change what later
  // is_cut_layer tests answer.
  std::optional<std::string> own = ctx.layer_of(form.getDict().getKey("/OC"));
  return own ? own : around;
}

// The pieces of a unit that draws one form at `do_at`: the form's own
// pieces at the placement that `frame` (the operators before the Do) sets
// up. When the frame sets more than the matrix (a clip, a graphics state, a
// colour), each art piece is drawn inside that state; painting of the unit
// besides the Do (`rest`) becomes pieces of its own.
std::vector<Piece> form_pieces(const DrawScope& scope, const Ops& frame, const Ops& rest, QPDFObjectHandle form,
                               const Unit& range) {
  // The frame's operators are written in the space of the surrounding form, so that form's matrix
  // comes before the matrix around it. For a page both are the identity.
  const Matrix inner_ctm = scope.form_matrix.then(scope.ctm);
  const Matrix placement = fold_cm(frame, inner_ctm);
  auto form_ops = scope.ctx.ops(form);
  const std::optional<std::string> at_do = layer_after(scope.ctx, frame, scope.resources, scope.layer);
  // Takes the form off the path on every way out, including a ValueError from explode. Otherwise
  // taking_apart would still report the form for later placements using the same context.
  struct OnPath {
    NestContext& ctx;
    ~OnPath() { ctx.leave_form(); }
  };
  // Must come before the guard below, whose destructor pops one entry, and before explode, so that
  // the form is already on the path when its own content is taken apart.
  scope.ctx.enter_form(form);
  const OnPath on_path{scope.ctx};
  // The form's pieces are measured from `placement`, which already holds the frame's cm operators.
  // The layer is the form's own /OC, or else the one in effect at the Do.
  std::vector<Piece> sub = explode(scope.ctx, *form_ops, own_resources_or(form, scope.resources),
                                   matrix_of(form.getDict().getKey("/Matrix")), bbox_or_null(form), placement, form,
                                   scope.depth + 1, form_layer(scope.ctx, form, at_do));
  const bool has_state = std::any_of(frame.begin(), frame.end(),
                                     [](const pdf::Instruction& i) { return !is_placement_neutral(i.op); });
  std::vector<Piece> out;
  if (!has_state) {
    out = std::move(sub);
  } else {
    // The frame stops at the Do, so a marked-content group opened in it usually ends only after
    // the Do. All such operators are dropped, because the wrapper would otherwise replay an
    // opening without its EMC.
    Ops state = strip_oc(frame);
    state.erase(std::remove_if(state.begin(), state.end(),
                               [](const pdf::Instruction& i) {
                                 return i.op == "BDC" || i.op == "BMC" || i.op == "EMC";
                               }),
                state.end());
    // Counts the q operators the frame leaves open, so the wrapper can close them after its Do. A
    // frame "q cm q gs" leaves two open, which gives two Q, followed by one more for the wrapper's
    // own q.
    int open = 0;
    for (const auto& i : state) open += i.op == "q" ? 1 : (i.op == "Q" && open > 0 ? -1 : 0);
    for (auto& p : sub) {
      if (p.kind == "cut") {  // cut lines are redrawn from page coordinates
        out.push_back(std::move(p));
        continue;
      }
      Piece w;
      // Wrappers of one unit may share this name, since each keeps its own `inner` to be drawn by
      // it.
      w.inner_name = free_xobject_name(scope.resources);
      w.ops.push_back(make_op({}, "q"));
      w.ops.insert(w.ops.end(), state.begin(), state.end());
      w.ops.push_back(make_op({QPDFObjectHandle::newName(w.inner_name)}, "Do"));
      for (int k = 0; k < open; ++k) w.ops.push_back(make_op({}, "Q"));
      w.ops.push_back(make_op({}, "Q"));
      w.resources = scope.resources;
      w.form_matrix = scope.form_matrix;
      w.bbox = scope.bbox;
      // The wrapper starts from the scope's matrix and not from `placement`, because the replayed
      // state contains the frame's cm operators and would otherwise apply them twice.
      w.ctm = scope.ctm;
      w.src = scope.src;
      w.src_range = range;
      w.inner = std::make_shared<Piece>(std::move(p));
      out.push_back(std::move(w));
    }
  }
  // A rest of pure state operators, such as the cm of a plain placement, draws nothing and yields
  // no piece.
  const bool rest_draws =
      std::any_of(rest.begin(), rest.end(), [](const pdf::Instruction& i) { return is_drawing(i.op); });
  if (rest_draws) {
    // The rest is read from the start of the unit, so it gets the scope's own matrix and layer. It
    // is passed without a source, because with the Do taken out its operators are no single range
    // of a stream.
    for (auto& p : explode(scope.ctx, rest, scope.resources, scope.form_matrix, scope.bbox, scope.ctm, QPDFObjectHandle::newNull(),
                           scope.depth + 1, scope.layer))
      out.push_back(std::move(p));
  }
  return out;
}

}  // namespace nest_detail

using namespace nest_detail;

// ---------------------------------------------------------------- context

bool NestContext::taking_apart(QPDFObjectHandle form) const {
  const QPDFObjGen id = form.getObjGen();
  // A direct object has no object number of its own to be recognised by, so it never counts as
  // being on the path.
  return form.isIndirect() && std::find(forms_on_path_.begin(), forms_on_path_.end(), id) != forms_on_path_.end();
}

// The result is cached under the object number, so a form placed many times is parsed once, while
// a direct object is parsed at every call. A parse that throws leaves neither a cache entry nor a
// count.
std::shared_ptr<const Ops> NestContext::ops(QPDFObjectHandle obj) {
  const bool keyed = obj.isIndirect();
  if (keyed) {
    auto it = cache_.find(obj.getObjGen());
    if (it != cache_.end()) return it->second;
  }
  auto parsed = std::make_shared<const Ops>(content_ops(obj));
  ++parses_;
  if (keyed) {
    cache_[obj.getObjGen()] = parsed;
    ++per_object_[obj.getObjGen()];
  }
  return parsed;
}

// Run before the pages are read, this makes the marked names known from the start; otherwise
// layer_of learns each one only when it meets the group.
void NestContext::add_marked_cut_layers(QPDF& pdf) {
  QPDFObjectHandle ocp = pdf.getRoot().getKey("/OCProperties");
  QPDFObjectHandle groups = ocp.isDictionary() ? ocp.getKey("/OCGs") : QPDFObjectHandle::newNull();
  if (!groups.isArray()) return;
  for (QPDFObjectHandle g : groups.getArrayAsVector())
    if (pdf::is_marked_cut_layer(g)) add_cut_layer(pdf::ocg_name(g));
}

// A cut layer wins over the order of the groups: for "Print" and then the cut layer "Cut" the
// answer is "Cut", while without a cut layer among them it is "Print". A value with no groups
// gives none.
std::optional<std::string> NestContext::layer_of(QPDFObjectHandle oc) {
  if (!present(oc)) return std::nullopt;
  std::optional<std::string> first;
  for (QPDFObjectHandle g : pdf::oc_groups(oc)) {
    const std::string name = pdf::ocg_name(g);
    // Registering comes before the test below, so a marked group counts as a cut layer at its
    // first meeting.
    if (pdf::is_marked_cut_layer(g)) add_cut_layer(name);
    if (is_cut_layer(name)) return name;
    if (!first) first = name;
  }
  return first;
}

// Without a document nothing counts as hidden; parse_nest_page sets `doc` when the caller has not.
bool NestContext::hidden(QPDFObjectHandle oc) const {
  return doc && present(oc) && pdf::hidden_by_membership(*doc, oc);
}

void NestContext::note_art_strokes(const std::string& layer) {
  if (std::find(art_stroke_layers_.begin(), art_stroke_layers_.end(), layer) == art_stroke_layers_.end())
    art_stroke_layers_.push_back(layer);
}

// A charge equal to what is left still passes. One that exceeds it empties the budget before
// throwing, so every later charge above zero on this context fails too.
void NestContext::spend(std::size_t n) {
  if (n > budget_) {
    budget_ = 0;
    throw ValueError("조각 분해 작업 한도 초과 — 폼 중첩이 너무 깊거나 자기 자신을 그림");
  }
  budget_ -= n;
  since_poll_ += n;
  // Polls for an interrupt about every 262,144 visits, so that frequent small charges stay cheap.
  if (since_poll_ >= (std::size_t{1} << 18)) {
    since_poll_ = 0;
    check_interrupt();
  }
}

// ---------------------------------------------------------------- operators

Ops content_ops(QPDFObjectHandle obj) { return pdf::content_instructions(obj, pdf::ParseErrors::kThrow); }

Matrix matrix_of(const std::vector<QPDFObjectHandle>& operands) {
  if (operands.size() != 6)
    throw ValueError("matrix needs 6 numbers, got " + std::to_string(operands.size()));
  // Braces read the six left to right: the first bad operand is the one named.
  return Matrix{real_of(operands[0]), real_of(operands[1]), real_of(operands[2]),
                real_of(operands[3]), real_of(operands[4]), real_of(operands[5])};
}

Matrix matrix_of(QPDFObjectHandle array_or_null) {
  if (!present(array_or_null)) return IDENTITY;
  if (!array_or_null.isArray()) throw ValueError("matrix is no array: " + array_or_null.unparse());
  return matrix_of(array_or_null.getArrayAsVector());
}

// The geometric mean of the scaling: a matrix that stretches by 2 and by 8 gives 4. A matrix that
// flattens everything to a line gives 1.0 instead of 0.
double matrix_scale(const Matrix& m) {
  double s = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
  return s == 0.0 ? 1.0 : s;
}

std::string fmt4(double v) { return format_trimmed4(v); }

// The units cover the operators in order and without gaps. In "q cm Do Q" the Do lies at depth one
// and closes nothing, and the Q brings the depth to zero, giving the unit [0, 4). State operators
// at depth zero, such as rg, stay with the unit of the drawing that follows them.
std::vector<Unit> split_units(const Ops& ops) {
  std::vector<Unit> units;
  std::size_t start = 0;
  long dq = 0, dm = 0, dt = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::string& o = ops[i].op;
    if (o == "q") ++dq;
    else if (o == "Q") --dq;
    else if (o == "BDC" || o == "BMC") ++dm;
    else if (o == "EMC") --dm;
    else if (o == "BT") ++dt;
    else if (o == "ET") --dt;
    const bool closer = o == "Q" || o == "EMC" || o == "ET" || is_drawing(o);
    if (closer && dq <= 0 && dm <= 0 && dt <= 0) {
      units.emplace_back(start, i + 1);
      start = i + 1;
      // A stray Q leaves its counter at -1. Without this reset the next q would only bring it back
      // to 0, and the operators inside that group would be split as if they stood at the top
      // level.
      dq = std::max(dq, 0L);
      dm = std::max(dm, 0L);
      dt = std::max(dt, 0L);
    }
  }
  // Operators after the last closer still form a unit, so nothing at the end is lost.
  if (start < ops.size()) units.emplace_back(start, ops.size());
  return units;
}

// The stack remembers for each open group whether its opening was dropped, so that exactly the
// matching EMC goes with it. An /OC group holding a BMC ... EMC pair loses only the outer two
// operators.
Ops strip_oc(const Ops& ops) {
  Ops out;
  out.reserve(ops.size());
  std::vector<bool> stack;
  for (const auto& ins : ops) {
    if (ins.op == "BDC") {
      const bool is_oc = !ins.operands.empty() && text_of(ins.operands[0]) == "/OC";
      stack.push_back(is_oc);
      if (is_oc) continue;
    } else if (ins.op == "BMC") {
      stack.push_back(false);
    } else if (ins.op == "EMC") {
      // An EMC with no open group is kept as it stands.
      if (!stack.empty()) {
        const bool dropped = stack.back();
        stack.pop_back();
        if (dropped) continue;
      }
    }
    out.push_back(ins);
  }
  return out;
}

// ---------------------------------------------------------------- page

namespace {

// The corners of a form's /BBox on the page, drawn under `placement`.
std::vector<geometry::Point> placed_corners(QPDFObjectHandle form, const Matrix& placement) {
  QPDFObjectHandle bbox = form.getDict().getKey("/BBox");
  if (!bbox.isArray() || bbox.getArrayNItems() != 4) return {};
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const std::optional<double> n = pdf::pdf_number(bbox.getArrayItem(i));
    // A box with an unusable number gives no corners, which die_outside_placed_box takes as
    // nothing to compare with.
    if (!n || !std::isfinite(*n)) return {};
    v[i] = *n;
  }
  const Matrix m = matrix_of(form.getDict().getKey("/Matrix")).then(placement);
  std::vector<geometry::Point> out;
  // The corners run around the box, so neighbours in the list share an edge;
  // die_outside_placed_box depends on this order.
  for (const geometry::Point& c : {geometry::Point{v[0], v[1]}, geometry::Point{v[2], v[1]},
                                   geometry::Point{v[2], v[3]}, geometry::Point{v[0], v[3]}})
    out.push_back(geometry::apply(m, c));
  return out;
}

// Projects p on the line and clamps the result to the segment. For a = (0, 0) and b = (10, 0), the
// point (3, 4) is 4 away, while (13, 4) projects to t = 1.3, is held at 1 and is 5 away. A segment
// of no length gives the distance to a.
double segment_distance(const geometry::Point& p, const geometry::Point& a, const geometry::Point& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

// An outside point counts by its distance to the nearest edge, and the largest such distance is
// returned. For a square from (0, 0) to (10, 10), the point (13, 4) gives 3.
BoxMiss die_outside_placed_box(const PlacedPart& part, const Piece& die) {
  BoxMiss miss;
  const std::vector<geometry::Point>& q = part.placed_box;
  if (q.size() != 4) return miss;
  // The box is a parallelogram: a point is inside when it lies on the same
  // side of all four edges.
  double turn = 0.0;
  for (std::size_t i = 0; i < 4; ++i) {
    const geometry::Point& a = q[i];
    const geometry::Point& b = q[(i + 1) % 4];
    const geometry::Point& c = q[(i + 2) % 4];
    // Only the sign matters later: it tells which way round the corners run, and a mirroring
    // placement reverses it.
    turn += (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
  }
  // Written as a negated comparison so that a NaN area also returns here.
  if (!(std::fabs(turn) > 0.0)) return miss;  // a box of no area shows nothing to compare with
  for (const CutPath& path : die.cut_paths) {
    for (const geometry::Point& p : path.points) {
      bool inside = true;
      double nearest = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < 4; ++i) {
        const geometry::Point& a = q[i];
        const geometry::Point& b = q[(i + 1) % 4];
        const double side = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        // Comparing with the sign of `turn` makes the test work for both directions. A point
        // exactly on an edge has side 0 and counts as inside.
        if (side * turn < 0.0) inside = false;
        nearest = std::min(nearest, segment_distance(p, a, b));
      }
      // The strict comparison keeps the first of equally distant points.
      if (!inside && nearest > miss.distance) miss = {nearest, p};
    }
  }
  return miss;
}

// Units are handled in page order and each is either a part or loose. The warnings gathered in the
// context are added only after the last unit, once each.
NestPage parse_nest_page(QPDFObjectHandle page, NestContext& ctx) {
  NestPage out;
  if (!ctx.doc) ctx.doc = page.getOwningQPDF();
  QPDFObjectHandle resources = page.getKey("/Resources");
  if (!resources.isDictionary() || resources.getKeys().empty()) resources = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle xobjs = resources.getKey("/XObject");
  if (!xobjs.isDictionary()) xobjs = QPDFObjectHandle::newDictionary();
  // The shared pointer is held for the whole function because `ops` refers into the list it owns.
  auto page_ops = ctx.ops(page);
  const Ops& ops = *page_ops;
  bool unlayered_art = false;
  for (const Unit& unit : split_units(ops)) {
    const auto [start, end] = unit;
    std::vector<std::size_t> do_idx;
    for (std::size_t i = start; i < end; ++i)
      if (ops[i].op == "Do") {
        if (ops[i].operands.empty()) throw ValueError("Do without operand");
        do_idx.push_back(i);
      }
    QPDFObjectHandle form;
    if (do_idx.size() == 1) form = form_named(xobjs, ops[do_idx[0]].operands[0]);
    // A part needs exactly one Do, naming a form, in a unit that starts with q and ends with Q.
    // All else is kept as loose operators, with a warning only when it contains a Do, so plain
    // register marks pass silently.
    if (!form.isStream() || ops[start].op != "q" || ops[end - 1].op != "Q") {
      if (!do_idx.empty()) {
        std::string list = "[";
        for (std::size_t k = 0; k < do_idx.size(); ++k) {
          if (k) list += ", ";
          list += "'" + text_of(ops[do_idx[k]].operands[0]) + "'";
        }
        out.warnings.push_back("배치로 보지 않은 페이지 직속 Do: " + list + "]");
      }
      out.loose.insert(out.loose.end(), ops.begin() + static_cast<std::ptrdiff_t>(start),
                       ops.begin() + static_cast<std::ptrdiff_t>(end));
      continue;
    }
    // The depth starts at -1 so that the content of a placed form is exploded at depth 0.
    const DrawScope scope{ctx,  resources, IDENTITY, QPDFObjectHandle::newNull(), IDENTITY, QPDFObjectHandle::newNull(), -1,
                    std::nullopt};
    // For "q cm Do Q" the frame is "q cm". The rest drops the outer q and Q and then the Do, which
    // leaves "cm".
    Ops frame(ops.begin() + static_cast<std::ptrdiff_t>(start), ops.begin() + static_cast<std::ptrdiff_t>(do_idx[0]));
    Ops rest(ops.begin() + static_cast<std::ptrdiff_t>(start + 1), ops.begin() + static_cast<std::ptrdiff_t>(end - 1));
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(do_idx[0] - start - 1));
    // Whether the part draws an explicit cut decides what its other strokes
    // are. A form placed by a matrix alone is probed once.
    const bool bare = std::all_of(ops.begin() + static_cast<std::ptrdiff_t>(start),
                                  ops.begin() + static_cast<std::ptrdiff_t>(end), [](const pdf::Instruction& i) {
                                    return i.op == "q" || i.op == "Q" || i.op == "cm" || i.op == "Do";
                                  });
    // Forms that draw each other many times over would spend the whole
    // budget one visit at a time: what the placement draws is counted
    // first (each form once per depth), and a placement that cannot fit
    // is refused at once.
    const std::size_t left = ctx.budget_left();
    auto counted = ctx.drawn_counts.find(form.getObjGen());
    if (counted == ctx.drawn_counts.end()) {  // the budget only shrinks: a count saturated then still tells
      // Counting to one above the budget left lets a saturated count show that it does not fit:
      // with 100 left the cap is 101, and 101 > 100. The largest value is kept as it is, because
      // adding one would wrap to 0.
      const std::size_t cap = left == SIZE_MAX ? left : left + 1;
      counted = ctx.drawn_counts.insert_or_assign(form.getObjGen(), pdf::drawn_operator_count(form, 12, cap)).first;
    }
    // This charge serves to raise the budget error. A count that fits is not charged here.
    if (counted->second > left) ctx.spend(counted->second);
    // Only a bare placement may use or fill this cache. With other operators in the unit, such as
    // a layer, a colour or further painting, the answer could differ from one placement to the
    // next.
    auto known = bare ? ctx.explicit_forms.find(form.getObjGen()) : ctx.explicit_forms.end();
    if (known != ctx.explicit_forms.end()) {
      ctx.part_has_explicit_cut = known->second;
    } else {
      PieceScan probe(ctx);
      probe.probe = true;
      // Cleared first so that the probe does not run with the previous part's answer.
      ctx.part_has_explicit_cut = false;
      // The probe reads the whole unit, not just the form, so a cut drawn beside the Do counts as
      // well.
      probe.run(Ops(ops.begin() + static_cast<std::ptrdiff_t>(start), ops.begin() + static_cast<std::ptrdiff_t>(end)),
                resources, IDENTITY);
      ctx.part_has_explicit_cut = probe.explicit_cut;
      if (bare) ctx.explicit_forms[form.getObjGen()] = probe.explicit_cut;
    }
    const bool explicit_part = ctx.part_has_explicit_cut;
    // Cleared for each part, so that after form_pieces it speaks of this part alone.
    ctx.unlayered_art_strokes = false;
    PlacedPart part;
    // Numbers the parts from 0 in page order; loose units take no number.
    part.index = static_cast<int>(out.parts.size());
    QPDFObjectHandle job = form.getDict().getKey("/QV_Job");
    // The fallback keeps the name's slash, as in "/Fm0".
    part.job = job.isString() ? job.getUTF8Value() : text_of(ops[do_idx[0]].operands[0]);
    // Relies on part_has_explicit_cut being settled above, since that flag decides whether strokes
    // outside every layer are cuts or art.
    part.pieces = form_pieces(scope, frame, rest, form, unit);
    part.placed_box = placed_corners(form, fold_cm(frame, IDENTITY));
    if (ctx.unlayered_art_strokes && explicit_part) unlayered_art = true;
    separate_inner_cuts(part.pieces);
    out.parts.push_back(std::move(part));
  }
  // These lists belong to the context and are not emptied here, so with a context used for several
  // pages they also hold what earlier pages noted.
  for (const std::string& layer : ctx.art_stroke_layers()) out.warnings.push_back(art_stroke_warning(layer));
  for (const std::string& where : ctx.text_in_cut) out.warnings.push_back(pdf::text_in_cut_warning(where));
  // One warning stands for the whole page, however many parts raised it.
  if (unlayered_art) out.warnings.push_back("칼선 레이어·별색의 칼선이 있어 레이어 밖의 선은 그림으로 둠 (완칼·반칼 아님)");
  return out;
}

// Uses a context of its own, with the default budget and no cut names added beforehand. Callers
// who want to share the cache or add names use the other overload.
NestPage parse_nest_page(QPDFObjectHandle page) {
  NestContext ctx;
  return parse_nest_page(page, ctx);
}

}  // namespace quorvane::production::sticker_production
