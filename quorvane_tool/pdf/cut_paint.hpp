#pragma once
// What the cut rule (core/cut_layer.hpp) needs to know of a content stream:
// the spot colours it strokes and fills with, the layers it draws in (a
// group the program marked as a cut layer, or one named as one), and the
// cut lines a page would still print.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/interruptible.hpp"
#include "quorvane_tool/geometry/point.hpp"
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

// Text shows (Tj, TJ, ', "). Text is never a cut, whatever layer or colour
// it is drawn in: it stays print, and the steps say so in a warning.
bool is_text_show(const std::string& op);
// The warning for text drawn in a cut layer or cut colour, kept as print.
std::string text_in_cut_warning(const std::string& where);

// Whether `owner` (a page or a form) shows text in the layer `group`: inside
// marked content whose optional content names it, or in a form whose /OC
// does, at any depth. For a step that recolours a layer: its text stays as
// it is, and the step warns (text_in_cut_warning).
bool shows_text_in_layer(QPDFObjectHandle owner, QPDFObjectHandle group);

// Operator visits a walk over a page's forms may spend before it gives up:
// forms that draw each other many times over would otherwise keep it busy
// for good. The budget also looks at the console interrupt.
inline constexpr std::size_t kCutWalkBudget = std::size_t{20'000'000};
inline constexpr const char* kCutWalkBudgetMessage =
    "칼선 탐색 작업 한도 초과 — 폼 중첩이 너무 깊거나 폼을 너무 여러 번 그림";
WorkBudget cut_walk_budget(std::size_t limit = kCutWalkBudget);

// The operators a walk that follows every form at each of its Do would
// visit in `owner` (a page or a form), up to `max_depth` forms deep,
// counted once per form and depth; saturates at `cap`.
std::size_t drawn_operator_count(QPDFObjectHandle owner, int max_depth, std::size_t cap);

// The layer a path is drawn in, as the cut rule sees it.
struct CutLayer {
  std::string name;
  bool cut = false;
};
// The cut layer of an optional-content value (a group or a membership
// dictionary): its first cut group, else its first group; none when it
// names no group.
std::optional<CutLayer> cut_layer_of(QPDFObjectHandle oc, const CutNames& names);
// The optional-content value a BDC names (inline, or in `resources`
// /Properties); null for other marked content.
QPDFObjectHandle oc_of_marked_content(const Instruction& ins, QPDFObjectHandle resources);

// The cut lines `owner` (a page or a form) draws: each layer or spot colour
// in which a path is painted as a cut (explicit_cut), once, in first-met
// order, as a text naming it. Forms are followed with the state of their Do,
// each form once per state it is drawn in. ValueError(kCutWalkBudgetMessage)
// past the budget.
std::vector<std::string> printed_cuts(QPDFObjectHandle owner, const CutNames& names);
std::vector<std::string> printed_cuts(QPDFObjectHandle owner, const CutNames& names, WorkBudget& budget);

// The geometry of the cut lines a page draws: each painted cut path (the
// cut rule of core/cut_layer.hpp: in a cut layer or a cut spot colour, or,
// for a page with no explicit cut at all, its stroke-only paths outside
// every layer) as polylines in the page's user space, curves flattened.
// Forms are followed through their /Matrix, the graphics state through q, Q
// and cm.
struct CutOutlines {
  // One polyline per subpath; a closed subpath repeats its first point.
  std::vector<std::vector<geometry::Point>> lines;
  // The lines are the fallback's (the page has no explicit cut).
  bool fallback = false;
};

// `owner` is a page dictionary or a form stream. Curves are flattened within
// `flatness` user-space units. Throws ContentSyntaxError for content that
// does not parse.
CutOutlines cut_outlines(QPDFObjectHandle owner, const CutNames& names, double flatness = 0.02);

}  // namespace quorvane::pdf
