#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_settings.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"
#include "quorvane_tool/platform/render_limits.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_layers.hpp"
#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::convert_pdf_svg {

namespace fs = std::filesystem;

namespace {

const std::string kRule(60, '=');

std::string say(std::string_view outside) { return printable_line(outside); }

std::string number_text(double v) { return format_float(v); }

std::int64_t logical_processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<std::int64_t>(n) : 1;
}

Json page_options(bool fallback, std::int64_t dpi) {
  return pdf_svg_settings::to_json({fallback, dpi});
}

bool valid_ratio(double r) { return std::isfinite(r) && r > 0.0; }

WorkerPoolOptions pool_options(std::size_t workers, const WorkerLaunchSettings& launch) {
  WorkerPoolOptions o;
  o.workers = workers;
  o.executable = launch.executable;
  o.extra_env = launch.extra_env;
  return o;
}

Json optional_int(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); }

std::optional<std::int64_t> int_or_none(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return to_int(v);
}

// One completion line; it says whether the run as a whole failed.
void emit_completion(bool ok, std::string_view error = {}) {
  std::vector<std::pair<std::string, Json>> extra;
  if (!ok) extra.emplace_back("error", std::string(error));
  emit_result("complete", ok, extra);
}

}  // namespace

void fill_conversion_settings(ConversionSettings& out, const Json& bound) {
  using S = ConversionSettings;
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
  Json payload = Json::object();
  payload["type"] = "result";
  payload["job_id"] = std::string(job_id);
  payload["ok"] = ok;
  for (const auto& [key, value] : extra) {
    if (!value.is_null()) payload[key] = value;
  }
  print_line(result_line(payload, ResultStyle{.space_after_marker = true, .ensure_ascii = false, .one_marker = true}));
  stdout_flush();
}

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
  t.queued_dir = task[1].is_object() ? fs::path(text_from_wire(task[1])) : to_path(task[1]);
  t.ratio = to_number(task[2]);
  t.target_layer_name = task[3];
  t.num_workers_per_pdf = int_or_none(task[4]);
  t.process_all_pages = is_truthy(task[5]);
  const pdf_svg_settings::PageSettings page = pdf_svg_settings::read(task.size() > 6 ? task[6] : Json());
  t.fallback_image_area = page.fallback_image_area;
  t.image_area_dpi = page.image_area_dpi;
  return t;
}

bool process_folder(const FolderParams& p) {
  const Json page_opts = page_options(p.fallback_image_area, p.image_area_dpi);
  print_line("[DEBUG] process_folder 호출됨: job_id=" + say(p.job_id));
  const std::string job_id = require_plain_name(p.job_id, "job_id");

  const fs::path pdf_path = p.queued_dir / kOriginalPdf;
  const fs::path out_dir = hot_folder::svg_dir(p.queued_dir);
  // A job folder that is gone (taken away after the listing) is not made
  // again: an empty skeleton would stay in the queue as a job for ever.
  std::error_code gone;
  if (fs::is_directory(p.queued_dir, gone)) {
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
      if (written.filename() != final_svg.filename()) fs::rename(written, final_svg);
      success = true;
      if (r.info.is_object() && r.info.contains("cutline_source")) cutline_source = r.info["cutline_source"];
    } else {
      const std::string text = r.error.value_or("");
      print_line("  ✗ 실패: " + say(text));
      error = text;
    }
  }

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

