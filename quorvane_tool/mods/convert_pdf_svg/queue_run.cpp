// The queue run: every queued job folder converted, in worker processes when
// there is more than one, and the run's completion line.
#include "quorvane_tool/mods/convert_pdf_svg/queue_run.hpp"

#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_settings.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_layers.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/runner_lines.hpp"

namespace quorvane::convert_pdf_svg {

namespace fs = std::filesystem;

using namespace runner_lines;

// Lists the job folders, drops those already converted, then runs the rest in a worker pool or one
// by one in this process; both ways add to the same two counters. Each return is preceded by one
// completion line, so a reader of the output can wait for it even when there was nothing to do.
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
    // With the error code overload, an entry whose type cannot be read counts as no directory and
    // is passed over instead of ending the run.
    std::error_code ec;
    if (entry.is_directory(ec)) folders.push_back(entry.path());
  }
  if (folders.empty()) {
    print_line("\n처리할 작업이 없습니다: " + say(queue.string()));
    emit_completion(true);
    return out;
  }

  std::vector<fs::path> jobs;
  // Folders are skipped for an existing SVG just in first-page mode. With all pages wanted, one
  // SVG named after the job does not prove that the other pages were made, so each folder runs
  // again.
  if (!p.process_all_pages) {
    for (const fs::path& folder : folders) {
      const std::string name = folder.filename().string();
      // A name that cannot be a job id is left for its job to refuse.
      if (is_plain_name(name) && fs::exists(hot_folder::svg_dir(folder) / (name + ".svg"))) continue;
      jobs.push_back(folder);
    }
    // With 10 folders and 7 jobs left, 3 were skipped.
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

  // No more workers than jobs: 8 asked for and 3 jobs give 3. The job list is not empty here, so
  // the job count never lowers this below 1; a requested 0 or negative number stays as it is and
  // ends in the sequential branch.
  const std::int64_t workers =
      std::min(p.num_folder_workers ? *p.num_folder_workers : logical_processors(), job_count);
  print_line("폴더 처리 워커: " + std::to_string(workers) + "개");

  std::vector<JobTask> tasks;
  std::vector<Json> task_json;
  for (const fs::path& folder : jobs) {
    JobTask t;
    // Assigns just the ConversionSettings part of the run's parameters; the fields that belong to
    // the single job follow.
    static_cast<ConversionSettings&>(t) = p;
    t.job_id = folder.filename().string();
    t.queued_dir = folder;
    t.num_workers_per_pdf = p.num_workers_per_pdf;
    // Serialised before the move below empties t. Both vectors grow together, so an index into
    // task_json names the same job in tasks, which the pool callback relies on.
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
      // The number shown is the order of finishing, not the place in the queue: after 2 successes
      // and 1 failure the next result is number 4.
      const std::int64_t number = out.success_count + out.fail_count + 1;
      // A usable answer is a pair whose second element is a boolean. The first element is not
      // read, because the job's name comes from tasks through the index.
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
      // Polled between jobs, before the next one is started.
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
  // One success is enough for the run to count as good: 1 success and 4 failures complete
  // normally, 0 and 5 complete with the error code. The code is passed in both cases, but
  // emit_completion writes it just for a failure.
  const bool all_failed = out.success_count == 0 && out.fail_count > 0;
  emit_completion(!all_failed, "ERR_ALL_JOBS_FAILED");
  return out;
}

}  // namespace quorvane::convert_pdf_svg
