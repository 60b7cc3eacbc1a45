#pragma once
// The laser cut PDF of a keyring sheet, the checks of both production files,
// the cut preview SVG and the finalization driver.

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
#include "quorvane_tool/production/finishing/options.hpp"
#include "quorvane_tool/production/finishing/print_page.hpp"

namespace quorvane::finalize_nest_pdf {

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

// Page count and MediaBox/TrimBox/CropBox per page, and the first
// document's MediaBox origin.
std::vector<std::string> check_same_geometry(QPDF& a, QPDF& b);

// The laser's rules on a cut PDF: RGB ICC only, no output intent, strokes in
// the cut layer, colour and width, no fill in the cut colour. Returns the
// issues and the stroke/fill summary.
std::pair<std::vector<std::string>, Json> check_cut_pdf(QPDF& pdf, const FinalizeOptions& opts);

// The overlay SVG of the cut layer's paths and its {"paths", "box"}; a set
// `run_id` is written on the root element as data-run-id.
std::pair<std::string, Json> cut_preview_svg(const std::filesystem::path& cut_pdf_path, const std::string& run_id);
// Writes the overlay SVG of the cut layer's paths (through a temporary file).
Json write_cut_preview_svg(const std::filesystem::path& cut_pdf_path, const std::filesystem::path& svg_path);

// The name of the run id in the /Info of the finished PDFs.
inline constexpr const char* RUN_ID_KEY = "/QuorvaneRunId";

// What a finishing run needs before it builds anything: the CMYK output
// profile (required; its bytes), the sRGB profile (its path) and layer names
// that can be output. Fails with the first reason found; with `name_keys`
// its message starts with the request's key ("outputProfile: ...").
struct UsableSettings {
  std::string output_profile;
  std::string srgb_path;
};
UsableSettings check_usable_settings(const FinalizeOptions& opts, bool name_keys = false);

// The finalization: print PDF, laser cut PDF and preview, checked. Every file
// is written under a temporary name, flushed to disk, and renamed over its
// target only when the whole run succeeded, so a failure (a full disk
// included) leaves earlier outputs whole; an old preview this run does not
// replace is removed. One new run id is written into each file (RUN_ID_KEY
// in the PDFs' /Info, data-run-id on the preview) and answered as "run_id",
// for the summary the caller writes last. Returns the finalize report.
// With `defer_commit` nothing is renamed yet: the report's "commit_token"
// names the staged set, which the caller renames with commit_finished_set
// once its own part of the run (the summary) is written, or drops with
// discard_finished_set; the targets stay as they were until then.
Json save_qv_outputs(QPDF& pdf, QPDFObjectHandle page, const FinalizeOptions& opts,
                     const std::filesystem::path& print_path, const std::filesystem::path& cut_path,
                     const std::string& title = "Quorvane nesting", bool defer_commit = false);

// Renames a deferred set over its targets (print, cut, preview; an older
// preview is removed when the run made none). ValueError for a token that
// names no waiting set.
void commit_finished_set(const std::string& token);
// Drops a deferred set: its temporaries are removed, the targets untouched.
void discard_finished_set(const std::string& token);

// Removes nested_cut.pdf, the cut preview and nested.layers.json beside
// `out_pdf_path` when present: a plain sheet must not sit beside finishing
// outputs of an earlier run. Returns the names removed.
std::vector<std::string> remove_finishing_outputs(const std::filesystem::path& out_pdf_path);

}  // namespace quorvane::finalize_nest_pdf
