#pragma once
// The checks of a finished cut PDF: the same geometry as the print PDF, and the\nlaser's rules.

#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/production/finishing/options.hpp"

namespace quorvane::production::finishing {

// Page count and MediaBox/TrimBox/CropBox per page, and the first
// document's MediaBox origin.
std::vector<std::string> check_same_geometry(QPDF& a, QPDF& b);

// The laser's rules on a cut PDF: RGB ICC only, no output intent, strokes in
// the cut layer, colour and width, no fill in the cut colour. Returns the
// issues and the stroke/fill summary.
std::pair<std::vector<std::string>, Json> check_cut_pdf(QPDF& pdf, const FinalizeOptions& opts);

}  // namespace quorvane::production::finishing
