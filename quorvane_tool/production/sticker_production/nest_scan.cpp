// The nest page's scanner (the pieces of a content stream, its cut paths)
// and its explosion of forms into pieces.
#include "quorvane_tool/production/sticker_production/nest_scan.hpp"

#include "quorvane_tool/production/sticker_production/nest_cuts.hpp"
#include "quorvane_tool/production/sticker_production/nest_page.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <string_view>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/cut_split.hpp"
#include "quorvane_tool/production/sticker_production/nest_page_detail.hpp"

namespace quorvane::production::sticker_production {

using namespace nest_detail;

// ---------------------------------------------------------------- scanner

void PieceScan::run(const Ops& ops, QPDFObjectHandle resources, const Matrix& ctm_in, int depth,
                    const LineState& initial, const std::optional<std::string>& layer) {
  // The + 1 keeps the amount above zero for an empty stream, and since run calls itself for each
  // form it follows, nested content is charged as well.
  ctx_.spend(ops.size() + 1);
  // Starts with the layer in effect where the operators are drawn, so a form's content inherits
  // the layer of its Do until a block of its own changes it.
  LayerStack layers(layer);
  QPDFObjectHandle xobjs = xobjects_of(resources);
  Matrix ctm = ctm_in;
  LineState gs = initial;
  std::vector<std::pair<Matrix, LineState>> stack;
  // Holds the operands as written, in user space. They become page coordinates in emit, with the
  // matrix in force at the painting operator.
  StepList cur;
  // Marked content the document hides: what is drawn inside is no piece's.
  std::vector<bool> hiding;
  for (std::size_t at = 0; at < ops.size(); ++at) {
    const pdf::Instruction& ins = ops[at];
    const std::string& o = ins.op;
    const auto& args = ins.operands;
    // One entry stands for each open marked-content block, and a block inside a hidden one is
    // hidden too. A plain BMC inside a hidden BDC gives true, true, so the inner EMC still leaves
    // true on top.
    const bool hidden_here = !hiding.empty() && hiding.back();
    if (o == "BDC" || o == "BMC" || o == "EMC") {
      layers.step(ctx_, ins, resources);
      if (o == "EMC") {
        if (!hiding.empty()) hiding.pop_back();
      } else {
        hiding.push_back(hidden_here || ctx_.hidden(oc_of_bdc(ins, resources)));
      }
    } else if (hidden_here && (is_paint(o) || kTextShow.count(o) || o == "sh" || o == "Do" ||
                               o == pdf::kInlineImageOperator || o == "BI")) {
      // Only drawing operators end up here. Matrix, colour and line operators inside hidden
      // content are still followed below, since they can outlast the block. The path is dropped so
      // that its steps do not run into the next visible one; n paints nothing and therefore does
      // not count as hidden drawing.
      if (o != "n") hidden_drawing = true;
      cur.clear();
    } else if (gs.colours.step(ins, resources)) {
      // the colour decides whether a path is a cut
    } else if (o == "q") {
      // The colours are part of LineState, so q and Q restore them along with the matrix and line
      // settings. The stack belongs to this call: a surplus Q inside a form cannot pop the state
      // of its caller.
      stack.emplace_back(ctm, gs);
    } else if (o == "Q") {
      if (!stack.empty()) {
        std::tie(ctm, gs) = stack.back();
        stack.pop_back();
      }
    } else if (o == "cm") {
      // The new matrix applies before the current one. With a current scale of 2, a cm that moves
      // by 10 takes x = 1 to 11 and then to 22.
      if (args.size() == 6) ctm = matrix_of(args).then(ctm);
    } else if (o == "w") {
      if (!args.empty()) gs.w = real_of(args[0]);
    } else if (o == "J" || o == "j" || o == "M") {
      if (!args.empty()) (o == "J" ? gs.J : o == "j" ? gs.j : gs.M) = real_of(args[0]);
    } else if (o == "d") {
      if (args.size() == 2) {
        QPDFObjectHandle lengths = args[0];
        if (!lengths.isArray()) throw TypeError("dash array expected: " + lengths.unparse());
        Dash d;
        for (auto& e : lengths.getArrayAsVector()) d.lengths.push_back(real_of(e));
        d.phase = real_of(args[1]);
        gs.d = d;
      }
    } else if (kPathConstruct.count(o) && probe) {
      // A probe needs only to know that the path is not empty, so the operands are neither read
      // nor checked.
      cur.emplace_back(o, std::vector<double>{});
    } else if (kPathConstruct.count(o)) {
      std::vector<double> nums;
      nums.reserve(args.size());
      for (auto& a : args) nums.push_back(real_of(a));
      cur.emplace_back(o, std::move(nums));
    } else if (o == "W" || o == "W*") {
      // the clip path stays until its painting operator ends it
    } else if (is_paint(o)) {
      paint(o, at, depth, ctm, gs, layers.current(), cur);
      cur.clear();
    } else if (kTextShow.count(o) || o == "sh" || o == pdf::kInlineImageOperator || o == "BI") {
      // These operators count as art whatever their colour. Text in a cut layer or cut spot is
      // noted as well but never becomes a cut path; the layer is tested first, so one operator
      // gives at most one note.
      art = true;
      if (kTextShow.count(o) && !probe) {
        const std::optional<std::string>& l = layers.current();
        const std::optional<std::string>& spot = gs.colours.fill_spot;
        if (l && ctx_.is_cut_layer(*l)) ctx_.note_text_in_cut(pdf::cut_layer_text(*l));
        else if (spot && ctx_.cut_names().contains(*spot)) ctx_.note_text_in_cut(pdf::cut_spot_text(*spot));
      }
    } else if (o == "Do") {
      if (args.empty() || !present(xobjs)) continue;
      QPDFObjectHandle xname = args[0];
      if (!xname.isName()) continue;
      auto x = xobjs.getKey(xname.getName());
      if (!x.isStream()) continue;
      auto subtype = x.getDict().getKey("/Subtype");
      const std::string st = subtype.isName() ? subtype.getName() : "";
      if (st == "/Image") {
        art = true;
      } else if (st == "/Form" && ctx_.hidden(x.getDict().getKey("/OC"))) {
        hidden_drawing = true;
      } else if (st == "/Form" && depth < 12) {
        // entered_ holds the chain of forms being followed, not all forms seen. A form drawn twice
        // in a row is followed twice, while one that reaches itself is skipped.
        const QPDFObjGen id = x.getObjGen();
        if (std::find(entered_.begin(), entered_.end(), id) != entered_.end()) continue;  // it draws itself
        entered_.push_back(id);
        auto form_ops = ctx_.ops(x);
        // The form's own matrix applies before the placement's. The graphics state goes in as the
        // starting value, so changes made inside the form do not come back to this level.
        run(*form_ops, own_resources_or(x, resources),
            matrix_of(x.getDict().getKey("/Matrix")).then(ctm), depth + 1, gs,
            form_layer(ctx_, x, layers.current()));
        entered_.pop_back();
      }
    }
  }
}

// Sorts one finished path as explicit cut, stroke-only cut or art, and sets the flags explode
// reads. Only the two kinds of cut reach the end, where the path is kept.
void PieceScan::paint(const std::string& o, std::size_t at, int depth, const Matrix& ctm, const LineState& gs,
                      const std::optional<std::string>& layer, StepList& cur) {
  if (o == "n") return;
  PaintFacts facts;
  // Testing the first letter is enough because run passes painting operators only, so BT or BDC
  // cannot get here.
  facts.strokes = kStrokeOnly.count(o) || o.starts_with("B") || o.starts_with("b");  // S s B B* b b*
  facts.fills = kFillPaint.count(o) > 0;
  facts.in_layer = layer.has_value();
  facts.cut_layer = layer && ctx_.is_cut_layer(*layer);
  facts.stroke_spot = gs.colours.stroke_spot;
  facts.fill_spot = gs.colours.fill_spot;
  if (cur.empty()) {  // nothing to cut; a fill still counts as painting
    if (facts.fills) art = true;
    return;
  }
  const CutVerdict v = quorvane::explicit_cut(ctx_.cut_names(), facts);
  // A probe stops before paths, rewrites and layers are recorded; explicit_cut is the answer to
  // read from it.
  if (probe) {
    explicit_cut = explicit_cut || v.is_cut();
    return;
  }
  const bool closing = o == "s" || o == "b" || o == "b*";
  std::string rest;  // what the art part of the path is painted with
  if (v.is_cut()) {
    explicit_cut = true;
    const bool fill = v.keeps_fill(facts), line = v.keeps_stroke(facts);
    const std::string even_odd = o.ends_with("*") ? "*" : "";
    // Names the operator that paints only what is not cut. If only the fill stays, B* becomes f*;
    // if only the line stays, b becomes s, which still closes the path; if neither stays, n ends
    // the path unpainted.
    rest = fill && line ? o : fill ? "f" + even_odd : line ? (closing ? "s" : "S") : "n";
    if (fill || line) art = true;
  } else if (facts.strokes && !facts.fills && !ctx_.part_has_explicit_cut && fallback_cut(facts)) {
    rest = "n";
  } else {
    art = true;
    // Strokes that stay art are remembered by layer, each layer once, for explode to pass on.
    // Strokes outside every layer have no name to list and set a flag in the context directly.
    if (facts.strokes && !facts.fills) {
      if (layer) {
        if (std::find(art_layers.begin(), art_layers.end(), *layer) == art_layers.end()) art_layers.push_back(*layer);
      } else {
        ctx_.unlayered_art_strokes = true;
      }
    }
    return;
  }
  stroke = true;
  // A fill closes its path: a fill cut is cut round its whole outline.
  paths.push_back(emit(cur, ctm, gs, closing || (v.fill_cut && !v.stroke_cut)));
  paths.back().layer = layer;
  paths.back().explicit_cut = v.is_cut();
  // The index at counts within the list of the current run call, so it fits the caller's operators
  // only at depth 0. A cut inside a form is merely counted, which tells explode that rewriting
  // cannot remove it.
  if (depth == 0) rewrites.push_back({at, rest, v.is_cut()});
  else ++nested_cuts;
}

// Must get the same list the scan ran over, because the rewrites refer to it by index. Only the
// operator name changes: the path before it stays, and a pending W still takes effect at an n.
Ops without_cuts(const Ops& ops, const PieceScan& scan, bool explicit_only) {
  Ops out = ops;
  for (const PieceScan::Rewrite& r : scan.rewrites) {
    if (r.at < out.size() && (r.explicit_cut || !explicit_only)) out[r.at].op = r.op;
  }
  return out;
}

// Writes the path in page coordinates, so it can be drawn without the matrix it came from. The
// points kept beside the text include the control points of curves.
CutPath PieceScan::emit(const StepList& cur, const Matrix& ctm, const LineState& gs, bool closing) {
  CutPath p;
  auto point_text = [](const geometry::Point& q) { return fmt4(q.x) + " " + fmt4(q.y); };
  for (const auto& [name, v] : cur) {
    if (name == "re") {
      if (v.size() != 4) throw ValueError("re needs 4 operands, got " + std::to_string(v.size()));
      const double x = v[0], y = v[1], w = v[2], h = v[3];
      // A rectangle is written as four corners because a rotated or skewed one can no longer be
      // expressed as re. Under a scale of 2, 0 0 10 5 re gives the corners (0, 0), (20, 0), (20,
      // 10) and (0, 10), then h.
      const geometry::Point corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
      for (int k = 0; k < 4; ++k) {
        auto q = geometry::apply(ctm, corners[k]);
        p.ops.push_back(point_text(q) + (k == 0 ? " m" : " l"));
        p.points.push_back(q);
      }
      p.ops.push_back("h");
    } else if (name == "h") {
      p.ops.push_back("h");
    } else {
      if (v.size() % 2 != 0) throw ValueError(name + " operands are no x-y pairs");
      std::string line;
      for (std::size_t k = 0; k + 1 < v.size(); k += 2) {
        auto q = geometry::apply(ctm, geometry::Point{v[k], v[k + 1]});
        if (!line.empty()) line += ' ';
        line += point_text(q);
        p.points.push_back(q);
      }
      p.ops.push_back(line.empty() ? name : line + " " + name);
    }
  }
  // A path that already ends in h, as every rectangle does, gets no second one.
  if (closing && !p.ops.empty() && p.ops.back() != "h") p.ops.push_back("h");
  // Width and dash are lengths and scale with the matrix: w = 0.5 at a scale of 2 gives 1. The
  // miter limit M is a ratio and the cap and join are codes, so they stay as they are.
  const double scale = matrix_scale(ctm);
  p.width_pt = gs.w * scale;
  p.J = gs.J;
  p.j = gs.j;
  p.M = gs.M;
  if (gs.d) {
    Dash d;
    for (double len : gs.d->lengths) d.lengths.push_back(len * scale);
    d.phase = gs.d->phase * scale;
    p.dash = d;
  }
  return p;
}

// ---------------------------------------------------------------- explosion

double bbox_area(const std::vector<CutPath>& paths) {
  double minx = std::numeric_limits<double>::infinity(), miny = minx;
  double maxx = -minx, maxy = -minx;
  bool any = false;
  for (const auto& p : paths)
    for (const auto& q : p.points) {
      any = true;
      minx = std::min(minx, q.x);
      maxx = std::max(maxx, q.x);
      miny = std::min(miny, q.y);
      maxy = std::max(maxy, q.y);
    }
  // Without points the infinities never enter the result. The points (0, 0) and (20, 10) give 200,
  // a single level line gives 0, and control points can make the box larger than the curve.
  return any ? (maxx - minx) * (maxy - miny) : 0.0;
}

// Scans each unit of the content with the state-setting units before it and turns it into pieces.
// A unit mixing art and cuts is first taken apart through its single form, then through its outer
// wrapper, and last by rewriting its painting operators.
std::vector<Piece> explode(NestContext& ctx, const Ops& ops, QPDFObjectHandle resources, const Matrix& form_matrix,
                           QPDFObjectHandle bbox, const Matrix& ctm, QPDFObjectHandle src, int depth,
                           const std::optional<std::string>& layer) {
  std::vector<Piece> pieces;
  Ops prefix;
  const DrawScope scope{ctx, resources, form_matrix, bbox, ctm, src, depth, layer};
  const QPDFObjectHandle xobjs = xobjects_of(resources);
  const Matrix inner_ctm = form_matrix.then(ctm);
  for (const Unit& unit : split_units(ops)) {
    const auto [start, end] = unit;
    // The scan's indices count from the start of the prefix, not of the unit, so rewrites fit this
    // list only.
    Ops scanned = concat(prefix, ops, start, end);
    PieceScan scan(ctx);
    scan.run(scanned, resources, inner_ctm, 0, {}, layer);
    if (!scan.art && !scan.stroke) {
      if (scan.hidden_drawing) continue;  // drawn where the document hides it: no piece
      // A unit that draws nothing may set state for what follows, so it is put before every later
      // unit. With a unit 1 w followed by two stroked paths, both paths are scanned with 1 w in
      // front. Marked-content operators are left out so that the replay opens no blocks.
      for (std::size_t i = start; i < end; ++i)
        if (ops[i].op != "BDC" && ops[i].op != "BMC" && ops[i].op != "EMC") prefix.push_back(ops[i]);
      continue;
    }
    for (const std::string& l : scan.art_layers) ctx.note_art_strokes(l);
    const bool art = scan.art;
    const bool cut_strokes = scan.stroke;
    bool split = false;  // art and cut lines of one unit drawn apart
    if (art && cut_strokes && depth < 6) {
      std::vector<std::size_t> do_idx;
      for (std::size_t i = start; i < end; ++i)
        if (ops[i].op == "Do") do_idx.push_back(i);
      QPDFObjectHandle form;
      if (do_idx.size() == 1) {
        if (ops[do_idx[0]].operands.empty()) throw ValueError("Do without operand");
        form = form_named(xobjs, ops[do_idx[0]].operands[0]);
      }
      if (form.isStream() && !ctx.taking_apart(form)) {
        Ops frame = concat(prefix, ops, start, do_idx[0]);
        Ops rest = concat(prefix, ops, start, end);
        // The position counts past the prefix: with 3 prefix operators, a unit starting at 10 and
        // the Do at 14, entry 7 is removed.
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(prefix.size() + (do_idx[0] - start)));
        for (auto& p : form_pieces(scope, frame, rest, form, unit)) pieces.push_back(std::move(p));
        continue;
      }
      const std::string& first = ops[start].op;
      const std::string& last = ops[end - 1].op;
      if (end - start >= 2 && (first == "q" || first == "BDC" || first == "BMC") && (last == "Q" || last == "EMC")) {
        Ops inner = concat(prefix, ops, start + 1, end - 1);
        Ops opening(ops.begin() + static_cast<std::ptrdiff_t>(start), ops.begin() + static_cast<std::ptrdiff_t>(start + 1));
        // The inner list is assembled here and is no stream of the document, so the source is
        // null. The wrapper's first operator alone decides the layer its content is drawn in.
        auto sub = explode(ctx, inner, resources, form_matrix, bbox, ctm, QPDFObjectHandle::newNull(), depth + 1,
                           layer_after(ctx, opening, resources, layer));
        // A single piece means that peeling separated nothing, so the result is dropped and the
        // whole unit is handled below.
        if (sub.size() > 1) {
          for (auto& p : sub) pieces.push_back(std::move(p));
          continue;
        }
      }
      // The cut lines drawn by this unit itself are taken out of its art.
      split = scan.nested_cuts == 0;
      if (!split)
        log_production({"그림과 선이 섞인 조각을 더 나누지 못함 — 이미지로 처리 (연산 " + std::to_string(end - start) + "개)"});
    } else if (art && cut_strokes) {
      split = scan.nested_cuts == 0;
    }
    Piece piece;
    // The rewrites go in before strip_oc, while their indices still match the scanned list.
    piece.ops = strip_oc(split ? without_cuts(scanned, scan) : scanned);
    // What stays print names no cut colour (text written in one); a piece
    // that still draws a cut keeps it for the print layers' check.
    if (split || !scan.explicit_cut) piece.ops = pdf::grey_cut_spots(piece.ops, resources, ctx.cut_names());
    piece.resources = resources;
    piece.form_matrix = form_matrix;
    piece.bbox = bbox;
    piece.ctm = ctm;
    piece.src = src;
    piece.src_range = unit;
    if (split) {
      Piece cut = piece;
      cut.ops = strip_oc(scanned);
      cut.kind = "cut";
      // The area has to be taken before the paths are moved out of the scan.
      cut.area = bbox_area(scan.paths);
      cut.cut_paths = std::move(scan.paths);
      pieces.push_back(std::move(piece));
      pieces.push_back(std::move(cut));
      continue;
    }
    // Reached with an explicit cut only when the unit could not be split, so the piece stays
    // artwork with the cut still in it.
    if (art && cut_strokes && scan.explicit_cut) ctx.cut_left_in_art = true;
    if (!art && cut_strokes) {
      piece.kind = "cut";
      piece.area = bbox_area(scan.paths);
      piece.cut_paths = std::move(scan.paths);
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace quorvane::production::sticker_production
