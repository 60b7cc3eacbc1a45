// The job worker: one cut-line task in a worker process. Paths of the job,
// the resolution check, the generator call, and the job summary.

#include "quorvane_tool/production/cutline/cutline_runner_worker.hpp"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"
#include "quorvane_tool/production/cutline/cutline_runner_generator.hpp"
#include "quorvane_tool/production/cutline/cutline_settings.hpp"

namespace quorvane::production::cutline {

namespace fs = std::filesystem;

namespace {

// A request value used in arithmetic: numbers and booleans, as the host's
// runtime takes them; anything else cannot be divided.
double arithmetic(const Json& v, const char* what) {
  // Booleans pass as numbers; a numeric text such as "300" does not and raises the error below.
  if (v.is_number() || v.is_boolean()) return to_number(v);
  throw TypeError(std::string("unsupported operand type for ") + what + ": '" +
                  type_name_of(v) + "'");
}

// `target_size_mm is not None and target_size_mm > 0`.
bool wants_dpi_check(const Json& target) {
  // No target means no check, while a target of the wrong type is an error. Zero and negative
  // targets answer false, which also keeps dpi_check_record from dividing by zero.
  if (target.is_null()) return false;
  if (!target.is_number() && !target.is_boolean()) {
    throw TypeError("'>' not supported between instances of '" + type_name_of(target) +
                    "' and 'int'");
  }
  return to_number(target) > 0;
}

Json param(const Json& params, std::string_view key, const Json& fallback) {
  return get_arg(params, key, fallback);
}

// Used for the colour keywords, so that a value that is no list fails the task before the
// generator is called.
Json fixed_sequence(const Json& v) {
  if (!v.is_array()) throw TypeError("'" + type_name_of(v) + "' object is not iterable");
  return Json(v);
}

bool regular_file_at(const fs::path& p) {
  // With an error code the test does not throw: a path that cannot be examined counts as no file.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

JobPaths job_paths(const fs::path& hotfolder, const std::string& job_id) {
  JobPaths p;
  p.job_dir = hot_folder::job_dir(hotfolder, job_id);
  // File names take the id from the folder that job_dir chose, so the SVG and the summary are
  // named exactly like the folder they belong to.
  const std::string id = p.job_dir.filename().string();
  p.input_image = hot_folder::rembg_dir(p.job_dir) / kOriginalRembgPng;
  p.output_dir = hot_folder::svg_dir(p.job_dir);
  p.output_svg = p.output_dir / (id + ".svg");
  p.pdf = p.job_dir / kOriginalPdf;
  p.summary = p.job_dir / (id + ".json");
  return p;
}

// Compares the pixels of the longer side with what the target needs. For 2000 × 1500 px, a target
// of 200 mm and 300 dpi: 11.811 px per mm, 2362.2 px required, and an effective resolution of 2000
// / 200 × 25.4 = 254 dpi, so the image is insufficient. The caller must pass a target above zero.
Json dpi_check_record(int width, int height, const Json& target_size_mm, const Json& dpi) {
  double px_per_mm = arithmetic(dpi, "/") / kMmPerInch;
  double target = arithmetic(target_size_mm, "*");
  double required_px = target * px_per_mm;
  int max_px = std::max(width, height);
  double effective = (static_cast<double>(max_px) / target) * kMmPerInch;
  Json check = Json::object();
  check["original_size_px"] = Json::array({width, height});
  check["original_max_px"] = max_px;
  check["target_size_mm"] = target_size_mm;
  check["required_dpi"] = dpi;
  check["required_px"] = round_half_even(required_px, 1);
  check["effective_dpi"] = round_half_even(effective, 1);
  // Tests the unrounded requirement; the rounded numbers above are for display and must not decide
  // the outcome.
  check["dpi_sufficient"] = static_cast<double>(max_px) >= required_px;
  return check;
}

std::string dpi_warning_line(const std::string& job_id, const Json& check) {
  double px_per_mm = arithmetic(check.at("required_dpi"), "/") / kMmPerInch;
  // The largest size at which the image still meets the required resolution: 2000 px at 300 dpi
  // gives 169.33 mm.
  double max_mm = round_half_even(check.at("original_max_px").get<double>() / px_per_mm, 2);
  return "[Cutline] DPI 경고: " + job_id + " - " + text_form(check.at("target_size_mm")) +
         "mm에 " + text_form(check.at("required_dpi")) + "dpi 필요하나 원본은 " +
         text_form(check.at("effective_dpi")) + "dpi만 가능 (최대 " + format_float(max_mm) +
         "mm). 낮은 해상도로 PDF 생성을 계속합니다.";
}

// Walks the settings table, so the keywords follow its order and a new row reaches the generator
// without a change here. Rows marked as not passed on are skipped, and absent parameters take the
// table's default.
Json generator_kwargs(const JobPaths& paths, const Json& params) {
  bool create_pdf = params.contains("create_pdf") && is_truthy(params.at("create_pdf"));
  Json k = Json::object();
  k["image_path"] = paths.input_image.string();
  k["output_svg_path"] = paths.output_svg.string();
  for (const production::cutline::cutline_settings::Field& f : production::cutline::cutline_settings::fields()) {
    if (!f.to_generator) continue;
    const std::string name(f.name);
    if (name == "pdf_output_path") {
      // The PDF path comes from the job's folder, whatever params holds under that name; null
      // tells the generator that no PDF was asked for.
      k[name] = create_pdf ? Json(paths.pdf.string()) : Json();
    } else if (name.ends_with("_cmyk")) {
      k[name] = fixed_sequence(param(params, f.name, f.fallback));
    } else {
      k[name] = param(params, f.name, f.fallback);
    }
  }
  return k;
}

Json job_summary(const std::string& job_id, const Json& params, const Json& record,
                 const std::optional<Json>& dpi_check) {
  // A key missing from the record takes the given fallback, so the main result keys are present
  // even after an early failure.
  auto r = [&](const char* key, const Json& fallback) {
    return record.contains(key) ? record.at(key) : fallback;
  };
  bool ok = is_truthy(r("success", false));
  std::string status = "success";
  // Failure outranks the resolution warning: a failed job with too few pixels is "failed", and
  // only a successful one can become "success_dpi_warning".
  if (!ok) {
    status = "failed";
  } else if (dpi_check && !is_truthy(get_arg(*dpi_check, "dpi_sufficient", true))) {
    status = "success_dpi_warning";
  }
  Json option = Json::object();
  for (std::string_view name : production::cutline::cutline_settings::kSummaryFields) {
    // Absent settings are written with their default, so the summary shows the value that was in
    // force.
    option[std::string(name)] = param(params, name, production::cutline::cutline_settings::fallback(name));
  }
  Json result = Json::object();
  result["svg_output"] = r("output", nullptr);
  result["pdf_output"] = r("pdf_output", nullptr);
  result["pdf_size_mm"] = r("pdf_size_mm", nullptr);
  result["resized"] = r("resized", false);
  result["original_size"] = r("original_size", nullptr);
  result["resized_size"] = r("resized_size", nullptr);
  result["scale"] = r("scale", nullptr);
  // Present only when a check was made; its absence means there was no usable target or the image
  // could not be read.
  if (dpi_check) result["dpi_check"] = *dpi_check;
  // A failed job's summary says why, so that it is not read as the last good run.
  if (!ok) result["error"] = r("error", nullptr);
  // What the generator warned of (art left outside the cut line, a part not made).
  if (record.contains("warnings")) result["warnings"] = record.at("warnings");
  Json summary = Json::object();
  summary["job_id"] = job_id;
  summary["status"] = status;
  summary["option"] = std::move(option);
  summary["result"] = std::move(result);
  return summary;
}

// Runs in a fixed order: unpack the task, derive the paths, check the resolution, generate,
// confirm the PDF, write the summary. A malformed task throws, while a missing input or a failed
// generation comes back as a record.
Json process_job_with(const Json& task, const CutlineGenerator& generate) {
  if (!task.is_array()) {
    throw TypeError("cannot unpack non-iterable " + type_name_of(task) + " object");
  }
  if (task.size() != 3) {
    throw ValueError(task.size() < 3 ? "not enough values to unpack (expected 3, got " +
                                           std::to_string(task.size()) + ")"
                                     : "too many values to unpack (expected 3)");
  }
  const Json& id_value = task[0];
  if (!id_value.is_string()) {
    throw TypeError("job_id must be a text, not '" + type_name_of(id_value) + "'");
  }
  const std::string job_id = id_value.get<std::string>();
  const fs::path hotfolder = to_path(task[1]);
  const Json& params = task[2];
  if (!params.is_object()) {
    throw TypeError("'" + type_name_of(params) + "' object has no attribute 'get'");
  }
  const JobPaths paths = job_paths(hotfolder, job_id);

  // Returns before the generator is called, and writes no summary file.
  if (!fs::exists(paths.input_image)) {
    Json missing = Json::object();
    missing["success"] = false;
    missing["job_id"] = job_id;
    missing["input"] = paths.input_image.string();
    missing["output"] = paths.output_svg.string();
    missing["error"] = "Input file not found: " + paths.input_image.string();
    return missing;
  }

  // Stays empty when no check is made; then neither the record nor the summary gets a dpi_check
  // key.
  std::optional<Json> check;
  const Json target = get_arg(params, "target_size_mm");
  const Json dpi = get_arg(params, "dpi", 300);
  if (wants_dpi_check(target)) {
    cv::Mat img;
    try {
      img = image::read_image_file_upright(paths.input_image, cv::IMREAD_UNCHANGED);
    } catch (const ValueError&) {
      // Refused content: the generator below fails the job with the reason.
    }
    if (!img.empty()) {
      check = dpi_check_record(img.cols, img.rows, target, dpi);
      if (!check->at("dpi_sufficient").get<bool>()) log_line(dpi_warning_line(job_id, *check));
    }
  }

  // Runs even when the check found too few pixels, since that result only warns.
  Json record = generate(generator_kwargs(paths, params));
  if (!record.is_object()) throw TypeError("the cut-line generator returned no record");
  record["job_id"] = job_id;
  if (check) record["dpi_check"] = *check;

  const bool create_pdf = params.contains("create_pdf") && is_truthy(params.at("create_pdf"));
  // The generator fails the whole run when its PDF step fails; that job still
  // gets its (failed) summary, so an earlier good one is not left behind.
  const bool pdf_failed = record.contains("pdf_error");
  // A summary is written only for jobs that asked for a PDF, and then only when generation
  // succeeded or failed at the PDF step. A run that failed earlier returns its record alone.
  if ((is_truthy(get_arg(record, "success", false)) || pdf_failed) && create_pdf) {
    // A PDF that was asked for and not written fails the job.
    Json pdf_output = get_arg(record, "pdf_output");
    // The file on disk decides, not the generator's word. The type test must come before get,
    // which throws on a value that is no string.
    bool written = is_truthy(pdf_output) && pdf_output.is_string() &&
                   regular_file_at(fs::path(pdf_output.get<std::string>()));
    if (!written) {
      record["success"] = false;
      // An error the generator already gave is kept, as it is more specific than this general
      // text.
      if (!is_truthy(get_arg(record, "error"))) {
        record["error"] = "PDF generation failed: no PDF was written to " + paths.pdf.string();
      }
    }
    // Built after the correction above, so that a missing PDF shows as "failed" in the file as
    // well.
    Json summary = job_summary(job_id, params, record, check);
    write_file_atomic(paths.summary, to_json(summary, JsonStyle{.ensure_ascii = false, .indent = 2}));
    // Set after the write, so the record names a summary only when it was written; a failed write
    // throws before this.
    record["json_output"] = paths.summary.string();
  }
  return record;
}

void register_job_workers(WorkerRegistry& workers) {
  // Both registered names run the same task code and differ only in the generator they hand to it.
  workers.add(kWorkerFnName, [](const Json& task) { return process_job_with(task, call_create_cutline_single); });
  if (diagnostic_workers_enabled()) {
    workers.add(kFakeWorkerFnName, [](const Json& task) { return process_job_with(task, fake_cutline_generator); });
  }
}

}  // namespace quorvane::production::cutline
