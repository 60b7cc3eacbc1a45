#pragma once
// The job step: the files of a job's svg folder converted, in worker processes
// when there are several, with the progress and result lines.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"

namespace quorvane::convert_svg_polygon {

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

}  // namespace quorvane::convert_svg_polygon
