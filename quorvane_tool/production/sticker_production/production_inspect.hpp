#pragma once
// The report of a saved production file.

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::production::sticker_production {

// What the saved file holds: layer order, per-layer strokes and colours,
// what is drawn outside the layers, Separation definitions, /ON and /OFF.
Json inspect_production(QPDF& pdf);

}  // namespace quorvane::production::sticker_production
