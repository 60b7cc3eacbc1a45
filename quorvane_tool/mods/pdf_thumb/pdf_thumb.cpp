#include "quorvane_tool/mods/pdf_thumb/pdf_thumb.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/path_check.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/image/png_writer.hpp"
#include "quorvane_tool/pdf/render_worker.hpp"
#include "quorvane_tool/pdf/renderer.hpp"

namespace quorvane::pdf_thumb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "pdf_thumb";

// `x` to two decimals, rounded from its exact value (ties to even).
double round2(double x) { return round_half_even(x, 2); }

// The open-failure text, worded as the host has always seen it.
std::string open_failure_text(pdf::PdfOpenStatus status) {
  switch (status) {
    case pdf::PdfOpenStatus::kFile: return "File access error";
    case pdf::PdfOpenStatus::kFormat: return "Data format error";
    case pdf::PdfOpenStatus::kPassword: return "Incorrect password error";
    case pdf::PdfOpenStatus::kSecurity: return "Unsupported security scheme error";
    default: return "Unknown error";
  }
}

[[noreturn]] void fail_open(const std::string& code_text) {
  throw RuntimeError("Failed to load document (PDFium: " + code_text + ").");
}

Json failure(const std::string& error, const std::string& pdf, const std::string& out) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = error;
  r["pdf_path"] = pdf;
  r["output_path"] = out;
  return r;
}

// Size-optimised (adaptive row filters, deflate at zlib's default level):
// within 5% of the smallest file, at a fifth of the time, which at thumbnail
// sizes would be most of the thumbnail's. Written with zlib alone, so a
// thumbnail never loads the image-codec plugin.
std::string thumbnail_png(const pdf::Bitmap& bmp) {
  return image::encode_png(bmp.pixels.data(), bmp.width, bmp.height, bmp.channels,
                           static_cast<std::size_t>(bmp.width) * bmp.channels);
}

void make_parent_folders(const fs::path& file) {
  fs::path dir = file.parent_path();
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw OSError(dir.string(), ec.value());
}

Json null_if_absent(const Json& record, const char* key) {
  return record.contains(key) ? record[key] : Json(nullptr);
}

Json error_record(const char* message) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = message;
  return r;
}

}  // namespace

Json generate_thumb(const Json& pdf_path, const Json& output_path, std::int64_t width, int page_index) {
  // The paths in their normal form are the ones used, not only shown: a
  // trailing separator names the file, not a folder to write into.
  const std::string pdf_text = normal_path_text(to_path(pdf_path).string());
  const std::string out_text = normal_path_text(to_path(output_path).string());
  const fs::path pdf = pdf_text;
  const fs::path out = out_text;
  // The file system would read a path cut short at a NUL: another file.
  if (has_nul(pdf_text)) return failure("pdf_path holds a NUL character: " + quote_text(pdf_text), pdf_text, out_text);
  if (has_nul(out_text)) {
    return failure("output_path holds a NUL character: " + quote_text(out_text), pdf_text, out_text);
  }

  std::error_code ec;
  if (!fs::exists(pdf, ec)) return failure("PDF not found: " + pdf_text, pdf_text, out_text);

  try {
    // A FIFO or a device is refused by its status: opening one would block
    // the render or read it without end. An output that is one is refused
    // before the render.
    refuse_special_input(pdf);
    (void)output_file_of(out);
    // An outside PDF renders in the bounded render worker.
    pdf::WidthRender page;
    try {
      page = pdf::render_rgb_to_width(pdf, page_index, width);
    } catch (const pdf::PdfOpenError& e) {
      fail_open(open_failure_text(e.status()));
    }
    if (page.pages == 0) fail_open("Success");
    const double page_w = page.page_width;
    const double page_h = page.page_height;
    if (page_w == 0.0) throw ValueError("float division by zero");
    const pdf::Bitmap& bmp = page.bitmap;
    const std::string png = thumbnail_png(bmp);
    make_parent_folders(out);
    write_file_atomic(out, png);

    Json r = Json::object();
    r["ok"] = true;
    r["pdf_path"] = pdf_text;
    r["output_path"] = out_text;
    // The size of the image written, which the host lays out by.
    r["width"] = bmp.width;
    r["height"] = bmp.height;
    r["page_width_pt"] = round2(page_w);
    r["page_height_pt"] = round2(page_h);
    return r;
  } catch (const std::exception& e) {
    return failure(e.what(), pdf_text, out_text);
  }
}

