// The multipage run: one PDF's pages converted to SVG, in worker processes
// when there are several.
#include "quorvane_tool/mods/convert_pdf_svg/multipage_run.hpp"

#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_runner.hpp"

#include <qpdf/QPDF.hh>
#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/pdf_svg_settings.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/page_convert.hpp"
#include "quorvane_tool/platform/render_limits.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_extraction_layers.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/runner_lines.hpp"

namespace quorvane::convert_pdf_svg {

namespace fs = std::filesystem;

using namespace runner_lines;

namespace {

// The finite test is there for infinity, which would pass r > 0; NaN fails the comparison by
// itself.
bool valid_ratio(double r) { return std::isfinite(r) && r > 0.0; }

}  // namespace

// Counts the pages, clips the requested range, turns each page into a JSON task and runs the tasks
// in a pool or one by one here, with both routes reporting through the same handler. A bad ratio,
// an empty selection or a caught exception prints a line and gives false.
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
      // The inner block ends the document's scope once the pages are counted; each page task opens
      // the file again from its path.
      auto pdf = pdf::open_document(p.pdf_path);
      page_count = static_cast<std::int64_t>(pdf->getAllPages().size());
    }
    print_line("  총 페이지: " + std::to_string(page_count));

    std::int64_t start = 0, end = page_count;
    // The range is clipped, not refused, when it reaches past the document: with 5 pages, [-2, 99)
    // becomes [0, 5). A range wholly outside, such as [7, 9), becomes start 7 and end 5 and is
    // caught by the next test, as are a reversed range and a PDF without pages.
    if (p.page_range) {
      start = std::max<std::int64_t>(0, p.page_range->first);
      end = std::min(page_count, p.page_range->second);
    }
    if (start >= end) {
      print_line("  ✗ 실패: 처리할 페이지가 없습니다.");
      return false;
    }
    const std::int64_t selected = end - start;
    // The zero-based half-open range is shown as one-based and inclusive, so only start gets the
    // +1: [2, 5) prints as 3 pages, 3~5.
    print_line("  처리할 페이지: " + std::to_string(selected) + "개 (페이지 " + std::to_string(start + 1) + "~" +
               std::to_string(end) + ")");
    // More workers than pages would have nothing to do, so the count is capped at the selection. A
    // result of 1 or less takes the in-process branch below.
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
    // A page skipped because its file already exists comes back with ok set, so it counts as a
    // success here.
    auto handle = [&](const PageResult& r) {
      if (r.ok) {
        ++successes;
      } else {
        print_line("  ✗ 페이지 " + std::to_string(static_cast<long long>(r.page_idx) + 1) +
                   " 실패: " + say(r.error.value_or("")));
      }
    };
    if (workers > 1) {
      // Declared outside the block so that the results outlive the pool, which is gone before the
      // first of them is reported.
      std::vector<WorkerResult> results;
      {
        // A page that hangs (its render is bounded, its extraction too, but
        // not their sum) fails alone instead of stalling the job.
        WorkerPoolOptions o = pool_options(static_cast<std::size_t>(workers), p.workers);
        o.task_timeout_seconds = platform::render_limits().page_task_seconds();
        WorkerPool pool(std::move(o));
        results = pool.map(kPageWorkerFn, tasks);
      }
      // Sorting by task index makes the failure lines come out in page order, whatever order the
      // pool returned.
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
        // Checked between pages, so a sequential run can stop without starting the next one.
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

}  // namespace quorvane::convert_pdf_svg
