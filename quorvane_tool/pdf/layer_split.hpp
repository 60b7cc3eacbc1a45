#pragma once
// A page's content cut by layer: every layer block (/OC /name BDC ... EMC)
// becomes a piece of its own, and so does every stretch of drawing outside
// the blocks, in content order.
//
// Each piece starts from the graphics state the content set up before it
// (the open q levels' transformations, clips, colours, line and text state,
// and BT when it starts inside a text object) and is balanced for q/Q, BT/ET
// and marked content, so it draws on its own what it drew on the page.
// Marked content nested inside a block (also another /OC) stays inside it:
// only the block's own EMC ends it. A block still open at the end of the
// content keeps its drawing. Stretches outside the blocks that draw nothing
// are left out.

#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/pdf/content_parser.hpp"

namespace quorvane::pdf {

// One piece: a layer block (`prop_name` its property operand, a name with
// its slash) or, with an empty `prop_name`, drawing outside the blocks.
struct LayerPiece {
  std::string prop_name;
  std::vector<Instruction> ops;  // the state before it first; balanced
  bool layered() const { return !prop_name.empty(); }
};

struct LayerSplit {
  std::vector<LayerPiece> pieces;  // content order
  bool has_ocg = false;            // at least one layer piece
};

// The rules the callers differ on.
struct LayerSplitOptions {
  // A layer block that draws nothing still gives a piece (so the page still
  // counts as layered); otherwise it is left out like an empty stretch.
  bool keep_blank_layers = false;
  // A layer block that never draws after restoring a state saved before it
  // repeats the outer state as one flat run (no q per level, and the
  // restores it then no longer needs are dropped); otherwise, and always
  // without this option, every open level gets its own q.
  bool flat_layer_prefix = false;
  // A BDC tagged /OC opens a layer whatever its property operand (an inline
  // dictionary's text becomes the piece's `prop_name`); otherwise only a
  // name does, and any other /OC BDC is ordinary marked content.
  bool any_property_operand = false;
};

LayerSplit split_by_layer(const std::vector<Instruction>& ops, const LayerSplitOptions& options = {});

}  // namespace quorvane::pdf