bool convert_pdf_to_svg_multipage(const MultipageParams& p) {
  print_line("\n파일: " + say(p.pdf_path.filename().string()));
  print_line("  레이어: " + say(layer_display(p.layer_name)));
  print_line("  축소 비율(ratio): " + number_text(p.ratio));
  print_line("  병합 모드: " + say(p.merge_mode));
  if (!valid_ratio(p.ratio)) {
    print_line("  ✗ 실패: ratio는 0보다 커야 합니다.");
    return false;
  }
  try {
    std::int64_t page_count = 0;
    {
      auto pdf = pdf::open_document(p.pdf_path);
      page_count = static_cast<std::int64_t>(pdf->getAllPages().size());
    }
    print_line("  총 페이지: " + std::to_string(page_count));

    std::int64_t start = 0, end = page_count;
    if (p.page_range) {
      start = std::max<std::int64_t>(0, p.page_range->first);
      end = std::min(page_count, p.page_range->second);
    }
    if (start >= end) {
      print_line("  ✗ 실패: 처리할 페이지가 없습니다.");
      return false;
    }
    const std::int64_t selected = end - start;
    print_line("  처리할 페이지: " + std::to_string(selected) + "개 (페이지 " + std::to_string(start + 1) + "~" +
               std::to_string(end) + ")");
    const std::int64_t workers = std::min(p.num_workers ? *p.num_workers : logical_processors(), selected);
    print_line("  워커 프로세스: " + std::to_string(workers) + "개");

    std::vector<Json> tasks;
    tasks.reserve(static_cast<std::size_t>(selected));
    for (std::int64_t i = start; i < end; ++i) {
      PageTask t;
      t.pdf_path = p.pdf_path;
      t.page_idx = static_cast<int>(i);
      t.job_id = p.job_id;
      t.output_dir = p.output_dir;
      t.ratio = p.ratio;
      t.layer_name = p.layer_name;
      t.merge_mode = p.merge_mode;
      t.opts = p.opts.is_object() ? p.opts : Json::object();
      tasks.push_back(page_task_json(t));
    }

    std::int64_t successes = 0;
    auto handle = [&](const PageResult& r) {
      if (r.ok) {
        ++successes;
      } else {
        print_line("  ✗ 페이지 " + std::to_string(static_cast<long long>(r.page_idx) + 1) +
                   " 실패: " + say(r.error.value_or("")));
      }
    };
    if (workers > 1) {
      std::vector<WorkerResult> results;
      {
        // A page that hangs (its render is bounded, its extraction too, but
        // not their sum) fails alone instead of stalling the job.
        WorkerPoolOptions o = pool_options(static_cast<std::size_t>(workers), p.workers);
        o.task_timeout_seconds = platform::render_limits().page_task_seconds();
        WorkerPool pool(std::move(o));
        results = pool.map(kPageWorkerFn, tasks);
      }
      std::sort(results.begin(), results.end(),
                [](const WorkerResult& a, const WorkerResult& b) { return a.index < b.index; });
      for (const WorkerResult& w : results) {
        PageResult r;
        if (w.ok) {
          r = page_result_from_json(w.value);
        } else {
          // A worker that died mid-page: that page failed.
          r.page_idx = static_cast<int>(start + static_cast<std::int64_t>(w.index));
          r.error = w.error;
        }
        handle(r);
      }
    } else {
      for (const Json& t : tasks) {
        check_interrupt();
        handle(process_single_page(page_task_from_json(t)));
      }
    }

    print_line(std::string("\n  ") + (successes > 0 ? "✓" : "✗") + " complete pdf to svg : " +
               std::to_string(successes) + "/" + std::to_string(selected) + " page");
    return successes > 0;
  } catch (const std::exception& e) {
    print_line("  ✗ 실패: " + say(e.what()));
    print_stack_trace(e);
    return false;
  }
}

