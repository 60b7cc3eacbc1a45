#pragma once
// The cut pieces of a part told apart (die and kiss cuts), and the warnings and
// log line of the production.

#include <string>
#include <vector>

#include "quorvane_tool/production/sticker_production/nest_page.hpp"

namespace quorvane::production::sticker_production {

// Closed paths of a cut piece that lie inside another closed path of the
// same piece, and open paths beside closed ones, become cut pieces of their
// own (right after it), so that a die line and the kiss lines or
// perforations drawn with it in one piece are told apart.
void separate_inner_cuts(std::vector<Piece>& pieces);

struct CutChoice {
  const Piece* die = nullptr;
  std::vector<const Piece*> kiss;
};
// Among the cut pieces with a closed path, the one with the largest area
// (the first of equal ones) is the die cut; every other cut piece is a kiss
// cut, in piece order. An open line is never the die.
CutChoice classify_cuts(const PlacedPart& part);

// The warning for strokes that stayed artwork in a layer that is no cut layer.
std::string art_stroke_warning(const std::string& layer);

// Writes "[sticker_production_pdf]" and the texts, blank-separated, on standard error.
void log_production(const std::vector<std::string>& texts);

}  // namespace quorvane::production::sticker_production