Json worker_generate_thumb(const ThumbTask& task) {
  Json record = generate_thumb(task.pdf_path, task.output_path, task.width, 0);
  Json r = Json::object();
  r["ok"] = record["ok"];
  r["job_id"] = task.job_id;
  r["width"] = null_if_absent(record, "width");
  r["height"] = null_if_absent(record, "height");
  r["error"] = null_if_absent(record, "error");
  return r;
}

void emit(const Json& result) { write_result(result, kUnicodeResult); }

int process_batch(const Json& jobs, std::int64_t width) {
  if (!is_truthy(jobs)) {
    emit(error_record("jobs list is empty"));
    return 1;
  }
  if (!jobs.is_array()) throw TypeError("jobs must be a list, not " + type_name_of(jobs));

  // Every job is looked at before the first render.
  std::vector<ThumbTask> tasks;
  for (const Json& job : jobs) {
    if (!job.is_object()) throw TypeError("'" + type_name_of(job) + "' object has no attribute 'get'");
    ThumbTask task{get_arg(job, "job_id", ""), get_arg(job, "pdf_path", ""), get_arg(job, "output_path", ""),
                   width};
    if (is_truthy(task.job_id) && is_truthy(task.pdf_path) && is_truthy(task.output_path)) {
      tasks.push_back(std::move(task));
    } else {
      log(kTag, "skip invalid job: " + text_form(job));
    }
  }
  if (tasks.empty()) {
    emit(error_record("no valid jobs"));
    return 1;
  }

  log(kTag, "batch start: " + std::to_string(tasks.size()) + " jobs (sequential)");
  std::size_t ok = 0, failed = 0;
  for (const ThumbTask& task : tasks) {
    check_interrupt();
    const std::string id = text_form(task.job_id);
    try {
      Json result = worker_generate_thumb(task);
      emit(result);
      if (is_truthy(result["ok"])) {
        ++ok;
        log(kTag, "ok " + id);
      } else {
        ++failed;
        log(kTag, "fail " + id + ": " + text_form(result["error"]));
      }
    } catch (const std::exception& e) {
      ++failed;
      Json r = Json::object();
      r["ok"] = false;
      r["job_id"] = task.job_id;
      r["error"] = e.what();
      emit(r);
      log(kTag, "fail " + id + ": " + e.what());
    }
  }
  log(kTag, "batch done: " + std::to_string(ok) + " ok, " + std::to_string(failed) + " fail / " +
                std::to_string(tasks.size()) + " total");
  return failed == 0 ? 0 : 1;
}

std::span<const RequestSetting> request_settings() {
  using R = ThumbRequest;
  using settings::member;
  using settings::written;
  static const RequestSetting table[] = {
      // the setting                            request  entry (when it differs)
      {written("jobs", &R::jobs),               nullptr},
      {member("pdf_path", &R::pdf_path),        ""},
      {member("output_path", &R::output_path),  ""},
      {member("width", &R::width),              200},
  };
  return table;
}

ThumbRequest read_thumb_request(const Json& args) {
  ThumbRequest request = settings::read_request(request_settings(), args);
  // The key's presence picks batch mode, so a table default cannot stand in.
  if (has_arg(args, "jobs")) request.jobs = get_arg(args, "jobs");
  return request;
}

int process_thumb(const Json& args) { return run_request(read_thumb_request(args)); }

int run_request(const ThumbRequest& request) {
  if (request.jobs) return process_batch(*request.jobs, request.width);
  if (!is_truthy(request.pdf_path) || !is_truthy(request.output_path)) {
    emit(error_record("pdf_path and output_path are required"));
    return 1;
  }
  Json record = generate_thumb(request.pdf_path, request.output_path, request.width);
  emit(record);
  return is_truthy(record["ok"]) ? 0 : 1;
}

}  // namespace quorvane::pdf_thumb
