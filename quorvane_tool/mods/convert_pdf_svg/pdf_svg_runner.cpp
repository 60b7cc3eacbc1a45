/*
 * Turns one queued job into its SVG and reports the outcome. A job reaches the wrapper directly or
 * as a JSON array that is first decoded into a JobTask; the wrapper copies it into FolderParams
 * and calls process_folder. That function prepares the output folders, checks for the PDF, then
 * takes either the multipage route or the first-page route, and both meet again at one result
 * line. Errors thrown on the way are caught in the wrapper and become a failed result.
 */
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/multipage_run.hpp"


#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_settings.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/runner_lines.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_layers.hpp"

namespace quorvane::convert_pdf_svg {

namespace fs = std::filesystem;

using namespace runner_lines;

namespace {

// Used for both the job array and the page task, so the options have one JSON shape wherever
// pdf_svg_settings::read has to take them apart again.
Json page_options(bool fallback, std::int64_t dpi) {
  return pdf_svg_settings::to_json({fallback, dpi});
}

// An unset count becomes null instead of being dropped, which keeps the later array positions
// fixed; int_or_none turns that null back into an unset value.
Json optional_int(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); }

std::optional<std::int64_t> int_or_none(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return to_int(v);
}

}  // namespace

void fill_conversion_settings(ConversionSettings& out, const Json& bound) {
  using S = ConversionSettings;
  // Pairs each JSON key with the member it fills. A new setting needs a row here to be read from a
  // call; image_area_dpi also passes through its own rule.
  static const settings::Member<S> table[] = {
      settings::member("ratio", &S::ratio),
      settings::member("target_layer_name", &S::target_layer_name),
      settings::member("process_all_pages", &S::process_all_pages),
      settings::member("fallback_image_area", &S::fallback_image_area),
      settings::member("image_area_dpi", &S::image_area_dpi, pdf_svg_settings::image_area_dpi),
  };
  settings::fill<S>(table, out, bound);
}

std::string layer_display(const Json& layer) {
  if (layer.is_null() || layer.is_string() || layer.is_array()) {
    return layer_name_display(LayerSelection::from_json(layer));
  }
  return text_form(layer);
}

void emit_result(std::string_view job_id, bool ok, const std::vector<std::pair<std::string, Json>>& extra) {
  write_job_result("result", job_id, ok, extra);
}

// Order is the contract: job_task_from_json reads these values by index, so both functions must
// change together.
Json job_task_json(const JobTask& t) {
  return Json::array({wire_text(t.job_id), wire_text(t.queued_dir.string()), t.ratio, t.target_layer_name,
                      optional_int(t.num_workers_per_pdf), t.process_all_pages,
                      page_options(t.fallback_image_area, t.image_area_dpi)});
}

JobTask job_task_from_json(const Json& task) {
  if (!task.is_array() || task.size() < 6) {
    throw TypeError("a job task needs 6 values, got " + std::to_string(task.is_array() ? task.size() : std::size_t{0}));
  }
  JobTask t;
  t.job_id = text_from_wire(task[0]);
  // An object here is the wire form of a folder name and is decoded as text first; any other value
  // goes to to_path.
  t.queued_dir = task[1].is_object() ? fs::path(text_from_wire(task[1])) : to_path(task[1]);
  t.ratio = to_number(task[2]);
  t.target_layer_name = task[3];
  t.num_workers_per_pdf = int_or_none(task[4]);
  t.process_all_pages = is_truthy(task[5]);
  // With six values there is no task[6], so a null is read in its place; with seven, the last one
  // supplies the page options.
  const pdf_svg_settings::PageSettings page = pdf_svg_settings::read(task.size() > 6 ? task[6] : Json());
  t.fallback_image_area = page.fallback_image_area;
  t.image_area_dpi = page.image_area_dpi;
  return t;
}

