/*
 * Flattens the SVG files of a hot folder's queued jobs into marked twins beside them, on a thread
 * pool. scan_queue picks the sources that no current twin blocks; start_flatten_svg_paths then
 * submits one task per source, and each task pushes one FileResult to a CompletionQueue. The
 * calling thread pops as many results as there are files, writes their records and keeps the
 * totals, so the totals need no lock. Workers share the print lock, the cancel flag and the queue.
 */
#include "quorvane_tool/mods/convert_pdf_svg_flatten/convert_pdf_svg_flatten.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/convert_pdf_svg_flatten/svg_rewrite.hpp"
#include "quorvane_tool/platform/thread_pool.hpp"
#include "quorvane_tool/svg/svg_document.hpp"

namespace quorvane::convert_pdf_svg_flatten {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = kFlattenedMarker;
const std::string kRule(70, '=');

// ---- Paths --------------------------------------------------------------

// A path as the host's path objects show it: no empty or "." components,
// no trailing separator.
fs::path path_form(const std::string& text) {
  fs::path in(text);
  fs::path out;
  for (const fs::path& part : in) {
    const std::string s = part.string();
    // Iterating a path yields an empty component for a trailing separator, so "./a//b/" becomes
    // "a/b". A leading root is a component of its own and is kept.
    if (s.empty() || s == ".") continue;
    out /= part;
  }
  return out.empty() ? fs::path(".") : out;
}

std::string os_error_text(const fs::filesystem_error& e) {
  return "[Errno " + std::to_string(e.code().value()) + "] " + e.code().message() + ": " +
         quote_text(e.path1().string());
}

// Removes each occurrence, searching from the start again after every erase, so the result holds
// no marker at all. What is left is the stem of the source the twin belongs to.
std::string strip_marker(std::string stem) {
  for (std::size_t pos; (pos = stem.find(kMarker)) != std::string::npos;) stem.erase(pos, kMarker.size());
  return stem;
}

bool is_svg_name(const std::string& name) {
  // The comparison is case-sensitive, so a name ending in ".SVG" is not picked up.
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".svg") == 0;
}

// A twin blocks its source while it is at least as new and reads as XML: a
// stale twin, or one cut short, must not hold the source back for ever.
bool twin_up_to_date(const fs::path& twin, const fs::path& source) {
  std::error_code ec1, ec2;
  const auto twin_time = fs::last_write_time(twin, ec1);
  const auto source_time = fs::last_write_time(source, ec2);
  // Equal times count as up to date. If either time cannot be read the twin does not block, and
  // the source is converted again.
  if (ec1 || ec2 || twin_time < source_time) return false;
  return svg::is_well_formed_xml(twin);
}

// The sources of one svg folder, in listing order.
std::vector<fs::path> sources_of(const fs::path& svg_dir) {
  std::vector<fs::path> all_files;
  for (const fs::directory_entry& entry : fs::directory_iterator(svg_dir)) {
    if (is_svg_name(entry.path().filename().string())) all_files.push_back(entry.path());
  }
  // Twins are gathered in a pass of their own because a directory listing has no fixed order, and
  // a source may come before its twin. Several twins can share one key, as names with the marker
  // once or twice strip to the same stem.
  std::map<std::string, std::vector<fs::path>> twins;
  for (const fs::path& f : all_files) {
    const std::string stem = f.stem().string();
    if (stem.find(kMarker) != std::string::npos) twins[strip_marker(stem)].push_back(f);
  }
  std::vector<fs::path> out;
  for (const fs::path& f : all_files) {
    const std::string stem = f.stem().string();
    // A marked file is never a source; otherwise each run would flatten its own earlier output.
    if (stem.find(kMarker) != std::string::npos) continue;
    auto it = twins.find(stem);
    bool blocked = false;
    if (it != twins.end()) {
      for (const fs::path& twin : it->second) {
        if (twin_up_to_date(twin, f)) {
          blocked = true;
          break;
        }
      }
    }
    if (!blocked) out.push_back(f);
  }
  return out;
}

struct ScanResult {
  std::vector<fs::path> files;
  // Can be true while files is not empty: when the listing breaks off, the sources found so far
  // are kept and processed, and the run still ends as Failed.
  bool failed = false;  // folders missing or the listing failed
};

