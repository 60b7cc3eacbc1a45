#include "quorvane_tool/mods/convert_pdf_svg/convert_pdf_svg.hpp"

#include <array>
#include <string>
#include <string_view>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"

namespace quorvane {

namespace {

constexpr std::string_view kModuleName = "quorvane_tool.mods.convert_pdf_svg";

constexpr std::array<std::string_view, 8> kRunParams = {
    "hotfolder_path",      "ratio",         "target_layer_name",   "num_workers_per_pdf",
    "num_folder_workers",  "process_all_pages", "fallback_image_area", "image_area_dpi"};
constexpr std::array<std::string_view, 8> kFolderParams = {
    "job_id",      "queued_dir",        "ratio",          "target_layer_name",
    "num_workers", "process_all_pages", "fallback_image_area", "image_area_dpi"};

// Binds positional and keyword values to the parameter names of `fn`, as a
// call does; the first `required` parameters must be given.
template <std::size_t N>
Json bind_call(std::string_view fn, const std::array<std::string_view, N>& params, std::size_t required,
               const Call& call) {
  const std::string name = std::string(fn) + "()";
  Json bound = Json::object();
  if (!call.args.is_array() || call.args.size() > params.size()) {
    throw TypeError(name + " takes at most " + std::to_string(N) + " positional arguments");
  }
  for (std::size_t i = 0; i < call.args.size(); ++i) bound[std::string(params[i])] = call.args[i];
  if (call.kwargs.is_object()) {
    for (const auto& [key, value] : call.kwargs.items()) {
      bool known = false;
      for (std::string_view p : params) known = known || p == key;
      if (!known) throw TypeError(name + " got an unexpected keyword argument '" + key + "'");
      if (bound.contains(key)) throw TypeError(name + " got multiple values for argument '" + key + "'");
      bound[key] = value;
    }
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!bound.contains(params[i])) {
      throw TypeError(name + " missing required argument: '" + std::string(params[i]) + "'");
    }
  }
  return bound;
}

std::optional<std::int64_t> optional_int(const Json& bound, std::string_view key) {
  Json v = get_arg(bound, key);
  if (v.is_null()) return std::nullopt;
  return to_int(v);
}

}  // namespace

Json process_all_queued_folders_entry(const Call& call) {
  const Json bound = bind_call("process_all_queued_folders", kRunParams, 2, call);
  convert_pdf_svg::QueueRunParams p;
  p.hotfolder_path = to_path(bound["hotfolder_path"]);
  p.ratio = to_number(bound["ratio"]);
  p.target_layer_name = get_arg(bound, "target_layer_name", "칼선");
  p.num_workers_per_pdf = optional_int(bound, "num_workers_per_pdf");
  p.num_folder_workers = optional_int(bound, "num_folder_workers");
  p.process_all_pages = is_truthy(get_arg(bound, "process_all_pages", false));
  p.fallback_image_area = is_truthy(get_arg(bound, "fallback_image_area", false));
  p.image_area_dpi = get_arg(bound, "image_area_dpi", 300);
  convert_pdf_svg::QueueRunResult r = convert_pdf_svg::process_all_queued_folders(p);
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
  const Json bound = bind_call("process_folder", kFolderParams, 3, call);
  convert_pdf_svg::FolderParams p;
  p.job_id = text_form(bound["job_id"]);
  p.queued_dir = to_path(bound["queued_dir"]);
  p.ratio = to_number(bound["ratio"]);
  p.target_layer_name = get_arg(bound, "target_layer_name", "칼선");
  p.num_workers = optional_int(bound, "num_workers");
  p.process_all_pages = is_truthy(get_arg(bound, "process_all_pages", false));
  p.fallback_image_area = is_truthy(get_arg(bound, "fallback_image_area", false));
  p.image_area_dpi = convert_pdf_svg::image_area_dpi_of(get_arg(bound, "image_area_dpi", 300));
  return convert_pdf_svg::process_folder(p);
}

void register_convert_pdf_svg(ModuleRegistry& registry) {
  Module m;
  m.name = std::string(kModuleName);
  m.entries.emplace("process_all_queued_folders", process_all_queued_folders_entry);
  m.entries.emplace("process_folder", process_folder_entry);
  registry.add(std::move(m));
  worker_registry().add(std::string(convert_pdf_svg::kFolderWorkerFn), convert_pdf_svg::process_folder_wrapper_json);
  worker_registry().add(std::string(convert_pdf_svg::kPageWorkerFn), convert_pdf_svg::process_single_page_json);
}

}  // namespace quorvane
