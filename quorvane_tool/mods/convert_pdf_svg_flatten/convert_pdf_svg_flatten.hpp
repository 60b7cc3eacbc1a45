#pragma once
// Curve flattening to nesting polygons: the conversion type
// `convert_pdf_svg_flatten`.
//
// Scans queued/<job>/derived/svg/ of a hot folder for cut-line SVGs without
// an up-to-date flattened twin, flattens each on a pool of worker threads
// into <stem>_flattened.svg beside it, and prints progress lines, one PYMSG
// line per flattened file (in completion order) and a summary on standard
// output. Stack traces go to standard error.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/svg_rewrite.hpp"

namespace quorvane::convert_pdf_svg_flatten {

// Parameters of the runner, with the values used when a caller leaves one out.
struct FlattenRunParams {
  std::string hotfolder;                // root of the hot folder (required)
  double tol_flat = convert_pdf_svg_flatten::kDefaultTolFlat;  // zero skips every file
  double rdp_eps = convert_pdf_svg_flatten::kDefaultRdpEps;    // straight-run simplification tolerance
  double min_seg = convert_pdf_svg_flatten::kDefaultMinSeg;    // least distance between kept points
  std::int64_t decimals = convert_pdf_svg_flatten::kDefaultDecimals;  // decimal places of parsed coordinates
  double offset = convert_pdf_svg_flatten::kDefaultOffset;  // signed ring offset, also reported
  std::int64_t num_workers = 2;         // worker threads; below 1 is an error
  std::optional<double> rdp_eps_curve;  // absent: curve runs use rdp_eps
};

enum class FlattenRunOutcome {
  Done,        // every listed source was flattened, skipped or some failed
  NothingToDo, // no source left after the twin rule
  Failed,      // hot folder or queue missing, scan error, or every file failed
};

struct FlattenRunSummary {
  FlattenRunOutcome outcome = FlattenRunOutcome::Done;
  std::size_t files = 0;  // sources taken
  std::size_t succeeded = 0;
  std::size_t failed = 0;  // failed or skipped (tol_flat zero)
};

// The runner. A source is taken when no file of its folder is its flattened
// twin (stem with every "_flattened" removed) that is up to date: at least as
// new as the source and well-formed XML. Throws ValueError when num_workers
// is below 1 (after the header lines); per-file failures are counted only.
FlattenRunSummary start_flatten_svg_paths(const FlattenRunParams& params);

}  // namespace quorvane::convert_pdf_svg_flatten