ScanResult scan_queue(const FlattenRunParams& p) {
  ScanResult scan;
  try {
    const fs::path base_path = path_form(p.hotfolder);
    std::error_code ec;
    // With the error code overload, an unreadable path gives this same message instead of an
    // exception.
    if (!fs::is_directory(base_path, ec)) {
      print_line(printable_line("경로가 존재하지 않거나 디렉토리가 아닙니다: " + p.hotfolder));
      scan.failed = true;
      return scan;
    }
    const fs::path queued_dir = hot_folder::queue_dir(base_path);
    if (!fs::is_directory(queued_dir, ec)) {
      print_line(printable_line("queued 디렉토리가 존재하지 않습니다: " + queued_dir.string()));
      scan.failed = true;
      return scan;
    }
    for (const fs::directory_entry& subfolder : fs::directory_iterator(queued_dir)) {
      if (!subfolder.is_directory()) continue;
      const fs::path svg_dir = hot_folder::svg_dir(subfolder.path());
      if (!fs::is_directory(svg_dir, ec)) continue;
      for (fs::path& f : sources_of(svg_dir)) scan.files.push_back(std::move(f));
    }
  } catch (const fs::filesystem_error& e) {
    print_line(printable_line("오류: 잘못된 입력 경로 - " + os_error_text(e)));
    scan.failed = true;
  } catch (const std::exception& e) {
    print_line(printable_line(std::string("오류: 잘못된 입력 경로 - ") + e.what()));
    scan.failed = true;
  }
  return scan;
}

// ---- Workers ------------------------------------------------------------

struct FileResult {
  // A default-built result, with no record and skipped false, stands for a failure. The error
  // paths rely on this and just return an empty one.
  std::optional<Json> record;  // set for a flattened file
  bool skipped = false;        // tol_flat zero
};

std::string signed_three_places(double v) {
  char buf[64];
  // The plus flag always prints a sign: 0.5 gives "+0.500".
  std::snprintf(buf, sizeof buf, "%+.3f", v);
  return buf;
}

// Converts one file and turns any std::exception into an empty result. The print lock is taken for
// the messages alone and is free during the conversion, so files are flattened in parallel; the
// start line of one file may therefore be followed by lines of another.
FileResult process_single_file(const fs::path& svg_file, const FlattenRunParams& p,
                               std::mutex& print_lock) {
  const std::string filename = svg_file.filename().string();
  try {
    {
      std::lock_guard lock(print_lock);
      print_line(printable_line("처리 중: " + filename));
    }
    // Exactly zero switches flattening off. The value belongs to the whole run, so it applies to
    // each file alike, and no output is written.
    if (p.tol_flat == 0.0) {
      std::lock_guard lock(print_lock);
      print_line("  → 평탄화 건너뜀 (--no-flatten 옵션)");
      return {std::nullopt, true};
    }
    const std::string output_filename = svg_file.stem().string() + kFlattenedSvgSuffix;
    const fs::path out_path = svg_file.parent_path() / output_filename;

    convert_pdf_svg_flatten::FlattenOptions options;
    options.tol_flat = p.tol_flat;
    options.rdp_eps = p.rdp_eps;
    options.min_seg = p.min_seg;
    options.decimals = p.decimals;
    options.offset = p.offset;
    options.output_path = out_path;
    options.rdp_eps_curve = p.rdp_eps_curve;
    const convert_pdf_svg_flatten::FlattenCounts counts = convert_pdf_svg_flatten::flatten_svg_paths(svg_file, options);

    {
      // Held across the whole group, so the lines about one finished file stay together.
      std::lock_guard lock(print_lock);
      print_line("  ✓ 완료: " + std::to_string(counts.path_count) + "개 path → " +
                 std::to_string(counts.polygon_count) + "개 polygon");
      // An offset this close to zero is not reported as applied, though the record below still
      // carries its value.
      if (std::fabs(p.offset) > 1e-10) {
        print_line("       Offset " + signed_three_places(p.offset) + " 적용됨");
      }
      print_line(printable_line("  → " + output_filename));
    }
    Json record = Json::object();
    record["input_file"] = svg_file.string();
    record["output_file"] = out_path.string();
    record["filename"] = filename;
    record["output_filename"] = output_filename;
    record["path_count"] = counts.path_count;
    record["polygon_count"] = counts.polygon_count;
    record["offset"] = p.offset;
    record["status"] = "success";
    return {std::move(record), false};
  } catch (const std::exception& e) {
    std::lock_guard lock(print_lock);
    print_line(printable_line(std::string("  ✗ 실패: ") + e.what()));
    print_stack_trace(e);
    return {};
  }
}

