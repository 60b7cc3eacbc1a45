#pragma once
// The flattened polygon SVG: a cut-line SVG in which every path with path
// data is replaced, where it stands, by one polygon (its largest ring,
// optionally offset). Everything else of the document (DOCTYPE, comments,
// processing instructions, the metadata block, attribute order, whitespace
// text) is written back as it was read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_tool/geometry/polyline.hpp"

namespace quorvane::convert_pdf_svg_flatten {

using geometry::Point;
using geometry::Ring;

// Least absolute area of the ring that becomes a polygon (inclusive).
inline constexpr double MIN_AREA = 0.001;

// The flattening's defaults, one constant each. The entry's
// (FlattenRunParams) and the conversion request's agree but for the
// tolerances; the request's are what the host gets, and the single file's
// rewrite (FlattenOptions) takes those.
inline constexpr double kDefaultTolFlat = 0.1;  // the entry's
inline constexpr double kDefaultRdpEps = 1.0;   // the entry's
inline constexpr double kRequestTolFlat = 0.01;
inline constexpr double kRequestRdpEps = 0.01;
inline constexpr double kRequestRdpEpsCurve = 0.005;  // the entry's is none: curve runs use rdp_eps
inline constexpr double kDefaultMinSeg = 0.03;
inline constexpr std::int64_t kDefaultDecimals = 3;
inline constexpr double kDefaultOffset = 0.01;

struct FlattenOptions {
  double tol_flat = kRequestTolFlat;       // flatness tolerance of cubics
  double rdp_eps = kRequestRdpEps;         // simplification tolerance of straight runs
  double min_seg = kDefaultMinSeg;         // least distance between kept points
  std::int64_t decimals = kDefaultDecimals;  // decimal places of the parsed coordinates
  double offset = kDefaultOffset;          // signed ring offset; |offset| <= 1e-10 is none
  std::optional<std::filesystem::path> output_path;  // absent: overwrite the source
  bool outer_only = true;
  std::optional<double> rdp_eps_curve = kRequestRdpEpsCurve;  // none: curve runs use rdp_eps
};

struct FlattenCounts {
  int path_count = 0;     // path elements with non-empty d, converted or not
  int polygon_count = 0;  // polygon elements created
  friend bool operator==(const FlattenCounts&, const FlattenCounts&) = default;
};

// Rewrites `svg_path` into options.output_path (written atomically). A path
// whose conversion fails prints one warning line on standard output and
// stays. Throws OSError for a file that cannot be read or written, and
// Error("ParseError") for a file that is not well-formed XML (nothing is
// written then). Entities are not expanded and nothing is fetched: no DTD
// loading, no network.
FlattenCounts flatten_svg_paths(const std::filesystem::path& svg_path, const FlattenOptions& options = {});

// Zero or one ring: the one of greatest bbox_area when `mode` is "bbox",
// else of greatest |area_signed|; the earliest among equals.
std::vector<Ring> select_biggest_ring(const std::vector<Ring>& polys, const std::string& mode = "abs_area");

// Zero or one ring: the most negative area when any is negative, else the
// greatest absolute area; the earliest among equals.
std::vector<Ring> select_largest_outer_only(const std::vector<Ring>& polys);

// (max x - min x) * (max y - min y); a ring without points is a ValueError.
double bbox_area(const Ring& poly);

// "x,y x,y ..." in shortest round-trip number text, the closing duplicate of
// a closed ring left out.
std::string as_polygon_points_attr(const Ring& poly);

}  // namespace quorvane::convert_pdf_svg_flatten
