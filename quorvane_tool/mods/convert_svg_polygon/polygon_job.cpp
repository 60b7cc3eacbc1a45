// The job step: every SVG of one job folder to its polygon JSON file.

#include "quorvane_tool/mods/convert_svg_polygon/polygon_job.hpp"

#include <algorithm>
#include <string>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/svg_polygon.hpp"
#include "quorvane_tool/platform/system_resources.hpp"

namespace quorvane::convert_svg_polygon {

namespace fs = std::filesystem;

namespace {

// Turns the SVG files of one job folder into polygon JSON files and reports progress lines and a
// result line. process_folder lists the sources, makes a FileTask for each and either converts
// them in this process or sends them to a worker pool as JSON arrays. Either way the outcomes come
// back as FileResult values, from which report prints lines and gathers the file list and success
// count behind the final result. convert_single_svg is a separate route for a file outside any job
// and calls svg_to_polygon directly.
void say(std::string_view line) { print_line(printable_line(line)); }

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

// Null is tested first, so an absent error stays absent instead of passing through text_form as a
// value.
std::optional<std::string> text_or_none(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return text_form(v);
}

// Prints the outcome line of one file and counts it.
void report(const FileResult& r, std::vector<std::string>& polygon_files, std::int64_t& success_count) {
  if (r.success) {
    print_line("    ✓ 성공 - " + std::to_string(r.num_polygons) + "개 폴리곤");
    if (r.polygon_path) polygon_files.push_back(*r.polygon_path);
    ++success_count;
  } else {
    // The message may hold exception text, so it goes through printable_line; the success line is
    // fixed text and a number.
    say("    ✗ 실패 - " + r.error.value_or(""));
  }
}

}  // namespace

// The order of the values is the wire format: file_task_from_json reads them by position, so both
// must change together.
Json file_task_json(const FileTask& t) {
  return Json::array({wire_text(t.job_id), wire_text(t.svg_path.string()), wire_text(t.polygon_dir.string()),
                      t.tolerance, t.num_samples});
}

FileTask file_task_from_json(const Json& task) {
  // The shape is checked before any element is read, so the five positions below exist.
  if (!task.is_array() || task.size() != 5) throw TypeError("a file task is an array of five values");
  FileTask t;
  t.job_id = text_from_wire(task[0]);
  t.svg_path = text_from_wire(task[1]);
  t.polygon_dir = text_from_wire(task[2]);
  t.tolerance = to_number(task[3]);
  t.num_samples = to_int(task[4]);
  return t;
}

Json file_result_json(const FileResult& r) {
  return Json::array({r.success, wire_text(r.svg_name), r.polygon_path ? wire_text(*r.polygon_path) : Json(),
                      r.num_polygons, optional_text(r.error)});
}

FileResult file_result_from_json(const Json& result) {
  // The flag must be a real boolean: a 0 or 1 in its place is rejected, not read as an outcome.
  // process_folder catches the throw and marks the file as failed.
  if (!result.is_array() || result.size() != 5 || !result[0].is_boolean()) {
    throw TypeError("a file result is an array of five values");
  }
  FileResult r;
  r.success = result[0].get<bool>();
  r.svg_name = text_from_wire(result[1]);
  if (!result[2].is_null()) r.polygon_path = text_from_wire(result[2]);
  r.num_polygons = to_int(result[3]);
  r.error = text_or_none(result[4]);
  return r;
}

FileResult process_single_svg_file(const FileTask& t) {
  FileResult r;
  r.svg_name = t.svg_path.filename().string();
  try {
    const PolygonData data = svg_to_polygon(t.job_id, t.svg_path, t.tolerance, t.num_samples);
    if (data.polygons.empty()) {
      r.error = "No polygons found";
      return r;
    }
    // stem() drops the last extension only, so "a.b.svg" gives "a.b.json".
    const fs::path json_path = t.polygon_dir / (t.svg_path.stem().string() + ".json");
    save_polygon_json(data, json_path);
    // Set only after the save has returned. A throw from the conversion or the save reaches the
    // handler with success still false and no path, so a failed result names no output file.
    r.success = true;
    r.polygon_path = json_path.string();
    r.num_polygons = static_cast<std::int64_t>(data.polygons.size());
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

void emit_result(std::string_view job_id, bool ok, const std::vector<std::pair<std::string, Json>>& extra) {
  write_job_result("polygon_result", job_id, ok, extra);
}

std::vector<fs::path> svg_sources(const fs::path& svg_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code form does not throw: a missing folder gives an empty list, which process_folder
  // reports as having no sources.
  if (!fs::is_directory(svg_dir, ec)) return out;
  for (const fs::directory_entry& entry : fs::directory_iterator(svg_dir)) {
    const fs::path& p = entry.path();
    // The extension must match in case, so "a.SVG" is passed over. The marker counts anywhere in
    // the stem, not just at its end.
    if (p.extension() != ".svg" || p.stem().string().find(kFlattenedMarker) != std::string::npos) continue;
    // An entry whose type cannot be read is skipped and does not end the listing.
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    out.push_back(p);
  }
  return out;
}

bool process_folder(std::string_view job_id, const fs::path& queued_dir, double tolerance,
                    std::int64_t num_samples, std::optional<std::int64_t> num_workers, const PoolSettings& pool) {
  const fs::path svg_dir = hot_folder::svg_dir(queued_dir);
  const fs::path polygon_dir = hot_folder::polygon_dir(queued_dir);
  fs::create_directories(polygon_dir);

  const std::vector<fs::path> svg_files = svg_sources(svg_dir);
  if (svg_files.empty()) {
    say("  ✗ SVG 파일 없음: " + svg_dir.string());
    emit_result(job_id, false, {{"queued_dir", queued_dir.string()}, {"error", "No SVG files found"}});
    return false;
  }

  const auto file_count = static_cast<std::int64_t>(svg_files.size());
  std::int64_t workers;
  if (num_workers) {
    // A requested count is capped by the files: 8 workers for 3 files become 3. A count of 1 or
    // less leads to the sequential branch below.
    workers = std::min(*num_workers, file_count);
  } else {
    const unsigned processors = pool.processors ? pool.processors : platform::online_processor_count();
    // max(1u, ...) covers a processor count reported as 0, so the default is at least one worker.
    workers = std::min<std::int64_t>(std::max(1u, processors), file_count);
  }

  std::vector<FileTask> tasks;
  tasks.reserve(svg_files.size());
  for (const fs::path& f : svg_files) tasks.push_back(FileTask{std::string(job_id), f, polygon_dir, tolerance, num_samples});

  std::vector<std::string> polygon_files;
  std::int64_t success_count = 0;
  if (workers > 1) {
    std::vector<Json> task_json;
    task_json.reserve(tasks.size());
    for (const FileTask& t : tasks) task_json.push_back(file_task_json(t));
    // One slot per task. w.index puts each answer in its task's slot, so the report loop below
    // follows the order of svg_files whatever order the answers arrive in.
    std::vector<FileResult> results(tasks.size());
    {
      WorkerPoolOptions options;
      options.workers = static_cast<std::size_t>(workers);
      options.executable = pool.executable;
      options.extra_env = pool.extra_env;
      // The enclosing block ends the pool's life before the outcome lines are printed.
      WorkerPool worker_pool(options);
      for (const WorkerResult& w : worker_pool.map(pool.worker_fn, task_json)) {
        FileResult& r = results[w.index];
        try {
          // A failed answer is thrown so that it takes the same route as an answer of the wrong
          // shape: the handler below turns both into a failed result.
          if (!w.ok) throw Error(w.error_type.empty() ? "WorkerError" : w.error_type, w.error);
          r = file_result_from_json(w.value);
        } catch (const std::exception& e) {
          // The worker died or answered nothing usable: the file failed.
          r = FileResult{};
          // The name comes from the task, since there is no usable answer to take it from.
          r.svg_name = tasks[w.index].svg_path.filename().string();
          r.error = e.what();
        }
      }
    }
    for (const FileResult& r : results) report(r, polygon_files, success_count);
  } else {
    for (const FileTask& t : tasks) {
      check_interrupt();
      const FileResult r = process_single_svg_file(t);
      print_line("\n  " + printable_line(r.svg_name) + ":");
      report(r, polygon_files, success_count);
    }
  }

  // One converted file is enough: 1 of 5 gives true, with num_converted 1 and num_total 5 telling
  // the rest.
  const bool ok = success_count > 0;
  // Stays null when nothing was converted, so the result line leaves polygon_files out instead of
  // showing an empty list.
  Json files = Json();
  if (ok) files = Json(polygon_files);
  emit_result(job_id, ok,
              {{"queued_dir", queued_dir.string()},
               {"polygon_dir", polygon_dir.string()},
               {"polygon_files", files},
               {"num_converted", success_count},
               {"num_total", file_count},
               {"tolerance", tolerance},
               {"num_samples", num_samples},
               {"num_workers", workers}});
  return ok;
}

bool convert_single_svg(const fs::path& svg_path, const std::optional<fs::path>& output_path, double tolerance,
                        std::int64_t num_samples) {
  constexpr std::string_view kJobId = "single";
  try {
    // Called directly and not through process_single_svg_file, which would reduce an exception to
    // its text; the handler below needs the exception itself for the stack trace.
    const PolygonData data = svg_to_polygon(kJobId, svg_path, tolerance, num_samples);
    if (data.polygons.empty()) {
      print_line("  ✗ 폴리곤 없음");
      emit_result(kJobId, false, {{"error", "No polygons found"}});
      return false;
    }
    const fs::path out = output_path ? *output_path : svg_path.parent_path() / (svg_path.stem().string() + "_polygon.json");
    save_polygon_json(data, out);
    emit_result(kJobId, true, {{"output", out.string()}, {"num_polygons", static_cast<std::int64_t>(data.polygons.size())}});
    return true;
  } catch (const std::exception& e) {
    print_line("\n✗ 변환 실패: " + printable_line(e.what()));
    print_stack_trace(e);
    emit_result(kJobId, false, {{"error", std::string(e.what())}});
    return false;
  }
}

}  // namespace quorvane::convert_svg_polygon
