#pragma once
// The converter module quorvane_tool.mods.convert_pdf_svg: queued PDF jobs
// into cut-line SVGs (the conversion type `pdf_to_svg`).
//
// The runner lives in pdf_svg_runner.hpp, the page worker in
// page_convert.hpp; this header is what the program's start-up and the
// conversion handler see.

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"

namespace quorvane {

// The entry `process_all_queued_folders` as the handler calls it: positional
// [hotfolder_path, ratio, target_layer_name, num_workers_per_pdf,
// num_folder_workers, process_all_pages, fallback_image_area,
// image_area_dpi], any of them also by keyword (hotfolder_path and ratio
// required). Answers [success_count, fail_count], or {"ok": false, "error"}
// when the hot folder has no queue, so the step counts as failed.
Json process_all_queued_folders_entry(const Call& call);

// The entry `process_folder`: one job folder, positional [job_id,
// queued_dir, ratio, target_layer_name, num_workers, process_all_pages,
// fallback_image_area, image_area_dpi], any also by keyword (the first three
// required; an unknown keyword is a TypeError). Answers true when the job's
// SVG was made or was there already.
Json process_folder_entry(const Call& call);

// Registers the module with those entries, and the worker functions
// convert_pdf_svg.process_folder_wrapper (job task → [job_id, success]) and
// convert_pdf_svg.process_single_page (page task → page result).
void register_convert_pdf_svg(ModuleRegistry& registry);

}  // namespace quorvane
