#pragma once
// SVG path sampling to polygon JSON: the conversion type `svg_to_polygon`.
//
// For one job folder, every SVG of derived/svg (flattened twins, whose stem
// holds "_flattened", excepted) becomes derived/polygon/<stem>.json: each
// subpath of each <path> is sampled at a fixed number of parameter values per
// segment, holes (subpaths inside another at odd depth) are dropped, each
// outline is simplified with GEOS's topology-preserving simplification, and
// the rings are written with a small metadata object. Several files are
// spread over worker processes. Progress lines (Korean) go to standard
// output as plain lines; each job ends with one "PYMSG " result line.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/geometry/svg_path.hpp"

namespace quorvane::convert_svg_polygon {

using Point = geometry::Point;
using Ring = std::vector<Point>;

// The simplification tolerance and the samples per curve when a caller
// gives none: the request's, the entries' and every struct's.
inline constexpr double kDefaultTolerance = 0.5;
inline constexpr std::int64_t kDefaultNumSamples = 50;

}  // namespace quorvane::convert_svg_polygon
