#pragma once
// The converter module quorvane_tool.mods.convert_pdf_svg: queued PDF jobs
// into cut-line SVGs (the conversion type `pdf_to_svg`).
//
// The runner lives in pdf_svg_runner.hpp, the page worker in
// page_convert.hpp; this header is what the program's start-up and the
// conversion handler see.

#include <functional>
#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/queue_run.hpp"

namespace quorvane::convert_pdf_svg {

// The entry `process_all_queued_folders` as the handler calls it: positional
// [hotfolder_path, ratio, target_layer_name, num_workers_per_pdf,
// num_folder_workers, process_all_pages, fallback_image_area,
// image_area_dpi], any of them also by keyword (hotfolder_path and ratio
// required). Answers [success_count, fail_count], or {"ok": false, "error"}
// when the hot folder has no queue, so the step counts as failed.
Json process_all_queued_folders_entry(const Call& call);

// The queue run over settings read once: what the entry answers.
Json run_queued_folders(const convert_pdf_svg::QueueRunParams& params);

// The request "pdf_to_svg": ratio, layer (a text with commas split into a
// list, "" none), fallback_image_area by its truth and image_area_dpi by the
// page settings' rule, except that a value the rule refuses reads as 300.
// The request's default beside the entry's.
using PdfToSvgSetting = settings::RequestMember<convert_pdf_svg::QueueRunParams>;
std::span<const PdfToSvgSetting> pdf_to_svg_request_settings();

// The required hotfolder_dir first, then the table; two workers per PDF and
// four folder workers.
convert_pdf_svg::QueueRunParams read_pdf_to_svg_request(const Json& args);

// The handler of conversion type "pdf_to_svg": reads the request once, logs
// it and runs `step` (run_queued_folders; a test passes a stand-in) with it.
using QueueStep = std::function<Json(const convert_pdf_svg::QueueRunParams&)>;
ConvertFn pdf_to_svg_handler(QueueStep step);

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

}  // namespace quorvane::convert_pdf_svg
