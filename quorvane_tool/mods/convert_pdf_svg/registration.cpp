/*
 * Connects outside callers to the queue run and the single-folder run. The queue run is reached in
 * two ways that meet in run_queued_folders: the module entry binds call arguments into
 * QueueRunParams, while the pdf_to_svg handler fills the same struct from its request table, logs
 * it and passes it to its step. Registration publishes the entries and the conversion, and also
 * gives the worker functions the names under which pools ask for them.
 */
#include "quorvane_tool/mods/convert_pdf_svg/registration.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_settings.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"

namespace quorvane::convert_pdf_svg {

namespace {

constexpr std::string_view kModuleName = "quorvane_tool.mods.convert_pdf_svg";

// The closing 2 makes the first two parameters required. The object is built on the first call and
// shared by later ones.
const Signature& run_signature() {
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

// Keeps "not given" apart from a number: null stays nullopt, so the run can choose its own worker
// count, while 0 is passed on as 0.
std::optional<std::int64_t> optional_int(const Json& bound, std::string_view key) {
  Json v = get_arg(bound, key);
  if (v.is_null()) return std::nullopt;
  return to_int(v);
}

}  // namespace

Json process_all_queued_folders_entry(const Call& call) {
  // Binding comes first, so positional and keyword arguments are both read by parameter name from
  // one object afterwards.
  const Json bound = bind_call(run_signature(), call);
  convert_pdf_svg::QueueRunParams p;
  p.hotfolder_path = to_path(bound["hotfolder_path"]);
  convert_pdf_svg::fill_conversion_settings(p, bound);
  p.num_workers_per_pdf = optional_int(bound, "num_workers_per_pdf");
  p.num_folder_workers = optional_int(bound, "num_folder_workers");
  return run_queued_folders(p);
}

Json run_queued_folders(const convert_pdf_svg::QueueRunParams& p) {
  convert_pdf_svg::QueueRunResult r = convert_pdf_svg::process_all_queued_folders(p);
  // A missing queue must stay distinct from an empty one: the empty queue answers [0, 0], the
  // missing one an object with ok false.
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

// ---- The conversion type "pdf_to_svg" ----

namespace {

using handlers::step_exit_code;
using handlers::number_text;
using handlers::flag_text;

// The layer selection: "" is null; a text with commas is split, stripped and
// emptied pieces dropped (none: null, one: that text, more: the list); any
// other value as it is.
Json layer_selection(const Json& layer) {
  // Traced: "a,,b" gives the list a, b; "a," gives the text "a"; "," gives null. A text without a
  // comma returns before any splitting, so its surrounding spaces are kept.
  if (!layer.is_string()) return layer;
  const std::string& text = layer.get_ref<const std::string&>();
  if (text.empty()) return nullptr;
  if (text.find(',') == std::string::npos) return layer;
  std::vector<std::string> pieces;
  for (std::string_view piece : split_commas(text)) {
    if (!piece.empty()) pieces.emplace_back(piece);
  }
  if (pieces.empty()) return nullptr;
  if (pieces.size() == 1) return pieces.front();
  Json list = Json::array();
  for (auto& p : pieces) list.push_back(p);
  return list;
}

// The "layer name" of the pdf_to_svg log: the list joined, the text, or
// "전체" (every layer) for null.
std::string layer_log_text(const Json& selection) {
  if (selection.is_null()) return "전체";
  if (selection.is_array()) {
    std::string out;
    for (std::size_t i = 0; i < selection.size(); ++i) {
      if (i) out += ", ";
      out += text_form(selection[i]);
    }
    return out;
  }
  return text_form(selection);
}

// The step's dpi rule; a value that does not convert gives its 300 too.
std::int64_t dpi_of(const Json& v) {
  // Here a bad value does not stop the request: 5000, above the limit of 2400, is refused by the
  // settings rule with an exception and becomes 300.
  try {
    return pdf_svg_settings::image_area_dpi(v);
  } catch (const std::exception&) {
    return pdf_svg_settings::kDefaultImageAreaDpi;
  }
}

double ratio_of(const Json& v) { return to_number(v); }

}  // namespace

std::span<const PdfToSvgSetting> pdf_to_svg_request_settings() {
  using S = convert_pdf_svg::QueueRunParams;
  using settings::member;
  constexpr auto kSwitch = [](const Json& v, std::string_view name) { return read_switch(v, name); };
  // Static because the returned span points into it. The two default columns differ in meaning for
  // the layer: an absent layer in a request is null, logged as every layer, while the entry's
  // default is the cut layer. For the dpi they agree, since dpi_of turns null into 300.
  static const PdfToSvgSetting table[] = {
      // the setting                                                          request  entry (when it differs)
      {member<S, double>("ratio", &S::ratio, ratio_of),                       1.0,     1.0},
      {member<S, Json>("layer", &S::target_layer_name, layer_selection),      nullptr, std::string(kCutLayerName)},
      {member<S, bool>("fallback_image_area", &S::fallback_image_area, kSwitch), false, false},
      {member<S, std::int64_t>("image_area_dpi", &S::image_area_dpi, dpi_of), nullptr, 300},
  };
  return table;
}

convert_pdf_svg::QueueRunParams read_pdf_to_svg_request(const Json& args) {
  // Required: an absent key is a KeyError before any other value is read.
  const std::filesystem::path hotfolder = to_path(require_arg(args, "hotfolder_dir"));
  // This builds a whole new parameter struct, so the folder and the worker counts have to be set
  // after it. process_all_pages is not in the table and keeps the struct's own default.
  convert_pdf_svg::QueueRunParams p = settings::read_request(pdf_to_svg_request_settings(), args);
  p.hotfolder_path = hotfolder;
  p.num_workers_per_pdf = 2;
  // An upper bound, since the queue run lowers it to the number of jobs: 2 jobs get 2 folder
  // workers.
  p.num_folder_workers = 4;
  return p;
}

ConvertFn pdf_to_svg_handler(QueueStep step) {
  // The step is moved into the returned function, which is stored in the registry and outlives
  // this call.
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    // Read before the first log line, so a request that throws here, for example without
    // hotfolder_dir, leaves no start line.
    const convert_pdf_svg::QueueRunParams p = read_pdf_to_svg_request(args);
    log_line("[convert: start pdf_to_svg] ");
    log_line("  ratio: " + number_text(p.ratio));
    log_line("  layer name: " + layer_log_text(p.target_layer_name));
    log_line(std::string("  fallback_image_area: ") + flag_text(p.fallback_image_area) + " (dpi=" +
             std::to_string(p.image_area_dpi) + ")");
    Json counts = step(p);
    // Logged whenever the step returns, whatever its counts; success or failure is told by the
    // exit code below.
    log_line("[convert:pdf_to_svg] 완료!");
    // [converted, failed]: every job failed, or the step could not run.
    return step_exit_code(counts, true);
  };
}

void register_convert_pdf_svg(ModuleRegistry& registry) {
  Module m;
  m.name = std::string(kModuleName);
  m.entries.emplace("process_all_queued_folders", process_all_queued_folders_entry);
  m.entries.emplace("process_folder", process_folder_entry);
  m.conversions.emplace("pdf_to_svg", pdf_to_svg_handler(run_queued_folders));
  registry.add(std::move(m));
  // These go into the worker registry, not the module. The names are the same constants that the
  // runs hand to their pools, as with kFolderWorkerFn in the queue run, so both sides must keep
  // using them.
  worker_registry().add(std::string(convert_pdf_svg::kFolderWorkerFn), convert_pdf_svg::process_folder_wrapper_json);
  worker_registry().add(std::string(convert_pdf_svg::kPageWorkerFn), convert_pdf_svg::process_single_page_json);
}

}  // namespace quorvane::convert_pdf_svg
