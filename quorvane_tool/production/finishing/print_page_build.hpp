#pragma once
// The print page rebuilt into the output layers.

#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/production/finishing/options.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"

namespace quorvane::production::finishing {

using CutItem = std::pair<Matrix, QPDFObjectHandle>;

// Rebuilds `page` into the output layers. Returns the first entries of the
// finalize report ("assign", "white_under", "display_order", "cut_parts")
// and the cut items (matrix, form) taken off the page.
std::pair<Json, std::vector<CutItem>> build_print_page(QPDF& doc, QPDFObjectHandle page, const PlacedPage& placed,
                                                      const FinalizeOptions& opts);

}  // namespace quorvane::production::finishing
