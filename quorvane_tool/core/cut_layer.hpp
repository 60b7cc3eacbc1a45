#pragma once
// Cut lines and art: the names of cut layers and cut spot colours, and the
// rule that tells, for one painted path, whether it is a cut. One rule for
// the sticker production sheet, the board sheet's production and the keyring
// finishing, which walk their PDFs themselves (pdf/cut_paint.hpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/vocabulary.hpp"

namespace quorvane {

// Names a layer or a spot colour carries when it holds cut lines: the
// program's own (sticker PDF, resized sticker, finished sheet, spot-colour
// rewrite) and those of the shops' design tools.
inline constexpr std::string_view kKnownCutNames[] = {
    kDieCutSpot, kKissCutSpot, kDieCutLayer, kKissCutLayer, kCutLayerName, "Cut",
    "DieCut",    "Die Cut",    "Thru-cut",   "재단선",      "커팅"};

// A layer or colourant name as names are compared: blanks around it
// removed, letter case ignored (Unicode).
std::string folded_name(std::string_view name);
bool same_layer_name(std::string_view a, std::string_view b);

// A set of cut names, compared folded. Starts with kKnownCutNames.
class CutNames {
 public:
  CutNames();
  // Adds a name; a blank one is ignored.
  void add(std::string_view name);
  bool contains(std::string_view name) const;

 private:
  std::vector<std::string> folded_;
};

// What one painted path is drawn in and how.
struct PaintFacts {
  bool strokes = false;      // S, s, B, B*, b, b*
  bool fills = false;        // f, F, f*, B, B*, b, b*
  bool cut_layer = false;    // drawn inside a cut layer
  bool in_layer = false;     // drawn inside any layer
  std::optional<std::string> stroke_spot;  // colourant of the stroking colour space
  std::optional<std::string> fill_spot;
};

// The explicit cut in a painted path: everything drawn in a cut layer is
// cut (never printed), and so is what is painted in a cut spot colour,
// wherever it is drawn.
struct CutVerdict {
  bool stroke_cut = false;  // its stroke is a cut line
  bool fill_cut = false;    // its fill belongs to the cut (not printed)
  bool is_cut() const { return stroke_cut || fill_cut; }
  // What stays art of the path.
  bool keeps_fill(const PaintFacts& f) const { return f.fills && !fill_cut; }
  bool keeps_stroke(const PaintFacts& f) const { return f.strokes && !stroke_cut; }
};
CutVerdict explicit_cut(const CutNames& names, const PaintFacts& facts);

// A file that carries no explicit cut at all: its stroke-only paths outside
// every layer are its cut lines. A file with an explicit cut keeps all its
// other strokes as art.
bool fallback_cut(const PaintFacts& facts);

}  // namespace quorvane