bool process_folder(const FolderParams& p) {
  const Json page_opts = page_options(p.fallback_image_area, p.image_area_dpi);
  print_line("[DEBUG] process_folder 호출됨: job_id=" + say(p.job_id));
  // Must come before job_id is used in a file name, since final_svg is built from it.
  const std::string job_id = require_plain_name(p.job_id, "job_id");

  const fs::path pdf_path = p.queued_dir / kOriginalPdf;
  const fs::path out_dir = hot_folder::svg_dir(p.queued_dir);
  // A job folder that is gone (taken away after the listing) is not made
  // again: an empty skeleton would stay in the queue as a job for ever.
  std::error_code gone;
  // The error_code overload gives false for a missing folder instead of throwing. The job then
  // falls through to the PDF check and ends as ERR_PDF_NOT_FOUND.
  if (fs::is_directory(p.queued_dir, gone)) {
    // create_directory makes a single level, so the derived folder has to exist before the svg
    // folder inside it; folders already there are no error.
    fs::create_directory(hot_folder::derived_dir(p.queued_dir));
    fs::create_directory(out_dir);
  }
  const bool pdf_exists = fs::exists(pdf_path);
  print_line("[DEBUG] PDF 파일: " + say(pdf_path.string()) + ", 존재=" + (pdf_exists ? "True" : "False"));

  if (!pdf_exists) {
    print_line("\n✗ 오류: PDF 파일을 찾을 수 없습니다: " + say(pdf_path.string()));
    emit_result(job_id, false, {{"queued_dir", p.queued_dir.string()}, {"error", "ERR_PDF_NOT_FOUND"}});
    return false;
  }

  bool success = false;
  Json error = nullptr;
  Json cutline_source = nullptr;
  if (p.process_all_pages) {
    MultipageParams mp;
    mp.job_id = job_id;
    mp.pdf_path = pdf_path;
    mp.output_dir = out_dir;
    mp.ratio = p.ratio;
    mp.layer_name = p.target_layer_name;
    mp.merge_mode = std::string(MERGE_MODE);
    mp.num_workers = p.num_workers;
    mp.opts = page_opts;
    mp.workers = p.workers;
    success = convert_pdf_to_svg_multipage(mp);
    // The layer follows the bar as display text, so a null layer gives
    // "ERR_CONVERSION_FAILED_IN_LAYER|전체".
    if (!success) error = "ERR_CONVERSION_FAILED_IN_LAYER|" + layer_display(p.target_layer_name);
  } else {
    const fs::path final_svg = out_dir / (job_id + ".svg");
    if (fs::exists(final_svg)) {
      print_line("  skip: SVG가 이미 존재합니다 (" + say(final_svg.filename().string()) + ")");
      return true;
    }
    PageTask task;
    task.pdf_path = pdf_path;
    task.page_idx = 0;
    task.job_id = job_id;
    task.output_dir = out_dir;
    task.ratio = p.ratio;
    task.layer_name = p.target_layer_name;
    task.merge_mode = std::string(MERGE_MODE);
    task.opts = page_opts;
    PageResult r = process_single_page(task);
    if (r.ok) {
      const fs::path written = r.svg_path ? fs::path(*r.svg_path) : fs::path();
      // Comparing file names is enough because the target lies in the same out_dir given to the
      // page task. A failing rename throws before success is set, so no successful result is
      // reported.
      if (written.filename() != final_svg.filename()) fs::rename(written, final_svg);
      success = true;
      if (r.info.is_object() && r.info.contains("cutline_source")) cutline_source = r.info["cutline_source"];
    } else {
      const std::string text = r.error.value_or("");
      print_line("  ✗ 실패: " + say(text));
      error = text;
    }
  }

  // Nulls drop their keys from the line: a success carries no error, and cutline_source appears
  // only after a first-page success that supplied one.
  emit_result(job_id, success,
              {{"queued_dir", p.queued_dir.string()},
               {"svg", out_dir.string()},
               {"mode", std::string(MERGE_MODE)},
               {"layer", p.target_layer_name},
               {"multipage", p.process_all_pages},
               {"error", success ? Json() : error},
               {"cutline_source", success ? cutline_source : Json()}});
  return success;
}

std::pair<std::string, bool> process_folder_wrapper(const JobTask& t, const WorkerLaunchSettings& workers) {
  try {
    FolderParams p;
    // Assigns the whole shared base at once, so a setting added to ConversionSettings travels
    // along without a line here. The fields below lie outside that base and are copied singly.
    static_cast<ConversionSettings&>(p) = t;
    p.job_id = t.job_id;
    p.queued_dir = t.queued_dir;
    p.num_workers = t.num_workers_per_pdf;
    p.workers = workers;
    return {t.job_id, process_folder(p)};
  } catch (const std::exception& e) {
    print_line("\n✗ 폴더 처리 실패 (" + say(t.job_id) + "): " + say(e.what()));
    print_stack_trace(e);
    emit_result(t.job_id, false, {{"error", std::string(e.what())}});
    return {t.job_id, false};
  }
}

Json process_folder_wrapper_json(const Json& task) {
  auto [job_id, ok] = process_folder_wrapper(job_task_from_json(task));
  return Json::array({job_id, ok});
}

}  // namespace quorvane::convert_pdf_svg
