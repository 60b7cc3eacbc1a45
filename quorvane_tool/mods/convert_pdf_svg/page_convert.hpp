#pragma once
// The page worker: one page of a job's PDF into that page's cut-line SVG.
//
// `process_single_page` extracts the cut-line layer's paths, falls back to a
// cut line synthesised from the rendered page when the named layer holds
// none and the task allows it, reduces the paths by the merge mode, builds
// the cut-line SVG (cutline_svg.hpp) and writes it as
// <output_dir>/<job_id>_page_<page_idx>.svg. The file is written through a
// temporary file and a rename, so a page file that exists is complete; its
// existence marks the page done and a later task skips it.
//
// Tasks and results cross process boundaries as JSON arrays (the 8-value
// task, the 5-value result), so the job runner can run pages in worker
// processes. Progress lines go to standard output, outside text through
// printable_line; the traceback of a caught error and the synthesis record
// go to standard error.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/content_names.hpp"

namespace quorvane::convert_pdf_svg {

// One page to convert.
struct PageTask {
  std::filesystem::path pdf_path;
  int page_idx = 0;            // first page 0
  std::string job_id;          // must be a plain name: it names the page file
  std::filesystem::path output_dir;  // must exist; not created here
  double ratio = 1.0;          // SVG user units per point; must be finite and above 0
  Json layer_name;             // null (every layer), a text, or a list of texts
  std::string merge_mode = "cutline";  // "none", "compound", "outer", "cutline"; others keep every path
  Json opts = Json::object();  // reads fallback_image_area and image_area_dpi
};

// What became of it.
struct PageResult {
  bool ok = false;
  int page_idx = 0;
  std::optional<std::string> svg_path;  // the page file, on success (also after a skip)
  std::optional<std::string> error;     // an error code or message, on failure
  Json info;  // {cutline_source, cutline_info} after a conversion; null otherwise
};

// Names travel to workers in the core's wire_text form (worker_pool.hpp).
using ::quorvane::text_from_wire;
using ::quorvane::wire_text;

// The 8-value task array [pdf, page, job id, folder, ratio, layer, mode, opts]
// and back. Reading needs the first seven values (TypeError otherwise); an
// eighth that is no object counts as an empty one; more are ignored.
Json page_task_json(const PageTask& task);
PageTask page_task_from_json(const Json& task);
// The 5-value result array [ok, page, path, error, info] and back.
Json page_result_json(const PageResult& result);
PageResult page_result_from_json(const Json& result);

// The page file's name: <job_id>_page_<page_idx>.svg.
std::string page_file_name(std::string_view job_id, int page_idx);

// The raster fallback's answer: the cut line in page points (y down, the
// extraction's frame), or nullopt with the record's "reason" set.
struct SynthesizedCutline {
  std::optional<std::string> d;
  Json info = Json::object();  // the synthesis record, insertion-ordered
};
// `frame` is the page frame the extraction read (the outline is placed in it).
using ImageAreaSynthesizer = std::function<SynthesizedCutline(const std::filesystem::path& pdf_path, int page_idx,
                                                              double W, double H, int dpi, const PageFrame& frame)>;

// `image_area_dpi` of the options, as image_area_dpi_of reads it; 300 when absent.
int page_image_area_dpi(const Json& opts);

// Converts one page. Every error after the task is read ends as a failed
// result (the "[FAIL]" line on standard output, the traceback on standard
// error); Interrupt and ExitRequest pass through. Refusals carry the codes
// ERR_INVALID_RATIO|<ratio>, ERR_INVALID_PAGE_SIZE|<W>x<H>,
// ERR_NO_PATH_IN_LAYER|<layer display>, ERR_NO_PATHS, ERR_CUTLINE_NOT_FOUND,
// ERR_NO_CLOSED_CURVE and ERR_NO_VALID_PATHS. `synthesize` replaces the
// image-area synthesis (tests); empty means synthesize_image_area_cutline.
PageResult process_single_page(const PageTask& task, const ImageAreaSynthesizer& synthesize = {});

// The worker function form: task array in, result array out.
Json process_single_page_json(const Json& task);

}  // namespace quorvane::convert_pdf_svg
