#include "quorvane_tool/pdf/layer_split.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvane::pdf {

namespace {

bool is_one_of(std::string_view op, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), op) != set.end();
}

bool is_path_construction(std::string_view op) { return is_one_of(op, {"m", "l", "c", "v", "y", "h", "re"}); }
bool is_path_paint(std::string_view op) {
  return is_one_of(op, {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"});
}
bool is_single_state(std::string_view op) {
  return is_one_of(op, {"w", "J", "j", "M", "d", "ri", "i", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts"});
}
// Colour operators that set the colour space (and so the whole colour).
bool sets_fill_space(std::string_view op) { return is_one_of(op, {"cs", "g", "rg", "k"}); }
bool sets_stroke_space(std::string_view op) { return is_one_of(op, {"CS", "G", "RG", "K"}); }
bool sets_fill_components(std::string_view op) { return op == "sc" || op == "scn"; }
bool sets_stroke_components(std::string_view op) { return op == "SC" || op == "SCN"; }
bool is_fill_colour(std::string_view op) { return sets_fill_space(op) || sets_fill_components(op); }
bool is_stroke_colour(std::string_view op) { return sets_stroke_space(op) || sets_stroke_components(op); }

bool draws(const Instruction& ins) {
  const std::string& op = ins.op;
  return ins.is_inline_image() || (is_path_paint(op) && op != "n") ||
         is_one_of(op, {"Do", "sh", "Tj", "TJ", "'", "\""});
}

Instruction bare(std::string op) { return Instruction{{}, std::move(op), std::nullopt}; }

// The graphics state one q level set up, in the order it was set: what a
// piece starting inside it must repeat. A setting drops the earlier one it
// overrides (a line width the last line width, a colour space the colour),
// so a long run of colour changes does not grow it; cm, gs and clipping
// paths are all kept. The order of what is kept stays, so a gs that sets a
// line width still comes after the w it overrides.
struct StateLevel {
  std::vector<Instruction> ops;

  template <class Pred>
  void drop(Pred pred) {
    std::erase_if(ops, [&](const Instruction& i) { return pred(std::string_view(i.op)); });
  }

  void add(const Instruction& ins) {
    const std::string& op = ins.op;
    if (is_single_state(op)) {
      drop([&](std::string_view o) { return o == op; });
    } else if (sets_fill_space(op)) {
      drop(is_fill_colour);
    } else if (sets_fill_components(op)) {
      drop(sets_fill_components);
    } else if (sets_stroke_space(op)) {
      drop(is_stroke_colour);
    } else if (sets_stroke_components(op)) {
      drop(sets_stroke_components);
    }
    ops.push_back(ins);
  }
};

struct StateSnapshot {
  std::vector<StateLevel> levels;
  bool in_text = false;

  // The state as instructions: a q before every inner level, or with `flat`
  // all levels as one run.
  std::vector<Instruction> prefix(bool flat) const {
    std::vector<Instruction> out;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (i > 0 && !flat) out.push_back(bare("q"));
      out.insert(out.end(), levels[i].ops.begin(), levels[i].ops.end());
    }
    if (in_text) out.push_back(bare("BT"));
    return out;
  }
};

// Follows the graphics state over the whole content, inside blocks and out,
// as the page draws it.
class StateTracker {
 public:
  StateTracker() { now_.levels.resize(1); }

  const StateSnapshot& snapshot() const { return now_; }

  void follow(const Instruction& ins) {
    const std::string& op = ins.op;
    std::vector<StateLevel>& levels = now_.levels;
    if (op == "q") {
      levels.emplace_back();
    } else if (op == "Q") {
      if (levels.size() > 1) levels.pop_back();
    } else if (op == "BT") {
      now_.in_text = true;
    } else if (op == "ET") {
      now_.in_text = false;
    } else if (is_path_construction(op)) {
      path_.push_back(ins);
    } else if (op == "W" || op == "W*") {
      clip_ = true;
      path_.push_back(ins);
    } else if (is_path_paint(op)) {
      if (clip_) {
        std::vector<Instruction>& level = levels.back().ops;
        level.insert(level.end(), path_.begin(), path_.end());
        level.push_back(bare("n"));
      }
      path_.clear();
      clip_ = false;
    } else if (is_single_state(op) || is_fill_colour(op) || is_stroke_colour(op) || op == "cm" ||
               op == "gs") {
      levels.back().add(ins);
    }
  }

 private:
  StateSnapshot now_;
  std::vector<Instruction> path_;
  bool clip_ = false;
};

// Drops closers without an opener and closes what is left open, so the
// piece stands as a form's content on its own.
void balance(std::vector<Instruction>& ops) {
  std::vector<Instruction> out;
  out.reserve(ops.size() + 4);
  int q = 0, marked = 0;
  bool text = false;
  for (Instruction& ins : ops) {
    const std::string& op = ins.op;
    if (op == "q") {
      ++q;
    } else if (op == "Q") {
      if (q == 0) continue;
      --q;
    } else if (op == "BMC" || op == "BDC") {
      ++marked;
    } else if (op == "EMC") {
      if (marked == 0) continue;
      --marked;
    } else if (op == "BT") {
      if (text) continue;
      text = true;
    } else if (op == "ET") {
      if (!text) continue;
      text = false;
    }
    out.push_back(std::move(ins));
  }
  if (text) out.push_back(bare("ET"));
  for (; marked > 0; --marked) out.push_back(bare("EMC"));
  for (; q > 0; --q) out.push_back(bare("Q"));
  ops = std::move(out);
}

bool opens_layer(const Instruction& ins, const LayerSplitOptions& options) {
  if (ins.op != "BDC" || ins.operands.size() < 2) return false;
  QPDFObjectHandle tag = ins.operands[0], prop = ins.operands[1];
  return tag.isName() && tag.getName() == "/OC" && (options.any_property_operand || prop.isName());
}

std::string property_text(const Instruction& ins) {
  QPDFObjectHandle prop = ins.operands[1];
  return prop.isName() ? prop.getName() : prop.unparse();
}

// The piece being collected.
struct OpenPiece {
  LayerPiece piece;      // its own instructions so far, without the state before it
  StateSnapshot before;  // the state when it started
  bool draws = false;
  int depth = 0;                      // q levels opened inside it and still open
  bool restored_outer = false;        // a Q restored a state saved before it
  bool draws_after_restore = false;   // and it drew after that
};

}  // namespace

LayerSplit split_by_layer(const std::vector<Instruction>& ops, const LayerSplitOptions& options) {
  LayerSplit split;
  StateTracker state;
  std::optional<OpenPiece> open;
  bool in_block = false;
  int nested = 0;  // marked content opened inside the block

  auto finish = [&] {
    if (!open) return;
    LayerPiece& piece = open->piece;
    if (open->draws || (piece.layered() && options.keep_blank_layers)) {
      const bool flat = piece.layered() && options.flat_layer_prefix && !open->draws_after_restore;
      std::vector<Instruction> all = open->before.prefix(flat);
      all.insert(all.end(), std::make_move_iterator(piece.ops.begin()),
                 std::make_move_iterator(piece.ops.end()));
      balance(all);
      piece.ops = std::move(all);
      split.has_ocg = split.has_ocg || piece.layered();
      split.pieces.push_back(std::move(piece));
    }
    open.reset();
  };
  auto start = [&](std::string prop) {
    open.emplace();
    open->piece.prop_name = std::move(prop);
    open->before = state.snapshot();
  };

  for (const Instruction& ins : ops) {
    if (!in_block && opens_layer(ins, options)) {
      finish();
      in_block = true;
      nested = 0;
      start(property_text(ins));
      continue;
    }
    if (in_block) {
      if (ins.op == "EMC" && nested == 0) {
        finish();
        in_block = false;
        continue;
      }
      if (ins.op == "BMC" || ins.op == "BDC") ++nested;
      if (ins.op == "EMC") --nested;
    } else if (!open) {
      start({});
    }
    if (ins.op == "q") {
      ++open->depth;
    } else if (ins.op == "Q") {
      if (open->depth == 0) {
        open->restored_outer = true;
      } else {
        --open->depth;
      }
    }
    if (draws(ins)) {
      open->draws = true;
      open->draws_after_restore = open->draws_after_restore || open->restored_outer;
    }
    open->piece.ops.push_back(ins);
    state.follow(ins);
  }
  finish();
  return split;
}

}  // namespace quorvane::pdf
