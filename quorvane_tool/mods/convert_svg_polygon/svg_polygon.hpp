#pragma once
// One SVG file to polygon data: sampling its paths, simplifying the rings,
// its canvas, and the polygon JSON file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/geometry/svg_path.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"

namespace quorvane::convert_svg_polygon {

// The points of one subpath: every segment sampled at t = i / num_samples
// for i = 0 .. num_samples - 1, then the end point of its last segment, so
// segments × num_samples + 1 points. A subpath without segments gives none.
Ring sample_subpath(const geometry::Subpath& subpath, std::int64_t num_samples);

// Most points that the paths of one SVG file may sample to; a path beyond
// the budget fails (ValueError) instead of exhausting memory.
inline constexpr std::size_t kMaxSampledPoints = std::size_t{1} << 22;
// The largest SVG file read (ValueError beyond it).
inline constexpr std::uintmax_t kMaxSvgFileBytes = std::uintmax_t{256} << 20;

// The sampled rings of path data, one per subpath with segments. Path data
// that does not parse prints "    ⚠ path 파싱 실패: <message>" and gives none;
// data that would sample to more than `max_points`, or whose points lie
// beyond the outline bound (geometry/outline_bounds), is a ValueError.
std::vector<Ring> svg_path_to_points(std::string_view path_d, std::int64_t num_samples = 100,
                                     std::size_t max_points = kMaxSampledPoints);

// GEOS's topology-preserving simplification of one ring at `tolerance`; the
// vertices come back without the closing repeat. Whenever that is not
// possible (fewer than 3 points, an invalid ring, a failed or degenerate
// result, a GEOS error) the input comes back unchanged, after a "    ⚠ ..."
// line for every case but the first.
Ring simplify_polygon(const Ring& points, double tolerance = 0.1);

// The canvas size in the units of the path data. `width` and `height` are
// taken when they are plain numbers (or px); a length in another unit (mm,
// cm, in, pt, pc, %) gives way to the matching `viewBox` size, which may be
// separated by blanks and/or commas; with no viewBox an absolute length is
// converted to px (96 per inch). Anything unreadable gives 100 × 100.
std::pair<double, double> canvas_size(const std::optional<std::string>& view_box,
                                      const std::optional<std::string>& width,
                                      const std::optional<std::string>& height);

// The polygon data of one SVG file.
struct PolygonData {
  std::vector<Ring> polygons;
  std::string job_id;
  double width = 100.0;
  double height = 100.0;
  std::string source;  // the SVG path as the caller gave it
  double tolerance = kDefaultTolerance;
  std::int64_t num_samples = kDefaultNumSamples;
};

// Reads the SVG's <path> elements (SVG namespace, else those without one) and
// converts them. A missing file is an OSError "SVG 파일 없음: <path>"; an
// unreadable or ill-formed file an OSError or ValueError; a path that fails
// is reported ("    ✗ 변환 실패: ...", "    ⚠ 점이 너무 적음 (N개)") and skipped.
PolygonData svg_to_polygon(std::string_view job_id, const std::filesystem::path& svg_path,
                           double tolerance = kDefaultTolerance, std::int64_t num_samples = kDefaultNumSamples);

// The polygon JSON file: indent 2, every element on its own line, non-ASCII
// as itself, no line end after the last brace.
std::string polygon_json_text(const PolygonData& data);
// Writes it to `output_path` (atomically replaced); the folder must exist.
void save_polygon_json(const PolygonData& data, const std::filesystem::path& output_path);

}  // namespace quorvane::convert_svg_polygon