// Results in the order the workers finish them.
class CompletionQueue {
 public:
  void push(FileResult r) {
    {
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(r));
    }
    // Notified after the mutex is released, so the woken thread need not wait for it.
    ready_.notify_one();
  }
  // Waits for the next result, polling for a console interrupt meanwhile.
  FileResult pop() {
    std::unique_lock lock(mutex_);
    while (done_.empty()) {
      // Wakes at least about every 100 ms even when no file finishes, so that an interrupt is
      // noticed during a long conversion.
      ready_.wait_for(lock, std::chrono::milliseconds(100));
      if (done_.empty()) {
        // The mutex is given up around the check so that workers can push meanwhile. A result may
        // arrive in that gap, which is why the loop tests the queue again before waiting.
        lock.unlock();
        check_interrupt();
        lock.lock();
      }
    }
    FileResult r = std::move(done_.front());
    done_.pop_front();
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FileResult> done_;
};

// Sets the flag when the run is left early, so queued files are passed over.
struct CancelOnExit {
  std::atomic<bool>& flag;
  // Runs on a normal exit too, where it changes nothing because each result has been taken by
  // then.
  ~CancelOnExit() { flag.store(true); }
};

}  // namespace

FlattenRunSummary start_flatten_svg_paths(const FlattenRunParams& p) {
  print_line(printable_line("---> " + p.hotfolder + " hotfolder start flatten_svg_paths"));
  ScanResult scan = scan_queue(p);
  FlattenRunSummary summary;
  summary.files = scan.files.size();
  if (scan.files.empty()) {
    print_line("오류: SVG 파일을 찾을 수 없습니다.");
    // No files can mean two things: the folders could not be listed, which is a failure, or no
    // source needs work, which is not.
    summary.outcome = scan.failed ? FlattenRunOutcome::Failed : FlattenRunOutcome::NothingToDo;
    return summary;
  }

  print_line("");
  print_line("총 " + std::to_string(scan.files.size()) + "개 파일 처리 시작 (" +
             std::to_string(p.num_workers) + " 워커)");
  print_line(kRule);

  // Comes after the empty case, so a worker count of 0 throws only when there are files. It also
  // keeps the thread count below at 1 or more.
  if (p.num_workers < 1) throw ValueError("max_workers must be greater than 0");
  // Done on this thread before the pool exists, so that no worker reaches the XML code first.
  xml::init_xml();

  // These are declared outside the pool's block because the tasks hold references to them, and
  // they must outlive the pool.
  std::mutex print_lock;
  CompletionQueue results;
  std::atomic<bool> cancelled{false};
  std::size_t skipped = 0;
  {
    // Threads beyond the number of files would only wait.
    const auto threads = static_cast<std::size_t>(
        std::min<std::int64_t>(p.num_workers, static_cast<std::int64_t>(scan.files.size())));
    platform::ThreadPool pool(threads);
    // Declared after the pool and therefore destroyed before it: when pop throws on an interrupt,
    // the flag is already set as the pool shuts down, and tasks not yet started do no conversion.
    CancelOnExit cancel_guard{cancelled};
    for (const fs::path& file : scan.files) {
      pool.submit([&, file] {
        FileResult r;
        if (!cancelled.load()) {
          try {
            r = process_single_file(file, p, print_lock);
          } catch (...) {
            // Nothing crosses the worker boundary; the file counts as failed.
          }
        }
        // Reached on every path, cancelled and failed files included. The loop below pops once per
        // file, so a task that pushed nothing would leave it waiting for ever.
        results.push(std::move(r));
      });
    }
    for (std::size_t k = 0; k < scan.files.size(); ++k) {
      FileResult r = results.pop();
      if (r.record) {
        ++summary.succeeded;
        write_result(*r.record, kUnicodeResult);
      } else {
        // A skipped file counts as failed in the summary as well; the separate count serves the
        // outcome below.
        ++summary.failed;
        if (r.skipped) ++skipped;
      }
    }
  }

  print_line("");
  print_line(kRule);
  print_line("완료: " + std::to_string(summary.succeeded) + "/" + std::to_string(scan.files.size()) +
             " 파일 처리 성공");
  if (summary.failed > 0) print_line("실패: " + std::to_string(summary.failed) + "개 파일");
  print_line(kRule);

  // Skips alone are no failure: 5 files all skipped give 5 > 5, false, and the run is Done. With 5
  // real failures 5 > 0 holds and it is Failed. A single success also prevents it, unless the scan
  // itself failed.
  const bool all_failed = summary.succeeded == 0 && summary.failed > skipped;
  summary.outcome = scan.failed || all_failed ? FlattenRunOutcome::Failed : FlattenRunOutcome::Done;
  return summary;
}

}  // namespace quorvane::convert_pdf_svg_flatten
