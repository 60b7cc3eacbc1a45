/*
 * Connects the typed PDF-to-SVG runner to callers that speak JSON. Each entry binds its call to a
 * signature, fills a parameter struct from the bound values, runs the typed function and turns the
 * outcome back into JSON. Registration publishes both entries in the module registry and the JSON
 * forms of the job and page workers in the worker registry.
 */
#include "quorvane_tool/mods/convert_pdf_svg/convert_pdf_svg.hpp"

#include <string>
#include <string_view>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModuleName = "quorvane_tool.mods.convert_pdf_svg";

const Signature& run_signature() {
  // The closing 2 is the number of leading names a call must supply.
  static const Signature sig("process_all_queued_folders",
                             {"hotfolder_path", "ratio", "target_layer_name", "num_workers_per_pdf",
                              "num_folder_workers", "process_all_pages", "fallback_image_area",
                              "image_area_dpi"},
                             2);
  return sig;
}

const Signature& folder_signature() {
  static const Signature sig("process_folder",
                             {"job_id", "queued_dir", "ratio", "target_layer_name", "num_workers",
                              "process_all_pages", "fallback_image_area", "image_area_dpi"},
                             3);
  return sig;
}

std::optional<std::int64_t> optional_int(const Json& bound, std::string_view key) {
  Json v = get_arg(bound, key);
  // Null stays "no value", leaving the worker count to the runner, while an explicit 0 is passed
  // on as 0.
  if (v.is_null()) return std::nullopt;
  return to_int(v);
}

}  // namespace

Json process_all_queued_folders_entry(const Call& call) {
  const Json bound = bind_call(run_signature(), call);
  convert_pdf_svg::QueueRunParams p;
  p.hotfolder_path = to_path(bound["hotfolder_path"]);
  // Both entries hand their bound call to this same filler, so the settings they share must keep
  // the same names in the two signatures.
  convert_pdf_svg::fill_conversion_settings(p, bound);
  p.num_workers_per_pdf = optional_int(bound, "num_workers_per_pdf");
  p.num_folder_workers = optional_int(bound, "num_folder_workers");
  convert_pdf_svg::QueueRunResult r = convert_pdf_svg::process_all_queued_folders(p);
  // Without a queue, [0, 0] would read as a run in which nothing failed, so the answer is an
  // object instead.
  if (!r.queue_found) {
    Json failed = Json::object();
    failed["ok"] = false;
    failed["error"] = "queued folder not found";
    return failed;
  }
  return Json::array({r.success_count, r.fail_count});
}

// One job folder: true when its SVG was made (or was there already).
Json process_folder_entry(const Call& call) {
  const Json bound = bind_call(folder_signature(), call);
  convert_pdf_svg::FolderParams p;
  p.job_id = text_form(bound["job_id"]);
  p.queued_dir = to_path(bound["queued_dir"]);
  convert_pdf_svg::fill_conversion_settings(p, bound);
  p.num_workers = optional_int(bound, "num_workers");
  return convert_pdf_svg::process_folder(p);
}

void register_convert_pdf_svg(ModuleRegistry& registry) {
  Module m;
  m.name = std::string(kModuleName);
  m.entries.emplace("process_all_queued_folders", process_all_queued_folders_entry);
  m.entries.emplace("process_folder", process_folder_entry);
  registry.add(std::move(m));
  // The names come from shared constants, so a renamed worker function stays the same name
  // wherever they are used.
  worker_registry().add(std::string(convert_pdf_svg::kFolderWorkerFn), convert_pdf_svg::process_folder_wrapper_json);
  worker_registry().add(std::string(convert_pdf_svg::kPageWorkerFn), convert_pdf_svg::process_single_page_json);
}

}  // namespace quorvane