QueueRunResult process_all_queued_folders(const QueueRunParams& p) {
  QueueRunResult out;
  const fs::path queue = hot_folder::queue_dir(p.hotfolder_path);
  if (!fs::is_directory(queue)) {
    print_line("\n✗ 오류: queued 디렉토리를 찾을 수 없습니다: " + say(queue.string()));
    emit_completion(false, "ERR_QUEUE_NOT_FOUND");
    out.queue_found = false;
    return out;
  }

  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(queue)) {
    std::error_code ec;
    if (entry.is_directory(ec)) folders.push_back(entry.path());
  }
  if (folders.empty()) {
    print_line("\n처리할 작업이 없습니다: " + say(queue.string()));
    emit_completion(true);
    return out;
  }

  std::vector<fs::path> jobs;
  if (!p.process_all_pages) {
    for (const fs::path& folder : folders) {
      const std::string name = folder.filename().string();
      // A name that cannot be a job id is left for its job to refuse.
      if (is_plain_name(name) && fs::exists(hot_folder::svg_dir(folder) / (name + ".svg"))) continue;
      jobs.push_back(folder);
    }
    const std::size_t done = folders.size() - jobs.size();
    if (done > 0) print_line("  skip: 이미 변환된 폴더 " + std::to_string(done) + "개 (SVG 존재)");
    if (jobs.empty()) {
      print_line("\n처리할 새 작업이 없습니다 (전체 " + std::to_string(done) + "개 변환 완료): " + say(queue.string()));
      emit_completion(true);
      return out;
    }
  } else {
    jobs = folders;
  }

  const std::int64_t dpi = p.image_area_dpi;
  const auto job_count = static_cast<std::int64_t>(jobs.size());
  print_line("\n" + kRule);
  print_line("전체 작업 처리 시작");
  print_line(kRule);
  print_line("처리할 작업 수: " + std::to_string(job_count) + "개");
  print_line("축소 비율: " + number_text(p.ratio));
  print_line("레이어: " + say(layer_display(p.target_layer_name)));
  print_line(std::string("Page Process: ") + (p.process_all_pages ? "전체" : "첫 페이지만"));
  print_line(std::string("칼선 없는 PDF 폴백(이미지 영역): ") +
             (p.fallback_image_area ? "ON @ " + std::to_string(dpi) + "dpi" : std::string("OFF")));

  const std::int64_t workers =
      std::min(p.num_folder_workers ? *p.num_folder_workers : logical_processors(), job_count);
  print_line("폴더 처리 워커: " + std::to_string(workers) + "개");

  std::vector<JobTask> tasks;
  std::vector<Json> task_json;
  for (const fs::path& folder : jobs) {
    JobTask t;
    static_cast<ConversionSettings&>(t) = p;
    t.job_id = folder.filename().string();
    t.queued_dir = folder;
    t.num_workers_per_pdf = p.num_workers_per_pdf;
    task_json.push_back(job_task_json(t));
    tasks.push_back(std::move(t));
  }

  const std::string total = std::to_string(tasks.size());
  auto count = [&](std::int64_t number, const std::string& job_id, bool ok) {
    (ok ? out.success_count : out.fail_count) += 1;
    print_line("\n[" + std::to_string(number) + "/" + total + "] " + (ok ? "✓ 완료: " : "✗ 실패: ") + say(job_id));
  };

  if (workers > 1) {
    print_line("\n병렬 처리 시작...");
    WorkerPool pool(pool_options(static_cast<std::size_t>(workers), p.workers));
    pool.map(kFolderWorkerFn, task_json, [&](const WorkerResult& w) {
      const std::string& job_id = tasks[w.index].job_id;
      const std::int64_t number = out.success_count + out.fail_count + 1;
      if (w.ok && w.value.is_array() && w.value.size() == 2 && w.value[1].is_boolean()) {
        count(number, job_id, w.value[1].get<bool>());
        return;
      }
      // The job's worker died (or answered nothing usable): its own result
      // line was never written, so it is written here.
      const std::string error = w.ok ? "unreadable outcome from worker process" : w.error;
      out.fail_count += 1;
      print_line("\n[" + std::to_string(number) + "/" + total + "] ✗ 예외 발생: " + say(job_id) + " - " +
                 say(error));
      emit_result(job_id, false, {{"error", error}});
    });
  } else {
    print_line("\n순차 처리 시작...");
    std::int64_t number = 0;
    for (const JobTask& t : tasks) {
      check_interrupt();
      ++number;
      auto [job_id, ok] = process_folder_wrapper(t, p.workers);
      count(number, job_id, ok);
    }
  }

  print_line("\n" + kRule);
  print_line("complete all tasks");
  print_line(kRule);
  print_line("success: " + std::to_string(out.success_count) + "개");
  print_line("fail: " + std::to_string(out.fail_count) + "개");
  print_line("Total: " + total + "개");
  const bool all_failed = out.success_count == 0 && out.fail_count > 0;
  emit_completion(!all_failed, "ERR_ALL_JOBS_FAILED");
  return out;
}

}  // namespace quorvane::convert_pdf_svg
