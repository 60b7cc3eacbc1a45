#pragma once
// One cut-line SVG rewritten by the strict simplifier: every path with path
// data becomes one polygon per outline, where it stood; or, path-preserving,
// every path's data is replaced by its simplified lines.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "quorvane_tool/mods/simplify_path/simplify_defaults.hpp"

namespace quorvane::simplify_path {

// Points one file may hold after curve sampling, over all its paths, and the
// largest file read: a hostile file must not exhaust memory or hold the daemon.
inline constexpr std::size_t kMaxPointsPerFile = 5'000'000;
inline constexpr std::uintmax_t kMaxSvgFileBytes = 256u << 20;

struct PolygonRewriteOptions {
  // Absent: <stem>_flattened.svg beside the source.
  std::optional<std::filesystem::path> output_path;
  double bezier_samples = kDefaultBezierSamples;
  double line_epsilon = kDefaultLineEpsilon;  // Douglas-Peucker tolerance; also the adaptive offset's floor term
  std::int64_t decimals = kDefaultDecimals;
  bool remove_nested = kDefaultRemoveNested;
  double offset_px = kDefaultOffsetPx;  // fixed offset; the floor of the adaptive one
  double offset_k = kDefaultOffsetK;
  bool offset_adaptive = kDefaultOffsetAdaptive;
  std::size_t max_points = kMaxPointsPerFile;  // over all paths, after sampling
};

struct RewriteCounts {
  int path_count = 0;     // paths with path data met
  int polygon_count = 0;  // polygons this call wrote that are in the file
  friend bool operator==(const RewriteCounts&, const RewriteCounts&) = default;
};

// The flattened polygon SVG of `svg_path`, written atomically as the last
// step: a failure anywhere (unreadable or malformed file, path data outside
// the grammar, a file too large (kMaxSvgFileBytes) or holding more than
// `max_points` points once sampled, an output that cannot be written)
// throws and leaves any file at the output path as it was. Prints a progress
// report on standard output and, in adaptive mode, one "[AdaptiveOffset]"
// line per path on standard error.
RewriteCounts convert_svg_paths_to_polygons(const std::filesystem::path& svg_path,
                                            const PolygonRewriteOptions& options = {});

// The path-preserving variant: each path's `d` replaced by its simplified
// lines; written (atomically) to `output_path`, absent meaning
// <stem>_simplified.svg beside the source, only after every path succeeded.
// Returns (cubic commands read, line commands written).
std::pair<std::size_t, std::size_t> simplify_svg_paths(const std::filesystem::path& svg_path,
                                                       const std::optional<std::filesystem::path>& output_path = {},
                                                       double bezier_samples = kDefaultBezierSamples,
                                                       double line_epsilon = kDefaultLineEpsilon,
                                                       std::int64_t decimals = kDefaultDecimals);

// "<stem><suffix>" in the folder of `source` (stem: name without its last extension).
std::filesystem::path sibling_with_suffix(const std::filesystem::path& source, const char* suffix);

}  // namespace quorvane::simplify_path
