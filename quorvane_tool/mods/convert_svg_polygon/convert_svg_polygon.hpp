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

// ---- One SVG file --------------------------------------------------------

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

// The rings that are outlines: those inside an even number of the others
// (even-odd fill), in their order. Holes, and islands inside holes, are told
// apart by a vertex of the ring that lies off the other ring's edges.
std::vector<Ring> outer_rings(std::vector<Ring> rings);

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

// The simplification tolerance and the samples per curve when a caller
// gives none: the request's, the entries' and every struct's.
inline constexpr double kDefaultTolerance = 0.5;
inline constexpr std::int64_t kDefaultNumSamples = 50;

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

// ---- The job step --------------------------------------------------------

struct FileTask {
  std::string job_id;
  std::filesystem::path svg_path;
  std::filesystem::path polygon_dir;
  double tolerance = kDefaultTolerance;
  std::int64_t num_samples = kDefaultNumSamples;
};

struct FileResult {
  bool success = false;
  std::string svg_name;
  std::optional<std::string> polygon_path;
  std::int64_t num_polygons = 0;
  std::optional<std::string> error;
};

// The five-value arrays that cross the process boundary.
Json file_task_json(const FileTask& task);
FileTask file_task_from_json(const Json& task);
Json file_result_json(const FileResult& result);
FileResult file_result_from_json(const Json& result);

// Converts one file; every failure comes back as a failed result.
FileResult process_single_svg_file(const FileTask& task);

// Writes "PYMSG " + {"type": "polygon_result", "job_id", "ok", ...extra}
// (null extras left out, non-ASCII as itself) and flushes.
void emit_result(std::string_view job_id, bool ok, const std::vector<std::pair<std::string, Json>>& extra = {});

// The worker function the pool runs.
inline constexpr std::string_view kWorkerFnName = "quorvane_tool.mods.convert_svg_polygon.process_single_svg_file";

// With QUORVANE_TEST_WORKERS=1: the real worker, except that a file whose
// stem holds "crash" kills its worker process (SIGSEGV).
inline constexpr std::string_view kCrashTestWorkerFn = "_test.convert_svg_polygon.crash_named";

// Where worker processes come from (tests and benchmarks are not the tool);
// an empty executable is this program. `processors` 0 asks the system.
struct PoolSettings {
  std::filesystem::path executable;
  std::vector<std::string> extra_env;
  unsigned processors = 0;
  std::string worker_fn = std::string(kWorkerFnName);
};

// The SVG sources of a job's svg folder, in listing order: regular files
// named *.svg whose stem holds no "_flattened". A missing folder has none.
std::vector<std::filesystem::path> svg_sources(const std::filesystem::path& svg_dir);

// The step: converts every source of <queued_dir>/derived/svg into
// <queued_dir>/derived/polygon (created), sequentially or in a pool of
// min(num_workers or processors, files) worker processes, prints the progress
// lines and one result line. A file whose worker process died fails with the
// pool's message. Returns the result line's "ok": false without sources or
// when no file was converted.
bool process_folder(std::string_view job_id, const std::filesystem::path& queued_dir, double tolerance = kDefaultTolerance,
                    std::int64_t num_samples = kDefaultNumSamples, std::optional<std::int64_t> num_workers = std::nullopt,
                    const PoolSettings& pool = {});

// One file outside any job (job id "single"): writes `output_path`, or
// <stem>_polygon.json beside the SVG, and a result line. Never throws.
bool convert_single_svg(const std::filesystem::path& svg_path,
                        const std::optional<std::filesystem::path>& output_path = std::nullopt,
                        double tolerance = kDefaultTolerance, std::int64_t num_samples = kDefaultNumSamples);

// What the step takes from a conversion request: the job, its queued folder,
// the simplification tolerance and the samples per curve.
struct FolderSettings {
  std::string job_id;
  std::string queued_dir;
  double tolerance = kDefaultTolerance;
  std::int64_t num_samples = kDefaultNumSamples;
};

// The step for `settings`, as above (the system's processor count, no pool
// settings).
bool process_folder(const FolderSettings& settings);

// The conversion request's settings, with its defaults beside the entry's
// (settings_table.hpp), in the order they are read.
using RequestSetting = settings::RequestMember<FolderSettings>;
std::span<const RequestSetting> request_settings();

// The handler of conversion type "svg_to_polygon": reads the request once
// and runs `step` (process_folder; a test passes a stand-in) with it.
using FolderStep = std::function<Json(const FolderSettings&)>;
ConvertFn svg_to_polygon_handler(FolderStep step);

// Registers module quorvane_tool.mods.convert_svg_polygon with the entries
// `process_folder` ([job_id, queued_dir, tolerance?, num_samples?,
// num_workers?] or keywords; returns the boolean) and `convert_single_svg`,
// and the worker function.
void register_convert_svg_polygon(ModuleRegistry& registry);

}  // namespace quorvane::convert_svg_polygon
