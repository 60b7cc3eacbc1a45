#pragma once
// The production page: the nest page rebuilt into up to four layers (artwork,
// kiss cut, die cut, register marks), each one optional-content group drawn
// as exactly one top-level form, the cut lines redrawn in their layer's
// colour; the options that drive it and the check of the cut names.

#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/pdf/colour.hpp"
#include "quorvane_tool/production/sticker_production/cut_content.hpp"
#include "quorvane_tool/production/sticker_production/nest_cuts.hpp"
#include "quorvane_tool/production/sticker_production/nest_page.hpp"
#include "quorvane_tool/production/sticker_production/nest_scan.hpp"
#include "quorvane_tool/production/sticker_production/production_forms.hpp"
#include "quorvane_tool/production/sticker_production/production_options.hpp"

namespace quorvane::production::sticker_production {

inline constexpr pdf::Cmyk DIE_CMYK{1.0, 0.0, 0.0, 0.0};
inline constexpr pdf::Cmyk KISS_CMYK{0.0, 1.0, 0.0, 0.0};

// Rebuilds the first page of `pdf` in place and returns the report's first
// six entries (parts, layers_bottom_to_top, counts, per_part, warnings,
// kiss_dropped). Nothing changes before the names have passed their check.
Json build_production_page(QPDF& pdf, const ProductionOptions& opts, NestContext& ctx);

}  // namespace quorvane::production::sticker_production
