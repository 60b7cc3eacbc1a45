#pragma once
// What the cut rule (core/cut_layer.hpp) needs to know of a content stream:
// the spot colours it strokes and fills with, the layers it draws in (a
// group the program marked as a cut layer, or one named as one), and the
// cut lines a page would still print.

#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"

namespace quorvane::pdf {

// The key the program writes into the groups of its own cut layers, so that
// they are read back as cut layers whatever they are named.
inline constexpr const char* kCutLayerKey = "/QV_CutLayer";
void mark_cut_layer(QPDFObjectHandle group);
bool is_marked_cut_layer(QPDFObjectHandle group);

// A group (or an optional-content value over groups) that is a cut layer:
// marked, or named as one of `names`.
bool is_cut_group(QPDFObjectHandle group, const CutNames& names);

// The colourant of a colour space: a Separation's, or a DeviceN's single
// one; none for every other space. `space` is a colour-space operand (a
// name, looked up in `resources` /ColorSpace) or a colour-space array.
std::optional<std::string> spot_colourant(QPDFObjectHandle space, QPDFObjectHandle resources);

// The spot colours in force for stroking and filling. q and Q save and
// restore it with the rest of the graphics state (the caller's stack).
struct PaintColours {
  std::optional<std::string> stroke_spot;
  std::optional<std::string> fill_spot;
  // Follows a colour operator (CS, cs, K, k, RG, rg, G, g); false for any other.
  bool step(const Instruction& ins, QPDFObjectHandle resources);
};

// The cut lines `owner` (a page or a form) draws: each layer or spot colour
// in which a path is painted as a cut (explicit_cut), once, in first-met
// order, as a text naming it. Forms are followed with the state of their Do.
std::vector<std::string> printed_cuts(QPDFObjectHandle owner, const CutNames& names);

}  // namespace quorvane::pdf
