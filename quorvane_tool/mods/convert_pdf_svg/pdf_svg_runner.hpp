#pragma once
// The PDF-to-SVG job runner: every queued job's PDF into its cut-line SVG.
//
// `process_all_queued_folders` lists <hotfolder>/queued, keeps the jobs
// without derived/svg/<job_id>.svg, and converts each through
// `process_folder` (the first page, by the page worker of page_convert.hpp,
// renamed to <job_id>.svg), in a pool of worker processes when two or more
// jobs wait. Every job gets one result line, also a job whose worker process
// died; the run ends with the completion line, whose `ok` is false only when
// the queue is missing or every job failed.
//
// Lines: "PYMSG " + one JSON object (non-ASCII as itself, keys with a null
// value left out) for results, plain progress lines (many in Korean) around
// them, all on standard output; tracebacks on standard error. Outside text
// (folder names, file names, error messages) is printed through
// printable_line. Worker processes write their lines straight to the shared
// standard output, so those carry no req_id in daemon mode.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_settings.hpp"

namespace quorvane::convert_pdf_svg {

// The merge mode of every conversion the runner starts.
inline constexpr std::string_view MERGE_MODE = "cutline";

// Worker function names, registered by register_convert_pdf_svg.
inline constexpr std::string_view kFolderWorkerFn = "convert_pdf_svg.process_folder_wrapper";
inline constexpr std::string_view kPageWorkerFn = "convert_pdf_svg.process_single_page";

// The display text of a layer selection: "전체" for null, a list joined by
// ", ", a text as itself, anything else in its text form.
std::string layer_display(const Json& layer);

// Writes "PYMSG " + {"type": "result", "job_id", "ok", ...extra} and
// flushes. Extra keys come in the given order; null values are left out.
// The marker inside a text value is written with an escaped letter, so a
// line always holds one marker.
void emit_result(std::string_view job_id, bool ok, const std::vector<std::pair<std::string, Json>>& extra = {});

// The conversion settings a run hands to each of its jobs and a job to its
// folder: declared once, copied whole. The entries fill them from the call
// by their names (fill_conversion_settings); image_area_dpi is decided there
// by the page rule of core/pdf_svg_settings.hpp and is a number from then on.
struct ConversionSettings {
  double ratio = 1.0;
  Json target_layer_name = std::string(kCutLayerName);
  bool process_all_pages = false;
  bool fallback_image_area = false;
  std::int64_t image_area_dpi = pdf_svg_settings::kDefaultImageAreaDpi;
};

// Fills `out` from the members of `bound` (an entry's bound arguments)
// named like them; absent ones keep their defaults.
void fill_conversion_settings(ConversionSettings& out, const Json& bound);

// One job of the queue.
struct JobTask : ConversionSettings {
  std::string job_id;
  std::filesystem::path queued_dir;
  std::optional<std::int64_t> num_workers_per_pdf;
};
// The 7-value task array [job_id, folder, ratio, layer, workers, all pages,
// {fallback_image_area, image_area_dpi}] and back (six values needed; a
// seventh that is no object counts as empty options). The id and the folder
// travel in wire_text form (page_convert.hpp), so undecodable names survive.
Json job_task_json(const JobTask& task);
JobTask job_task_from_json(const Json& task);

// Where worker processes come from: empty is this program.
struct WorkerLaunchSettings {
  std::filesystem::path executable;
  std::vector<std::string> extra_env;
};

struct FolderParams : ConversionSettings {
  std::string job_id;
  std::filesystem::path queued_dir;
  std::optional<std::int64_t> num_workers;  // page pool, all-pages mode only
  WorkerLaunchSettings workers;
};

// Converts one job and writes its result line (none when its SVG already
// exists). The job id must be a plain name (ValueError otherwise, before any
// path is built); errors of the folder or the rename leave the call.
bool process_folder(const FolderParams& params);

// The folder pool's worker function: process_folder with every ordinary
// error turned into the "✗ 폴더 처리 실패" line, a traceback and the
// job-error result line. Returns (job_id, success).
std::pair<std::string, bool> process_folder_wrapper(const JobTask& task, const WorkerLaunchSettings& workers = {});
Json process_folder_wrapper_json(const Json& task);

}  // namespace quorvane::convert_pdf_svg
