#pragma once
// The laser cut PDF of a keyring sheet and the checks of both production
// files (the cut preview is cut_preview.hpp, the finalization driver.hpp).

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "quorvane_tool/core/interruptible.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/production/finishing/cut_pdf_checks.hpp"
#include "quorvane_tool/production/finishing/options.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"
#include "quorvane_tool/production/finishing/print_page_build.hpp"

namespace quorvane::production::finishing {

struct CutPath {
  std::vector<std::string> ops;  // construction fragments in page coordinates
  bool close = false;
  bool stroked = false;
  double width_pt = 1.0;
};

using SkipCounts = Json;  // {"inline_image": n, "text": n, "shading": n, "image": n}, keys as met

// Parsed content of the forms met so far, by object: a cut form placed three
// hundred times is parsed once.
using ParsedForms = std::map<QPDFObjGen, std::vector<pdf::Instruction>>;

// Collects the painted paths of a cut form in page coordinates. Nested forms
// inherit the line width in force at their Do, as PDF draws them; eight
// levels below the first form at most. Every operator visited is charged to
// `budget` (pdf::cut_walk_budget when none is given), so forms that draw
// each other many times over fail with its message instead of running on.
void collect_cut_paths(QPDFObjectHandle form, const Matrix& ctm, std::vector<CutPath>& sink, SkipCounts& skipped,
                       int depth = 0, double width = 1.0, ParsedForms* parsed = nullptr,
                       WorkBudget* budget = nullptr);

// The RGB-only laser cut PDF with the cut paths and, where allowed, the
// register marks. Returns the unsaved document and its summary.
std::pair<std::shared_ptr<QPDF>, Json> build_cut_pdf(const std::vector<CutItem>& cut_items,
                                                    const std::optional<std::string>& marks,
                                                    const std::vector<double>& media_box,
                                                    const std::vector<double>& trim_box, const FinalizeOptions& opts);

}  // namespace quorvane::production::finishing
